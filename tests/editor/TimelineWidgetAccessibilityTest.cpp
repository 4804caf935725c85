// The timeline's accessibility tree over a real model (offscreen): its elements, their spoken
// values, and the adjustments and named actions that edit through the model, each one undo
// step; regions made on demand, the trimmed ends without an element.

#include "editor/EditorModelFixture.h"
#include "editor/TimelineWidget.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "session/Formatters.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>

#include <gtest/gtest.h>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;

// Puts a timeline widget over a model whose take carries one edit of each kind, three camera
// keyframes and a trimmed end. A test has to call open() first, since there is no widget or model
// before that. Elements are then looked up by their spoken name and driven through Qt's action
// interface, as assistive technology would do it.
class TimelineWidgetAccessibilityTest : public EditorModelFixture {
protected:
    void open() {
        // The edits and keyframes go into the session folder as files, so the model takes them
        // from there and not through its editing calls.
        m_model = openModel("take", {}, [&](const SessionFolder& f) {
            EditDecisionList edits(s_take->duration(), {SuggestedCut{range(0.5, 0.8), SuggestedCut::Reason::offSpace, false}});
            edits.cuts.push_back(range(1.0, 1.2));
            edits.setSpeed(2, range(1.3, 1.6));
            edits.setVolume(0.5f, range(2.3, 2.6));
            // Leaves a trimmed end behind 2.8 s, which the tree test needs in order to show that
            // it gets no element.
            edits.setTrimOut(seconds(2.8));
            writeFile(f.editsURL(), edits.toJson().dump());
            BubbleEdits keyframes;
            keyframes.keyframes = {{0, placementAt(0.8, 0.7, 0.2)}, {1.5, placementAt(0.3, 0.7, 0.2)},
                                   {2.5, placementAt(0.7, 0.7, 0.2)}};
            writeBubbleEdits(f, keyframes);
        });
        m_timeline = std::make_unique<TimelineWidget>(*m_model, m_prefs);
        m_timeline->resize(840, m_timeline->sizeHint().height());
    }
    void TearDown() override {
        // The widget was built on a reference to the model, so it has to go first. The model is
        // null when open() did not run.
        m_timeline.reset();
        if (m_model) m_model->close();
    }

    // Qt's accessibility cache owns the interface: callers must not delete it, nor keep it once
    // m_timeline is gone.
    QAccessibleInterface* root() const { return QAccessible::queryAccessibleInterface(m_timeline.get()); }
    // The elements named `name`, in order.
    std::vector<QAccessibleInterface*> named(const QString& name) const {
        std::vector<QAccessibleInterface*> found;
        QAccessibleInterface* r = root();
        for (int i = 0; i < r->childCount(); ++i)
            if (QAccessibleInterface* c = r->child(i); c && c->text(QAccessible::Name) == name) found.push_back(c);
        return found;
    }
    QAccessibleInterface* one(const QString& name) const {
        const auto found = named(name);
        // Duplicates fail the test but the first is still returned. Without a match the result is
        // nullptr, which act() reports as a failure instead of dereferencing it.
        EXPECT_EQ(found.size(), 1u) << name.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    // ASSERT_* requires a void function and leaves only act(), so the calling test carries on
    // after a failure in here.
    static void act(QAccessibleInterface* element, const QString& action) {
        ASSERT_TRUE(element);
        ASSERT_TRUE(element->actionInterface());
        ASSERT_TRUE(element->actionInterface()->actionNames().contains(action)) << action.toStdString();
        element->actionInterface()->doAction(action);
    }

    platform::FakeAccessibilityPrefs m_prefs;
    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<TimelineWidget> m_timeline;
};

TEST_F(TimelineWidgetAccessibilityTest, TreeUnderTimelineWithRegionsButNoTrimmedEnds) {
    open();
    QAccessibleInterface* r = root();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(QAccessible::Name), QStringLiteral("Timeline"));
    // Spoken times drop fractions of a second, so short ranges read alike at both ends: 2.3 to 2.6
    // becomes "0:02 to 0:02".
    QStringList names;
    for (int i = 0; i < r->childCount(); ++i) names << r->child(i)->text(QAccessible::Name);
    // Regions in drawing order: volume, speed, suggested cut, cut; the trimmed end has none.
    EXPECT_EQ(names, (QStringList{"Playhead", "Volume 50%, 0:02 to 0:02", "Sped up 2×, 0:01 to 0:01",
                                  "Off-Space section kept, 0:00 to 0:00", "Cut, 0:01 to 0:01", "Camera keyframe",
                                  "Camera keyframe", "Camera keyframe", "Start trim", "End trim"}));
    // The same element comes back for the same region; a child knows its index.
    QAccessibleInterface* cut = one("Cut, 0:01 to 0:01");
    // The playhead is child 0 and the four regions follow as 1 to 4.
    EXPECT_EQ(r->indexOfChild(cut), 4);
    EXPECT_EQ(r->child(4), cut);
    EXPECT_EQ(cut->role(), QAccessible::Button);
    EXPECT_EQ(one("Start trim")->text(QAccessible::Value), QStringLiteral("0 seconds"));
    // The trim-out is at 2.8 s: the value is cut to whole seconds, not rounded.
    EXPECT_EQ(one("End trim")->text(QAccessible::Value), QStringLiteral("2 seconds"));
    m_model->seek(seconds(1));
    EXPECT_EQ(one("Playhead")->text(QAccessible::Value), formatDurationUnits(1) + " of " + formatDurationUnits(3));

    // Selection, volume handle and scroll bar appear with what they show.
    m_model->setSelection(seconds(2.35), seconds(2.5));
    EXPECT_EQ(one("Selection")->text(QAccessible::Value), QStringLiteral("0:02 to 0:02"));
    // The selection, 2.35 to 2.5, lies inside the region set to 0.5.
    EXPECT_EQ(one("Volume of the selection")->text(QAccessible::Value), QStringLiteral("50%"));
    // With the whole recording in view there is nothing to scroll, so the element must be absent
    // until the zoom below. Half of the 3 s take is then 1.5 s, read as 0:01.
    EXPECT_TRUE(named("Timeline position").empty());
    m_model->zoomTimeline(2, 0);
    EXPECT_EQ(one("Timeline position")->text(QAccessible::Value), QStringLiteral("0:00 to 0:01"));
}

TEST_F(TimelineWidgetAccessibilityTest, AdjustmentsEditThroughTheModelOneStepEach) {
    open();
    // The volume handle steps 0.05 and the scroll bar a page.
    m_model->setSelection(seconds(2.35), seconds(2.5));
    act(one("Volume of the selection"), QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(m_model->selectionVolume(), 0.55f);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Volume"));
    m_model->zoomTimeline(3, 0);
    const double start = m_timeline->timelineGeometry().visibleStart;
    const double span = m_timeline->timelineGeometry().visibleSpan();
    act(one("Timeline position"), QAccessibleActionInterface::increaseAction());
    // At zoom 3 a page is a third of the take, so a full page still fits after the first and the
    // step is not cut short at the end.
    EXPECT_NEAR(m_timeline->timelineGeometry().visibleStart, start + span, 1e-9);
    // Goes back to the full view without a selection, so that the table starts from the plain
    // timeline.
    m_model->zoomTimelineToFit();
    m_model->clearSelection();

    struct Case {
        const char* element;
        bool increase;
        std::function<bool()> done;
        const char* undoName;   // empty: no undo step
    };
    // The rows run in order on one model and each builds on the last. The playhead and the trims
    // move by 1 s, so the end goes from 2.8 to 1.8, and a keyframe moves by 0.1 s, from 1.5 to
    // 1.6.
    const Case cases[] = {
        {"Playhead", true, [&] { return m_model->playhead() == seconds(1); }, ""},
        {"Start trim", true, [&] { return m_model->edits().trimIn == MediaTime(1, 1); }, "Trim Start"},
        {"End trim", false, [&] { return m_model->edits().trimOut == seconds(1.8); }, "Trim End"},
        {"Camera keyframe", true, [&] { return std::abs(m_model->bubbleTrack()->edits->keyframes[1].t - 1.6) < 1e-9; },
         "Move Keyframe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Steps left from earlier edits would make canUndo() true after the single undo below.
        m_undo.removeAllActions();
        // Three elements share the name "Camera keyframe". Index 1 is the one at 1.5 s, matching
        // keyframes[1] in the check. Comparing with a std::string compares the text and not the
        // pointers.
        QAccessibleInterface* element = named(c.element).at(c.element == std::string("Camera keyframe") ? 1 : 0);
        act(element, c.increase ? QAccessibleActionInterface::increaseAction() : QAccessibleActionInterface::decreaseAction());
        EXPECT_TRUE(c.done());
        if (*c.undoName) {
            EXPECT_EQ(m_undo.undoActionName(), QString::fromUtf8(c.undoName));
            m_undo.undo();
            EXPECT_FALSE(m_undo.canUndo()) << "one step";
            // Puts the edit back, so the next row starts from the edited state.
            m_undo.redo();
        } else {
            EXPECT_FALSE(m_undo.canUndo());
        }
    }

}

TEST_F(TimelineWidgetAccessibilityTest, RegionActionsUndoUnderTheirNames) {
    open();
    struct Case {
        const char* element;
        const char* action;
        const char* undoName;
        std::function<bool()> done;
    };
    // Each row touches a different list, so the order does not matter to the checks. Cutting the
    // suggested section sets its applied flag and leaves the entry in suggestedCuts. For the
    // volume, the action is called "Reset volume" but the undo step "Volume".
    const Case cases[] = {
        {"Cut, 0:01 to 0:01", "Restore", "Restore", [&] { return m_model->edits().cuts.empty(); }},
        {"Off-Space section kept, 0:00 to 0:00", "Cut", "Cut", [&] { return m_model->edits().suggestedCuts[0].applied; }},
        {"Sped up 2×, 0:01 to 0:01", "Normal Speed", "Normal Speed", [&] { return m_model->edits().speeds.empty(); }},
        {"Volume 50%, 0:02 to 0:02", "Reset volume", "Volume", [&] { return m_model->edits().volumes.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        act(one(QString::fromUtf8(c.element)), QString::fromUtf8(c.action));
        EXPECT_TRUE(c.done());
        // Undo steps pile up across the rows, and the name read here is that of the latest one.
        EXPECT_EQ(m_undo.undoActionName(), QString::fromUtf8(c.undoName));
    }
}

}  // namespace
}  // namespace norvale
