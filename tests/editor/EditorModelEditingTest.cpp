// The editor model's edit commands, trim and volume drags and selection queries on a recorded
// take: each command's result, list and undo step, the list read back from "edits.json", and
// undo and redo both saved.

#include "EditorModelFixture.h"

#include <filesystem>

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace norvale::testing;
using platform::MediaTime;
using platform::TimeRange;

// Drives the model through its public commands and compares the places where an edit shows up: the
// model's list, the lists sent to the preview player, the undo stack and the file on disk. Tests
// install a starting list with applyEdits where they need one, let the saves settle and clear the
// undo stack, so that whatever is counted afterwards belongs to the command under test. Drags
// change the list at each update but add their single undo step only when they end. Saves have to
// settle before the file is read, except after close.
class EditorModelEditingTest : public EditorModelFixture {};

// A region of a kind over a stretch, as the timeline hands it to the region commands.
TimelineRegion region(TimelineRegion::Kind kind, double start, double end) { return {kind, range(start, end)}; }

// A table of commands, each run from its own starting list. A row with an `after` must apply,
// save, undo and redo; a row without one must be refused and leave no trace.
TEST_F(EditorModelEditingTest, CommandsInstallSaveAndUndoWholeLists) {
    auto model = openModel();
    const EditDecisionList opened = model->edits();
    const MediaTime d = opened.duration;
    // Rows below use suggestion 1 as the last valid index and 2 as the first one past the end,
    // which holds only with exactly two suggestions. Both must start applied so that toggling one
    // off is a real change.
    ASSERT_EQ(opened.suggestedCuts.size(), 2u);
    ASSERT_TRUE(opened.suggestedCuts[0].applied && opened.suggestedCuts[1].applied);

    using Edit = std::function<void(EditDecisionList&)>;
    // Both edits are changes rather than whole lists: `before` alters a copy of the opened list
    // and `after` alters a copy of that result. A row therefore states only what its command
    // should change, and the comparison still covers every other part of the list.
    struct Case {
        const char* name;
        Edit before;                                     // from the opened list
        std::function<bool(EditorModel&)> command;
        std::optional<Edit> after;                       // from `before`; none: refused
        const char* undoName;
    };
    const Edit unchanged = [](EditDecisionList&) {};
    // The returned closure keeps its own copy of the ranges, since it runs long after this call
    // has ended.
    const auto withCuts = [](std::vector<TimeRange> cuts) { return [cuts](EditDecisionList& l) { l.cuts = cuts; }; };
    // Switches the suggestions off for rows whose result depends on exactly which material is
    // kept.
    const auto nothingSuggested = [](EditDecisionList& l) {
        for (SuggestedCut& c : l.suggestedCuts) c.applied = false;
    };
    // Ranges include their start but not their end. Cuts 1.0–1.2 and 1.2–1.4 touch and become
    // 1.0–1.4, while a restore starting at 1.4 finds no cut because 1.0–1.4 ends there.
    const Case cases[] = {
        {"a cut touching a cut merges with it", withCuts({range(1.0, 1.2)}),
         [](EditorModel& m) { return m.cut(range(1.2, 1.4), "Cut"); }, withCuts({range(1.0, 1.4)}), "Cut"},
        {"a cut inside a cut changes nothing", withCuts({range(1.0, 1.4)}),
         [](EditorModel& m) { return m.cut(range(1.1, 1.2), "Cut"); }, std::nullopt, nullptr},
        {"a cut of everything is refused", unchanged,
         [&](EditorModel& m) { return m.cut(TimeRange::fromStartEnd(MediaTime::zero(), d), "Cut"); }, std::nullopt,
         nullptr},
        {"a list already short takes any cut",
         [&](EditDecisionList& l) {
             // With a suggestion still applied, the kept length would not follow from the single
             // cut below.
             nothingSuggested(l);
             // Leaves 0.05 s, already less than the 0.1 s minimum that the trim rows show. Cutting
             // that rest is accepted and merges into one cut over the whole duration, although the
             // same cut made from a full take is refused in the row above.
             l.cuts = {TimeRange::fromStartEnd(MediaTime::zero(), d - seconds(0.05))};
         },
         [&](EditorModel& m) { return m.cut(TimeRange::fromStartEnd(d - seconds(0.05), d), "Cut"); },
         [&](EditDecisionList& l) { l.cuts = {TimeRange::fromStartEnd(MediaTime::zero(), d)}; }, "Cut"},
        {"restore removes the cut holding the region's start", withCuts({range(1.0, 1.4), range(2.5, 2.7)}),
         [](EditorModel& m) { return m.restoreCut(region(TimelineRegion::Kind::cut(), 1.1, 1.3), "Restore"); },
         withCuts({range(2.5, 2.7)}), "Restore"},
        {"restore outside every cut changes nothing", withCuts({range(1.0, 1.4)}),
         [](EditorModel& m) { return m.restoreCut(region(TimelineRegion::Kind::cut(), 1.4, 1.6), "Restore"); },
         std::nullopt, nullptr},
        {"a suggested cut toggles off", unchanged,
         [](EditorModel& m) { return m.toggleSuggestedCut(1, true, "Restore"); },
         [](EditDecisionList& l) { l.suggestedCuts[1].applied = false; }, "Restore"},
        {"a suggested cut past the list changes nothing", unchanged,
         [](EditorModel& m) { return m.toggleSuggestedCut(2, false, "Cut"); }, std::nullopt, nullptr},
        {"normal speed in the middle of a 2x range splits it",
         [](EditDecisionList& l) { l.speeds = {{range(0.9, 1.9), 2}}; },
         [](EditorModel& m) { return m.resetSpeed(region(TimelineRegion::Kind::speed(2), 1.2, 1.5), "Normal Speed"); },
         [](EditDecisionList& l) { l.speeds = {{range(0.9, 1.2), 2}, {range(1.5, 1.9), 2}}; }, "Normal Speed"},
        {"2.004x stores 2x", unchanged, [](EditorModel& m) { return m.setSpeed(2.004, range(1.0, 1.5), "Change Speed"); },
         [](EditDecisionList& l) { l.speeds = {{range(1.0, 1.5), 2}}; }, "Change Speed"},
        {"7x stores 5x", unchanged, [](EditorModel& m) { return m.setSpeed(7, range(1.0, 1.5), "Change Speed"); },
         [](EditDecisionList& l) { l.speeds = {{range(1.0, 1.5), 5}}; }, "Change Speed"},
        {"the rate in place changes nothing", [](EditDecisionList& l) { l.speeds = {{range(1.0, 1.5), 2}}; },
         [](EditorModel& m) { return m.setSpeed(2, range(1.0, 1.5), "Change Speed"); }, std::nullopt, nullptr},
        {"resetting the middle of a volume leaves both sides",
         [](EditDecisionList& l) { l.volumes = {{range(0.9, 1.9), 0.5f}}; },
         [](EditorModel& m) { return m.resetVolume(region(TimelineRegion::Kind::volume(0.5f), 1.2, 1.5), "Volume"); },
         [](EditDecisionList& l) { l.volumes = {{range(0.9, 1.2), 0.5f}, {range(1.5, 1.9), 0.5f}}; }, "Volume"},
        {"a start trim to a negative time stores zero",
         [](EditDecisionList& l) { l.trimIn = seconds(0.3); },
         [](EditorModel& m) { return m.setTrim(TrimEdge::start, seconds(-1), "Trim Start"); },
         [](EditDecisionList& l) { l.trimIn = MediaTime::zero(); }, "Trim Start"},
        {"a start trim past the end leaves the minimum length and drops the cuts it passes",
         [&](EditDecisionList& l) {
             // Keeps the tail of the take free of cuts, so the minimum length can be worked out
             // from the speed alone.
             for (SuggestedCut& c : l.suggestedCuts) c.applied = false;
             // This cut lies before the place where the start trim ends up, so the trim must
             // remove it.
             l.cuts = {range(1.0, 1.2)};
             // The speed range runs to the end of the take so that the minimum has to be converted
             // from edited to source time: 0.1 s × 3 = 0.3 s.
             l.speeds = {{TimeRange::fromStartEnd(seconds(1.0), d), 3}};
         },
         [&](EditorModel& m) { return m.setTrim(TrimEdge::start, d + seconds(5), "Trim Start"); },
         [&](EditDecisionList& l) {
             l.cuts.clear();
             // The last 0.1 s of edited time at 3x is 0.3 s of source.
             l.trimIn = d - seconds(0.3);
             // The speed range is clipped to the new start rather than dropped, because part of it
             // is still kept.
             l.speeds = {{TimeRange::fromStartEnd(d - seconds(0.3), d), 3}};
         },
         "Trim Start"},
        {"an end trim past the duration stores the duration", [](EditDecisionList& l) { l.trimOut = seconds(2.5); },
         [&](EditorModel& m) { return m.setTrim(TrimEdge::end, d + seconds(1), "Trim End"); },
         [&](EditDecisionList& l) { l.trimOut = d; }, "Trim End"},
        {"an end trim before the start keeps the minimum length",
         [](EditDecisionList& l) {
             // With no cuts after 1 s, the minimum length at normal speed is simply 1 + 0.1 = 1.1
             // s, the end trim expected below.
             for (SuggestedCut& c : l.suggestedCuts) c.applied = false;
             l.trimIn = seconds(1);
         },
         [](EditorModel& m) { return m.setTrim(TrimEdge::end, seconds(0.2), "Trim End"); },
         [](EditDecisionList& l) { l.trimOut = seconds(1.1); }, "Trim End"},
        {"a non-numeric trim changes nothing", unchanged,
         [](EditorModel& m) { return m.setTrim(TrimEdge::end, MediaTime::indefinite(), "Trim End"); }, std::nullopt,
         nullptr},
        {"hiding the speed", unchanged, [](EditorModel& m) { return m.setShowsSpeedIndicator(false, "Hide Speed"); },
         [](EditDecisionList& l) { l.showsSpeedIndicator = false; }, "Hide Speed"},
        {"showing a speed already shown", unchanged,
         [](EditorModel& m) { return m.setShowsSpeedIndicator(true, "Show Speed"); }, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the opened list makes the rows independent, even though the previous one
        // leaves its redone edit in the model.
        EditDecisionList before = opened;
        c.before(before);
        model->applyEdits(before, "Setup");
        // The setup itself has to be saved and its undo step removed. Otherwise the checks for
        // unsaved edits and for the number of steps would see the setup instead of the command.
        settleSaves(*model);
        m_undo.removeAllActions();
        // Taken after the setup, which may have updated the preview itself, so a refusal can be
        // checked by an unchanged count.
        const size_t updates = m_player->updates.size();

        const bool applied = c.command(*model);
        EXPECT_EQ(applied, c.after.has_value());
        if (!c.after) {
            // A refusal has to be complete: same list, no undo step, nothing waiting to be saved
            // and no preview update.
            EXPECT_EQ(model->edits(), before);
            EXPECT_FALSE(m_undo.canUndo());
            EXPECT_FALSE(model->hasUnsavedEdits());
            EXPECT_EQ(m_player->updates.size(), updates) << "a refusal leaves the preview alone";
            continue;
        }
        EditDecisionList after = before;
        (*c.after)(after);
        EXPECT_EQ(model->edits(), after);
        // back() on an empty vector is undefined, so the test stops here if the preview was sent
        // nothing.
        ASSERT_FALSE(m_player->updates.empty());
        EXPECT_EQ(m_player->updates.back(), after);
        EXPECT_EQ(m_undo.undoCount(), 1u);
        EXPECT_EQ(m_undo.undoActionName(), c.undoName);
        settleSaves(*model);
        EXPECT_EQ(editsOnDisk(m_folder), after);

        // Undo restores the whole earlier list and has to reach the disk too, or reopening the
        // take would bring the undone edit back. The action keeps its name when it moves to the
        // redo side.
        m_undo.undo();
        EXPECT_EQ(model->edits(), before);
        EXPECT_EQ(m_undo.redoActionName(), c.undoName);
        settleSaves(*model);
        EXPECT_EQ(editsOnDisk(m_folder), before);
        m_undo.redo();
        EXPECT_EQ(model->edits(), after);
        EXPECT_EQ(m_undo.undoActionName(), c.undoName);
        settleSaves(*model);
        EXPECT_EQ(editsOnDisk(m_folder), after);
    }
    model->close();
}

// Follows a drag from its first update to its undo and checks that the steps in between reach
// neither the undo stack nor the file.
TEST_F(EditorModelEditingTest, ATrimDragIsOneStepFromTheListBeforeIt) {
    auto model = openModel();
    EditDecisionList before = model->edits();
    before.cuts = {range(2.5, 2.7)};
    model->applyEdits(before, "Setup");
    // The end trim goes in as a second edit, so the drag starts from a list that is already
    // trimmed at 2.8 s.
    before.setTrimOut(seconds(2.8));
    model->applyEdits(before, "Setup");
    settleSaves(*model);
    m_undo.removeAllActions();
    // Compares raw bytes later, which also catches a save that rewrites the file with an
    // equivalent list.
    const std::string savedBytes = readFile(m_folder.editsURL());

    // The first update opens the drag; there is no separate begin call. The times go back and
    // forth across the cut at 2.5–2.7, and only the last one counts: at 1.9 the cut lies past the
    // end and is gone.
    for (double t : {2.7, 2.4, 2.0, 2.6, 1.9}) model->updateTrimDrag(TrimEdge::end, seconds(t));
    EXPECT_TRUE(model->isTrimDragging());
    EXPECT_EQ(model->edits().trimOut, seconds(1.9));
    EXPECT_TRUE(model->edits().cuts.empty()) << "each step trims the list from the drag's start";
    // The preview got the whole take once, with what the earlier trim discarded still gone.
    ASSERT_FALSE(m_player->updates.empty());
    // Built from the list before the drag, so the cut at 2.5–2.7 is still in it although the
    // model's own list has lost it by now.
    EditDecisionList untrimmed = before;
    untrimmed.trimOut = untrimmed.duration;
    EXPECT_EQ(m_player->updates.back(), untrimmed);
    settleSaves(*model);
    EXPECT_EQ(readFile(m_folder.editsURL()), savedBytes) << "a drag writes nothing while it lasts";

    // Every command is refused meanwhile, and the Cut item with them.
    model->setSelection(seconds(1.0), seconds(1.2));
    EXPECT_FALSE(model->canCutSelection());
    EXPECT_FALSE(model->cutSelection());
    EXPECT_FALSE(model->setSpeed(2, range(1.0, 1.5), "Change Speed"));
    EXPECT_FALSE(model->toggleSuggestedCut(0, true, "Restore"));
    EXPECT_FALSE(model->setTrim(TrimEdge::start, seconds(0.2), "Trim Start"));

    // Only now does the preview get the trimmed list, and the five updates become one undo step
    // that leads back to the list before the drag.
    model->endTrimDrag(TrimEdge::end);
    EXPECT_FALSE(model->isTrimDragging());
    EXPECT_EQ(m_player->updates.back(), model->edits());
    EXPECT_EQ(m_undo.undoCount(), 1u);
    EXPECT_EQ(m_undo.undoActionName(), "Trim End");
    settleSaves(*model);
    EXPECT_EQ(editsOnDisk(m_folder), model->edits());
    m_undo.undo();
    EXPECT_EQ(model->edits(), before);
    settleSaves(*model);
    EXPECT_EQ(editsOnDisk(m_folder), before);

    // A drag that ends where it began leaves no step and nothing unsaved.
    m_undo.removeAllActions();
    // Moves the start away and back again. The end compares the result with the list before the
    // drag, so the detour counts for nothing.
    model->updateTrimDrag(TrimEdge::start, seconds(1.0));
    model->updateTrimDrag(TrimEdge::start, before.trimIn);
    model->endTrimDrag(TrimEdge::start);
    EXPECT_EQ(model->edits(), before);
    EXPECT_FALSE(m_undo.canUndo());
    EXPECT_FALSE(model->hasUnsavedEdits());
    model->close();
}

// Closes without endTrimDrag, so close itself has to finish the open drag and save it.
TEST_F(EditorModelEditingTest, ClosingDuringATrimDragSavesItAsOneStep) {
    auto model = openModel();
    const EditDecisionList before = model->edits();
    model->updateTrimDrag(TrimEdge::start, seconds(0.9));
    model->updateTrimDrag(TrimEdge::start, seconds(1.1));
    const EditDecisionList dragged = model->edits();
    ASSERT_EQ(dragged.trimIn, seconds(1.1));
    EXPECT_EQ(model->close(), std::nullopt);
    // Read without settling first: the save has to be complete by the time close returns.
    EXPECT_EQ(editsOnDisk(m_folder), dragged);
    EXPECT_FALSE(model->isTrimDragging());
    // Makes sure the drag changed something; otherwise the file would match even if close had
    // saved nothing.
    EXPECT_FALSE(before == dragged);
}

TEST_F(EditorModelEditingTest, AVolumeDragIsOneStep) {
    auto model = openModel();
    const EditDecisionList before = model->edits();
    model->updateVolumeDrag(0.5f);
    EXPECT_EQ(model->edits(), before) << "no selection, no change";

    model->setSelection(seconds(1.0), seconds(1.5));
    // The last gain replaces the earlier ones over the same range instead of multiplying with
    // them, so 1.5 is stored and not 0.8 × 0.4 × 1.5. Gains above 1 are allowed.
    for (float gain : {0.8f, 0.4f, 1.5f}) model->updateVolumeDrag(gain);
    EditDecisionList dragged = before;
    dragged.volumes = {{range(1.0, 1.5), 1.5f}};
    EXPECT_EQ(model->edits(), dragged);
    // The list has changed already, but the undo step waits for endVolumeDrag.
    EXPECT_EQ(m_undo.undoCount(), 0u);
    model->endVolumeDrag();
    EXPECT_EQ(m_undo.undoCount(), 1u);
    EXPECT_EQ(m_undo.undoActionName(), "Volume");
    settleSaves(*model);
    EXPECT_EQ(editsOnDisk(m_folder), dragged);
    m_undo.undo();
    EXPECT_EQ(model->edits(), before);
    settleSaves(*model);
    EXPECT_EQ(editsOnDisk(m_folder), before);

    // A drag that ends at gain 1 where there was no adjustment leaves no step.
    m_undo.removeAllActions();
    model->updateVolumeDrag(0.7f);
    // Gain 1 means no adjustment, so the entry disappears from the list instead of being stored as
    // 1.0, and the list equals the earlier one again.
    model->updateVolumeDrag(1.0f);
    model->endVolumeDrag();
    EXPECT_EQ(model->edits(), before);
    EXPECT_FALSE(m_undo.canUndo());
    model->close();
}

TEST_F(EditorModelEditingTest, SelectionQueries) {
    auto model = openModel();
    EditDecisionList edits = model->edits();
    // Without suggestions the kept material is exactly 0.5–2.5, the range the expected values are
    // worked out from.
    for (SuggestedCut& c : edits.suggestedCuts) c.applied = false;
    edits.trimIn = seconds(0.5);
    edits.trimOut = seconds(2.5);
    edits.speeds = {{range(1.0, 1.5), 2}};
    edits.volumes = {{range(0.8, 1.2), 0.5f}};
    model->applyEdits(edits, "Setup");
    // Sets the frame length that lastFrameTime is checked against further down.
    m_settings.setExportFrameRate(30);

    using Sel = TimelineSelection;
    struct Case {
        const char* name;
        Sel selection;
        double playhead;
        std::optional<TimeRange> clamped;
        bool canCut;
        std::optional<TimeRange> speedTarget;
        std::optional<float> volume;
    };
    // An open end is filled in from the trim, and the speed target is the clamped selection or,
    // without one, the speed range under the playhead. The expected volume is the gain at the
    // clamped start: 0.5 at 1.0 s, but 1.0 at 0.5 s even though that selection also crosses the
    // quieter 0.8–1.2.
    const Case cases[] = {
        {"only a start runs to the end trim", Sel{seconds(1.0), std::nullopt}, 0, range(1.0, 2.5), true, range(1.0, 2.5),
         0.5f},
        {"only an end runs from the start trim", Sel{std::nullopt, seconds(2.0)}, 0, range(0.5, 2.0), true,
         range(0.5, 2.0), 1.0f},
        {"wholly trimmed away: the speed range under the playhead", Sel{seconds(0.1), seconds(0.4)}, 1.2, std::nullopt,
         false, range(1.0, 1.5), std::nullopt},
        {"no selection, playhead outside every speed", Sel{}, 2.0, std::nullopt, false, std::nullopt, std::nullopt},
        {"the whole kept take can't be cut", Sel{seconds(0), seconds(3)}, 0, range(0.5, 2.5), false, range(0.5, 2.5),
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.selection.start && c.selection.end) model->setSelection(*c.selection.start, *c.selection.end);
        else {
            // A selection with one end can only be made with the marks, which act at the playhead.
            // Clearing first keeps an end from the previous row out of it.
            model->clearSelection();
            model->seek(c.selection.start ? *c.selection.start : seconds(0));
            if (c.selection.start) model->markIn();
            if (c.selection.end) {
                model->seek(*c.selection.end);
                model->markOut();
            }
        }
        // Has to follow the marks, because placing them moved the playhead.
        model->seek(seconds(c.playhead));
        EXPECT_EQ(model->clampedSelection(), c.clamped);
        EXPECT_EQ(model->canCutSelection(), c.canCut);
        EXPECT_EQ(model->speedTargetRange(), c.speedTarget);
        EXPECT_EQ(model->hasSpeedTargetRange(), c.speedTarget.has_value());
        EXPECT_EQ(model->selectionVolume(), c.volume);
    }

    // Marks drop the other end when it would come first.
    model->setSelection(seconds(3), seconds(1.5));
    // Ends given in reverse are swapped, not refused.
    EXPECT_EQ(model->selection(), (Sel{seconds(1.5), seconds(3)}));
    model->seek(seconds(1.5));
    // The start is also at 1.5, so the selection would be empty. An equal time counts as coming
    // first, and the start is dropped.
    model->markOut();
    EXPECT_EQ(model->selection(), (Sel{std::nullopt, seconds(1.5)}));
    model->seek(seconds(2));
    model->markIn();
    EXPECT_EQ(model->selection(), (Sel{seconds(2), std::nullopt}));
    // A selection of no length is the same as none.
    model->setSelection(seconds(1), seconds(1));
    EXPECT_EQ(model->selection(), Sel{});

    // A click in a speed range selects it and moves the playhead there.
    model->selectSpeedRange(seconds(1.2));
    // The selection takes the full speed range, while the playhead stays at the clicked 1.2 s and
    // does not jump to the range's start.
    EXPECT_EQ(model->selection(), (Sel{seconds(1.0), seconds(1.5)}));
    EXPECT_EQ(model->playhead(), seconds(1.2));

    // The badge waits for a ready preview and shows only in kept material.
    EXPECT_EQ(model->speedBadgeRange(), std::nullopt) << "the preview is still preparing";
    // Calls the player's callback by hand to report a ready preview. The playhead is still at 1.2
    // s, inside the 2x range.
    m_player->onStateChange(PreviewState::ready());
    EXPECT_EQ(model->speedBadgeRange(), (SpeedRange{range(1.0, 1.5), 2}));
    model->seek(seconds(0.2));
    EXPECT_EQ(model->speedBadgeRange(), std::nullopt);

    // The last frame starts one frame before the end trim, at 2.5 − 1/30 s for the 30 fps set
    // above.
    EXPECT_EQ(model->lastFrameTime(), seconds(2.5) - MediaTime(1, 30));
    // Past the kept material the shown frame is 1/600 s before its end.
    model->seek(seconds(2.8));
    EXPECT_EQ(model->displayedSourceTime(), seconds(2.5) - MediaTime(1, 600));

    // A cut over the playhead clears the selection and moves it to the next kept moment.
    model->seek(seconds(1.1));
    model->setSelection(seconds(0.9), seconds(1.3));
    EXPECT_TRUE(model->cutSelection());
    // The user's cuts are kept apart from the suggested ones, so this list holds just the new cut.
    EXPECT_EQ(model->edits().cuts, std::vector<TimeRange>{range(0.9, 1.3)});
    EXPECT_EQ(model->selection(), Sel{});
    // 1.1 s now lies inside the cut, and 1.3 s, where the cut ends, is the first kept moment after
    // it.
    EXPECT_EQ(model->playhead(), seconds(1.3));
    EXPECT_EQ(m_undo.undoActionName(), "Cut");
    m_undo.undo();
    EXPECT_EQ(model->playhead(), seconds(1.3)) << "undo leaves the playhead where the cut put it";
    EXPECT_EQ(model->selection(), Sel{});
    model->close();
}

}  // namespace
}  // namespace norvale
