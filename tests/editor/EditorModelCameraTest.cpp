// The editor model's camera bubble editing on a recorded take: gestures become hold and target
// keyframes outside removed material, a gesture that changes nothing leaves no step and no file,
// keyframe drags, deletion and the layout reset with undo and redo, the compositor's source
// following without a rebuild, and the framing still fetched, cancelled and kept.

#include "EditorModelFixture.h"

#include <filesystem>

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace norvale::testing;
using platform::MediaTime;

class EditorModelCameraTest : public EditorModelFixture {
protected:
    // The list without the suggested cuts applied, so the whole take is kept.
    void keepEverything(EditorModel& model, std::vector<platform::TimeRange> cuts = {}) {
        EditDecisionList edits = model.edits();
        for (SuggestedCut& c : edits.suggestedCuts) c.applied = false;
        edits.cuts = std::move(cuts);
        model.applyEdits(edits, "Setup");
        settleSaves(model);
        m_undo.removeAllActions();
    }

    std::optional<BubbleEdits> editsOnDiskOfBubble() const {
        if (!fs::exists(m_folder.bubbleEditsURL())) return std::nullopt;
        auto json = platform::parseJson(readFile(m_folder.bubbleEditsURL()));
        if (!json) return std::nullopt;
        auto decoded = BubbleEdits::fromJson(*json);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
};

TEST_F(EditorModelCameraTest, AMoveHoldsUntilItsTransitionOutsideRemovedMaterial) {
    auto model = openModel();
    const platform::Size aspect = model->manifest()->source.contentPixelSize;
    ASSERT_TRUE(model->recordedBubbleLayout());
    const BubblePlacement recorded = model->recordedBubbleLayout()->placement(2);
    // A move by the bubble's own size: one octave of change, a 0.5 s transition.
    BubblePlacement moved = recorded;
    const double shift = recorded.size * std::min(aspect.width, aspect.height) / aspect.width;
    moved.center.x += recorded.center.x < 0.5 ? shift : -shift;
    const BubblePlacement target = moved.clamped(aspect);

    struct Case {
        const char* name;
        std::vector<platform::TimeRange> cuts;
        double hold;
    };
    const Case cases[] = {
        {"on a still layout the bubble leaves L before the playhead", {}, 1.5},
        {"after a cut ending 0.1 s before, it leaves at the end of the kept range before the cut",
         {range(1.6, 1.9)}, 1.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepEverything(*model, c.cuts);
        model->seek(seconds(2));
        const size_t updates = m_player->updates.size();
        const int redraws = m_player->redraws;
        model->beginBubbleChange();
        model->updateBubbleChange(moved);
        // The compositor reads the new keyframes at once; nothing is rebuilt.
        EXPECT_EQ(model->bubbleSource()->current(), *model->bubbleTrack());
        EXPECT_GT(m_player->redraws, redraws);
        EXPECT_EQ(m_player->updates.size(), updates);
        EXPECT_FALSE(fs::exists(m_folder.bubbleEditsURL())) << "a gesture saves nothing while it lasts";
        model->endBubbleChange("Move Camera");

        const BubbleEdits expected{{{0, recorded}, {c.hold, recorded}, {2, target}}};
        ASSERT_TRUE(model->bubbleTrack()->edits);
        ASSERT_EQ(model->bubbleTrack()->edits->keyframes.size(), 3u);
        EXPECT_NEAR(model->bubbleTrack()->edits->keyframes[1].t, c.hold, 1e-9);
        EXPECT_EQ(model->bubbleTrack()->edits->keyframes[2], expected.keyframes[2]);
        EXPECT_EQ(m_undo.undoActionName(), "Move Camera");
        settleSaves(*model);
        EXPECT_EQ(editsOnDiskOfBubble(), model->bubbleTrack()->edits);

        // Undo goes back to the recorded layout and removes the file; redo brings the move back.
        const std::optional<BubbleEdits> after = model->bubbleTrack()->edits;
        m_undo.undo();
        EXPECT_EQ(model->bubbleTrack()->edits, std::nullopt);
        settleSaves(*model);
        EXPECT_FALSE(fs::exists(m_folder.bubbleEditsURL()));
        m_undo.redo();
        EXPECT_EQ(model->bubbleTrack()->edits, after);
        settleSaves(*model);
        EXPECT_EQ(editsOnDiskOfBubble(), after);
        m_undo.undo();
        settleSaves(*model);
    }

    // A gesture that ends where it began leaves no step and no file.
    m_undo.removeAllActions();
    model->seek(seconds(1));
    model->beginBubbleChange();
    model->updateBubbleChange(moved);
    model->updateBubbleChange(recorded);
    model->endBubbleChange("Move Camera");
    EXPECT_EQ(model->bubbleTrack()->edits, std::nullopt);
    EXPECT_FALSE(m_undo.canUndo());
    settleSaves(*model);
    EXPECT_FALSE(fs::exists(m_folder.bubbleEditsURL()));
    EXPECT_FALSE(model->resetFraming()) << "the framing is already at zoom 1, centred";
    model->close();
}

TEST_F(EditorModelCameraTest, KeyframeDragsDeletionAndResetAreUndoable) {
    const BubblePlacement a = placementAt(0.8, 0.7, 0.2);
    const BubblePlacement b = placementAt(0.3, 0.7, 0.2);
    const BubbleEdits keyframes{{{0, a}, {1, a}, {1.5, b}, {2.5, a}}};
    auto model = openModel("take", {}, [&](const SessionFolder& f) { writeBubbleEdits(f, keyframes); });
    ASSERT_EQ(model->bubbleTrack()->edits, keyframes);

    // The first keyframe never moves; a later one stops 1/60 s short of its neighbour.
    model->beginKeyframeDrag(0, seconds(0.5));
    EXPECT_EQ(model->keyframeDragIndex(), std::nullopt);
    for (double t : {1.8, 2.2, 2.9}) model->beginKeyframeDrag(2, seconds(t));
    EXPECT_TRUE(model->isBubbleSelected());
    ASSERT_TRUE(model->bubbleTrack()->edits);
    EXPECT_NEAR(model->bubbleTrack()->edits->keyframes[2].t, 2.5 - BubbleEdits::kMinSpacing, 1e-9);
    EXPECT_NEAR(model->playhead().seconds(), 2.5 - BubbleEdits::kMinSpacing, 1.0 / 600);
    EXPECT_FALSE(model->deleteKeyframe(3)) << "no deletion while a drag is open";
    model->endBubbleChange("Move Keyframe");
    EXPECT_TRUE(model->isBubbleChangeOpen()) << "the caller clears the drag index first";
    model->clearKeyframeDrag();
    model->endBubbleChange("Move Keyframe");
    EXPECT_FALSE(model->isBubbleChangeOpen());
    EXPECT_EQ(m_undo.undoActionName(), "Move Keyframe");
    m_undo.undo();
    EXPECT_EQ(model->bubbleTrack()->edits, keyframes);

    // Delete, undo, redo.
    m_undo.removeAllActions();
    ASSERT_TRUE(model->deleteKeyframe(3));
    const std::optional<BubbleEdits> deleted = model->bubbleTrack()->edits;
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->keyframes.size(), 3u);
    EXPECT_EQ(m_undo.undoActionName(), "Delete Keyframe");
    m_undo.undo();
    EXPECT_EQ(model->bubbleTrack()->edits, keyframes);
    m_undo.redo();
    EXPECT_EQ(model->bubbleTrack()->edits, deleted);
    EXPECT_EQ(m_undo.undoActionName(), "Delete Keyframe");
    settleSaves(*model);
    EXPECT_TRUE(fs::exists(m_folder.bubbleEditsURL()));

    // A reset removes the file; undo brings it back.
    ASSERT_TRUE(model->resetCameraLayout());
    EXPECT_EQ(model->bubbleTrack()->edits, std::nullopt);
    EXPECT_EQ(model->bubbleSource()->current().edits, std::nullopt);
    EXPECT_EQ(m_undo.undoActionName(), "Reset Camera Layout");
    settleSaves(*model);
    EXPECT_FALSE(fs::exists(m_folder.bubbleEditsURL()));
    EXPECT_FALSE(model->resetCameraLayout()) << "the recorded layout rules already";
    m_undo.undo();
    EXPECT_EQ(model->bubbleTrack()->edits, deleted);
    settleSaves(*model);
    EXPECT_TRUE(fs::exists(m_folder.bubbleEditsURL()));
    model->close();
}

TEST_F(EditorModelCameraTest, TheFramingStillFollowsThePlayheadAndKeepsItsLastPictureWhilePlaying) {
    struct Fetch {
        MediaTime time;
        std::stop_token stop;
        EditorModel::Seams::CameraFrameFetch pending;
    };
    std::vector<Fetch> fetches;
    EditorModel::Seams seams;
    seams.fetchCameraFrame = [&](std::shared_ptr<const platform::Asset>, MediaTime time, std::stop_token stop) {
        EditorModel::Seams::CameraFrameFetch pending(stop);
        fetches.push_back({time, stop, pending});
        return pending;
    };
    auto model = openModel("take", seams);
    model->seek(seconds(1));
    model->beginFraming();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].time, seconds(1));
    model->seek(seconds(1));
    EXPECT_EQ(fetches.size(), 1u) << "a fetch of the same time is not repeated";

    model->seek(seconds(1.2));
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_TRUE(fetches[0].stop.stop_requested());
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    fetches[0].pending.resume(red);
    fetches[1].pending.resume(red);
    pumpEvents();
    ASSERT_TRUE(model->framingCameraFrame());
    EXPECT_EQ(model->framingCameraFrame()->first, seconds(1.2));
    EXPECT_FALSE(model->framingPreviewImage().isNull());

    // Playing cancels a fetch but keeps the last still (not shown while playing).
    ASSERT_TRUE(model->togglePlayback());
    model->seek(seconds(1.5));
    EXPECT_EQ(fetches.size(), 2u);
    EXPECT_TRUE(model->framingPreviewImage().isNull());
    EXPECT_TRUE(model->framingCameraFrame());
    // Leaving framing drops it.
    model->deselectBubble();
    EXPECT_FALSE(model->framingCameraFrame());
    model->close();
}

TEST_F(EditorModelCameraTest, TheFramingStillIsTheCamerasPicture) {
    auto model = openModel();
    model->seek(seconds(1));
    model->beginFraming();
    ASSERT_TRUE(pumpUntil([&] { return model->framingCameraFrame().has_value(); }));
    const QImage still = model->framingPreviewImage();
    ASSERT_FALSE(still.isNull());
    EXPECT_EQ(still.size(), QSize(320, 240));
    // The right half of the picture is the camera's colour (the marker sits top left).
    EXPECT_TRUE(near(QColor(still.pixel(240, 180)), kCameraColour, 24));
    model->close();
}

}  // namespace
}  // namespace norvale
