#pragma once
// The undo and redo stacks of one window, on the GUI thread. A caller that changes something
// registers the inverse of its change; the manager never runs a step when it is registered.
// A registration made while a step is being undone becomes the redo step, one made while a
// step is being redone becomes the undo step again, and any other registration is a new undo
// step that clears the redo stack. So a handler that restores a state and registers the
// restore of the state it replaced makes undo and redo alternate.
//
// Targets are held weakly: a step never keeps its target alive, and the steps of a target that
// is destroyed are dropped with it (what their handlers captured is freed at once).

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace norvale::platform {

class UndoManager final : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Registers `handler` as the inverse of what was just done to `target`. The handler gets the
    // target back when the step runs; it must not hold the target itself (that would keep it
    // alive). A null target registers nothing.
    template <class Target>
    void registerUndo(Target* target, std::function<void(Target&)> handler) {
        static_assert(std::is_base_of_v<QObject, Target>, "undo targets are QObjects");
        registerAction(target, [handler = std::move(handler)](QObject& object) {
            handler(static_cast<Target&>(object));
        });
    }

    // Names the step being built: the open group, else the step registered last (the redo step
    // while undoing). The Edit menu shows it as "Undo <name>" / "Redo <name>".
    void setActionName(const QString& name);

    // Several registrations between these make one step; groups nest, the outermost one counts.
    // A group that ends empty adds no step.
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_groupDepth; }

    bool canUndo() const;
    bool canRedo() const;
    // Runs the newest undo step (its handlers newest first); what they register becomes the
    // redo step, named as the undone step unless a handler names it. Nothing without a step.
    void undo();
    void redo();
    bool isUndoing() const { return m_mode == Mode::undoing; }
    bool isRedoing() const { return m_mode == Mode::redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo Cut", or "Undo" for a step without a name; the same for redo.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    void removeAllActions();
    // Drops every registration whose target is `target`; steps left empty go with them.
    void removeAllActions(const QObject* target);

    size_t undoCount() const { return m_undoStack.size(); }
    size_t redoCount() const { return m_redoStack.size(); }

signals:
    // The stacks or a step's name changed (enable and retitle the Undo and Redo items).
    void changed();

private:
    struct Action {
        QPointer<QObject> target;
        const QObject* targetId;   // compared only, never dereferenced
        std::function<void(QObject&)> handler;
    };
    struct Step {
        std::vector<Action> actions;   // oldest first; run newest first
        QString name;
    };
    enum class Mode { normal, undoing, redoing };

    void registerAction(QObject* target, std::function<void(QObject&)> handler);
    void watch(QObject* target);
    void runStep(std::vector<Step>& from, std::vector<Step>& to, Mode mode);

    std::vector<Step> m_undoStack;   // newest last
    std::vector<Step> m_redoStack;   // newest last
    std::unique_ptr<Step> m_openGroup;
    int m_groupDepth = 0;
    Mode m_mode = Mode::normal;
    // The step collecting the registrations of the undo or redo that runs now.
    Step* m_collecting = nullptr;
    // One destruction watch per target that has registrations.
    std::vector<std::pair<const QObject*, QMetaObject::Connection>> m_watches;
};

}  // namespace norvale::platform
