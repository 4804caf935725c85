/*
 * Verifies an undo manager whose steps are closures run against a target object. A step becomes
 * redoable by registering its own inverse while it runs, and the manager files that registration
 * under redo during an undo and under undo otherwise. Document supplies such a step, and the tests
 * follow its value together with the counts and menu titles. Later tests cover names, grouping,
 * steps whose target is destroyed, and removal by target.
 */
#include "platform/core/UndoManager.h"

#include <QObject>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace norvale::platform;

namespace {

// A document whose one value is set through a step that registers its own inverse, the way
// the editor's models restore whole states.
class Document : public QObject {
public:
    explicit Document(UndoManager& undo) : m_undo(undo) {}

    // The inverse calls set() again with the old value, so one function serves undo and redo.
    // Going from 0 to 1 registers set(0); undoing runs it, which registers set(1) as the redo
    // under the same name.
    void set(int value, const QString& name) {
        const int previous = m_value;
        m_value = value;
        m_undo.registerUndo<Document>(this, [previous, name](Document& d) { d.set(previous, name); });
        m_undo.setActionName(name);
    }
    int value() const { return m_value; }

private:
    // A reference, so the manager has to outlive the document; the tests declare it first.
    UndoManager& m_undo;
    int m_value = 0;
};

// State expected after one step. A bare "Undo" or "Redo" title means that side has nothing to
// offer.
struct Expect {
    int value;
    const char* undoTitle;
    const char* redoTitle;
};

void check(const char* step, const Document& doc, const UndoManager& undo, const Expect& e) {
    SCOPED_TRACE(step);
    EXPECT_EQ(doc.value(), e.value);
    EXPECT_EQ(undo.undoMenuItemTitle().toStdString(), e.undoTitle);
    EXPECT_EQ(undo.redoMenuItemTitle().toStdString(), e.redoTitle);
}

}  // namespace

TEST(UndoManagerTest, UndoRegistersRedoAndANewStepClearsRedo) {
    int changes = 0;   // outlives the manager, whose last change signal comes as the document goes
    UndoManager undo;
    Document doc(undo);
    QObject::connect(&undo, &UndoManager::changed, [&] { ++changes; });

    doc.set(1, "Cut");
    doc.set(2, "Trim Start");
    check("two steps", doc, undo, {2, "Undo Trim Start", "Redo"});

    struct Row {
        const char* name;
        bool isUndo;
        Expect expect;
    };
    // The rows run in order on one document, each starting from the state the row before left, so
    // they cannot be reordered. The third checks that undo with nothing left changes neither value
    // nor titles.
    const Row rows[] = {
        {"undo the trim", true, {1, "Undo Cut", "Redo Trim Start"}},
        {"undo the cut", true, {0, "Undo", "Redo Cut"}},
        {"nothing left to undo", true, {0, "Undo", "Redo Cut"}},
        {"redo the cut", false, {1, "Undo Cut", "Redo Trim Start"}},
        {"redo the trim", false, {2, "Undo Trim Start", "Redo"}},
        {"undo the trim again", true, {1, "Undo Cut", "Redo Trim Start"}},
    };
    for (const Row& row : rows) {
        if (row.isUndo) undo.undo();
        else undo.redo();
        check(row.name, doc, undo, row.expect);
    }
    // The last row undid the trim: "Cut" is left to undo and "Trim Start" to redo.
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.redoCount(), 1u);

    // Registered outside undo and redo, this step discards the redo of "Trim Start". "Cut" and
    // "Volume" remain, and undoing both goes from 7 to 1 to 0.
    doc.set(7, "Volume");
    check("a new step", doc, undo, {7, "Undo Volume", "Redo"});
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.undo();
    undo.undo();
    check("back to the start", doc, undo, {0, "Undo", "Redo Cut"});
    EXPECT_GT(changes, 0);
}

TEST(UndoManagerTest, AnInverseWithoutANameKeepsTheUndoneStepsName) {
    UndoManager undo;
    QObject target;
    // A named std::function, because the closure has to hand itself to registerUndo again each
    // time it runs.
    std::function<void(QObject&)> flip;
    int flips = 0;
    // Registers its own inverse but names nothing.
    flip = [&](QObject& t) {
        ++flips;
        undo.registerUndo<QObject>(&t, flip);
    };
    undo.registerUndo<QObject>(&target, flip);
    undo.setActionName("Change Speed");
    undo.undo();
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Change Speed");
    undo.redo();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Change Speed");
    EXPECT_EQ(flips, 2);

    bool ran = false;
    // A new step, left unnamed. Undoing it must uncover "Change Speed" again with its name
    // unchanged.
    undo.registerUndo<QObject>(&target, [&ran](QObject&) { ran = true; });
    undo.undo();
    // A handler that registers nothing leaves nothing to redo.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Change Speed");
}

TEST(UndoManagerTest, GroupsUndoAsOneStepNewestFirst) {
    UndoManager undo;
    QObject target;
    std::vector<std::string> ran;
    undo.beginUndoGrouping();
    undo.registerUndo<QObject>(&target, [&](QObject&) { ran.push_back("first"); });
    // A nested group folds into the outer one: both registrations end up in a single step.
    undo.beginUndoGrouping();
    undo.registerUndo<QObject>(&target, [&](QObject&) { ran.push_back("second"); });
    undo.endUndoGrouping();
    // Set after the inner group closed but before the outer one does, so the name goes to the
    // whole step.
    undo.setActionName("Move Camera");
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Move Camera");

    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoCount(), 1u) << "an empty group adds no step";

    undo.undo();
    // Reverse order matters, because a later action may build on the result of an earlier one.
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, StepsNeverKeepTheirTargetAlive) {
    UndoManager undo;
    auto captured = std::make_shared<int>(1);
    auto doomed = std::make_unique<Document>(undo);
    Document kept(undo);
    doomed->set(1, "Cut");
    undo.registerUndo<Document>(doomed.get(), [captured](Document&) {});
    kept.set(3, "Volume");
    undo.beginUndoGrouping();
    undo.registerUndo<Document>(doomed.get(), [captured](Document&) {});
    undo.registerUndo<Document>(&kept, [](Document& d) { d.set(9, "Mixed"); });
    undo.endUndoGrouping();
    // Three owners: the local variable and the two handlers registered for `doomed`. The four
    // steps are Cut, the captured one, Volume and the mixed group.
    EXPECT_EQ(captured.use_count(), 3);
    EXPECT_EQ(undo.undoCount(), 4u);

    doomed.reset();
    // Its steps went with it, and what their handlers held was freed; a step shared with a
    // live target keeps that target's part.
    EXPECT_EQ(captured.use_count(), 1);
    // Volume and the kept half of the mixed group remain.
    EXPECT_EQ(undo.undoCount(), 2u);
    // Runs the surviving half of the mixed step, which sets 9. The next undo belongs to "Volume"
    // and goes back to the 0 from before it.
    undo.undo();
    EXPECT_EQ(kept.value(), 9);
    undo.undo();
    EXPECT_EQ(kept.value(), 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, RemovesTheActionsOfOneTarget) {
    UndoManager undo;
    Document a(undo);
    Document b(undo);
    a.set(1, "Cut");
    b.set(2, "Trim End");
    a.set(3, "Restore");
    undo.undo();   // a's "Restore" is now a redo step
    int changes = 0;
    QObject::connect(&undo, &UndoManager::changed, [&] { ++changes; });

    // Takes "Cut" from the undo side and "Restore" from the redo side, yet signals once. Only b's
    // "Trim End" stays.
    undo.removeAllActions(&a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoActionName(), "Trim End");
    undo.removeAllActions(&a);
    EXPECT_EQ(changes, 1) << "nothing left to remove";

    // Registrations after the removal are watched again.
    a.set(4, "Cut");
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    // With everything removed this must do nothing, so both values stay as last set.
    undo.undo();
    EXPECT_EQ(a.value(), 4);
    EXPECT_EQ(b.value(), 2);
}
