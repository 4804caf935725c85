/*
 * Moves steps of inverse handlers between two stacks: runStep takes the newest step off one,
 * points m_collecting at a fresh step while the handlers run, and pushes what they registered onto
 * the other. registerAction picks the collecting step first, then the open group, else a new undo
 * step. Each target gets one destruction watch, which removes its actions wherever they are held.
 * No lock guards this state; it relies on the GUI thread.
 */
#include "platform/core/UndoManager.h"

#include "platform/core/SerialQueue.h"

#include <algorithm>

namespace norvale::platform {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() {
    // Done before the members go: freeing a handler's captures can destroy a target, whose signal
    // would otherwise reach stacks that are being destroyed.
    for (auto& watch : m_watches) disconnect(watch.second);
}

void UndoManager::registerAction(QObject* target, std::function<void(QObject&)> handler) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!target || !handler) return;
    watch(target);
    Action action{QPointer<QObject>(target), target, std::move(handler)};
    if (m_collecting) {
        // Undoing or redoing: this is the inverse of the step that runs, whatever groups the
        // handlers open meanwhile.
        m_collecting->actions.push_back(std::move(action));
        return;
    }
    m_redoStack.clear();
    if (m_groupDepth > 0) {
        m_openGroup->actions.push_back(std::move(action));
    } else {
        m_undoStack.push_back(Step{{}, {}});
        m_undoStack.back().actions.push_back(std::move(action));
    }
    emit changed();
}

void UndoManager::watch(QObject* target) {
    const bool watched = std::any_of(m_watches.begin(), m_watches.end(),
                                     [target](const auto& watch) { return watch.first == target; });
    if (watched) return;
    const QObject* id = target;
    // The object is half destroyed when this runs: only its address is used.
    auto connection = connect(target, &QObject::destroyed, this, [this, id] { removeAllActions(id); });
    m_watches.emplace_back(id, connection);
}

void UndoManager::setActionName(const QString& name) {
    NORVALE_ASSERT_MAIN_THREAD();
    Step* step = nullptr;
    // Tested before the depth: a group begun inside a running step raises m_groupDepth but leaves
    // m_openGroup null.
    if (m_collecting) step = m_collecting;
    else if (m_groupDepth > 0) step = m_openGroup.get();
    else if (!m_undoStack.empty()) step = &m_undoStack.back();
    if (!step || step->name == name) return;
    step->name = name;
    // The step being collected is not on a stack yet; the menu hears of it when it lands.
    if (step != m_collecting) emit changed();
}

void UndoManager::beginUndoGrouping() {
    NORVALE_ASSERT_MAIN_THREAD();
    // While a step runs only the depth is counted, so the matching end finds no open group and
    // pushes nothing.
    if (m_groupDepth++ == 0 && !m_collecting) m_openGroup = std::make_unique<Step>();
}

void UndoManager::endUndoGrouping() {
    NORVALE_ASSERT_MAIN_THREAD();
    Q_ASSERT_X(m_groupDepth > 0, Q_FUNC_INFO, "endUndoGrouping without beginUndoGrouping");
    // With two nested groups the inner end takes the depth from 2 to 1 and returns; the outer one
    // reaches 0 and goes on.
    if (m_groupDepth == 0 || --m_groupDepth > 0) return;
    if (!m_openGroup) return;
    std::unique_ptr<Step> group = std::move(m_openGroup);
    if (group->actions.empty()) return;
    m_undoStack.push_back(std::move(*group));
    emit changed();
}

bool UndoManager::canUndo() const {
    NORVALE_ASSERT_MAIN_THREAD();
    return !m_undoStack.empty();
}

bool UndoManager::canRedo() const {
    NORVALE_ASSERT_MAIN_THREAD();
    return !m_redoStack.empty();
}

void UndoManager::undo() { runStep(m_undoStack, m_redoStack, Mode::undoing); }

void UndoManager::redo() { runStep(m_redoStack, m_undoStack, Mode::redoing); }

void UndoManager::runStep(std::vector<Step>& from, std::vector<Step>& to, Mode mode) {
    NORVALE_ASSERT_MAIN_THREAD();
    Q_ASSERT_X(m_mode == Mode::normal, Q_FUNC_INFO, "undo or redo from inside a step");
    Q_ASSERT_X(m_groupDepth == 0, Q_FUNC_INFO, "undo or redo with a group open");
    if (m_mode != Mode::normal || from.empty()) return;
    // Moved out before a handler runs, so one that calls removeAllActions cannot destroy the step
    // being iterated.
    Step step = std::move(from.back());
    from.pop_back();
    Step inverse{{}, step.name};
    m_mode = mode;
    m_collecting = &inverse;
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
        // A target destroyed by an earlier handler of this step is skipped.
        if (QObject* target = it->target.data()) it->handler(*target);
    }
    // Reset before the signal, so that a slot which registers or undoes finds the normal state.
    m_collecting = nullptr;
    m_mode = Mode::normal;
    // When the handlers registered nothing, the step has no counterpart and cannot be brought
    // back.
    if (!inverse.actions.empty()) to.push_back(std::move(inverse));
    emit changed();
}

QString UndoManager::undoActionName() const {
    NORVALE_ASSERT_MAIN_THREAD();
    return m_undoStack.empty() ? QString() : m_undoStack.back().name;
}

QString UndoManager::redoActionName() const {
    NORVALE_ASSERT_MAIN_THREAD();
    return m_redoStack.empty() ? QString() : m_redoStack.back().name;
}

QString UndoManager::undoMenuItemTitle() const {
    const QString name = undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuItemTitle() const {
    const QString name = redoActionName();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void UndoManager::removeAllActions() {
    NORVALE_ASSERT_MAIN_THREAD();
    const bool had = !m_undoStack.empty() || !m_redoStack.empty();
    m_undoStack.clear();
    m_redoStack.clear();
    if (m_openGroup) m_openGroup->actions.clear();
    if (m_collecting) m_collecting->actions.clear();
    // Dropping a handle does not break its connection; a target registered again would then be
    // connected twice.
    for (auto& watch : m_watches) disconnect(watch.second);
    m_watches.clear();
    if (had) emit changed();
}

void UndoManager::removeAllActions(const QObject* target) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!target) return;
    const auto dropFrom = [target](Step& step) {
        // Compares the stored address because the QPointer is already null when destroyed()
        // arrives.
        return std::erase_if(step.actions, [target](const Action& action) { return action.targetId == target; }) > 0;
    };
    bool changedStacks = false;
    for (auto* stack : {&m_undoStack, &m_redoStack}) {
        for (Step& step : *stack) changedStacks |= dropFrom(step);
        std::erase_if(*stack, [](const Step& step) { return step.actions.empty(); });
    }
    // These two stay even when emptied, since they are still being filled; endUndoGrouping and
    // runStep discard them if they end empty.
    if (m_openGroup) dropFrom(*m_openGroup);
    if (m_collecting) dropFrom(*m_collecting);
    // The watch goes too, or a new object at the same address would be taken for one already
    // watched.
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (it->first != target) continue;
        disconnect(it->second);
        m_watches.erase(it);
        break;
    }
    if (changedStacks) emit changed();
}

}  // namespace norvale::platform
