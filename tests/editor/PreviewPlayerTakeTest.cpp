// test-resources: x11-desktop
// The preview player on a real edited take: the composition player decodes it, the player view
// shows it in a real window on the test's X server, and screenshots of that window show the
// screen frame each exact seek, step and redraw asks for.

#include "editor/PreviewPlayer.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/PlayerView.h"
#include "platform/media/CompositionPlayer.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"
#include "support/XcbPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <cstring>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::TimeRange;

TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

// Render size 640 × 360, bubble size 0.4: a square of 144, centred at x 160 (left) or 480 (right).
constexpr int kSide = 144;
constexpr int kTop = 108;

bool waitFor(const std::function<bool()>& done) { return pumpUntil(done, std::chrono::seconds(30)); }

// A screenshot of the view's window as a BGRA picture the take's readers understand.
PixelBuffer screenshot(QWidget& view) {
    view.repaint();
    QCoreApplication::processEvents();
    const QImage shot = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    PixelBuffer picture = PixelBuffer::create(platform::PixelFormat::bgra, shot.width(), shot.height());
    for (int y = 0; y < shot.height(); ++y)
        std::memcpy(picture.planeData(0) + static_cast<ptrdiff_t>(y) * picture.bytesPerRow(0), shot.constScanLine(y),
                    static_cast<size_t>(shot.width()) * 4);
    return picture;
}

BubbleTrack bubbleAt(BubbleTrack track, double x) {
    BubbleEdits edits;
    edits.keyframes = {{0, BubblePlacement{{x, 0.5}, 0.4, {}}}};
    track.edits = edits;
    return track;
}

class PreviewPlayerTakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_take = makeTake().release();
        ASSERT_TRUE(s_take);
        BubbleEdits bubble;
        bubble.keyframes = {{0, BubblePlacement{{0.25, 0.5}, 0.4, {}}}};
        s_take->writeBubbleEdits(bubble);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }
    static inline MadeTake* s_take = nullptr;
};

TEST_F(PreviewPlayerTakeTest, ExactSeeksStepsAndARedrawShowInTheWindow) {
    const SessionMedia media = s_take->load();
    auto bubble = std::make_shared<BubbleTrackSource>(media.bubbleTrack);
    auto engine = std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared());
    platform::CompositionPlayer* player = engine.get();
    PreviewPlayer preview(media, 30, bubble, std::move(engine), platform::MainThreadScheduler::shared());
    std::vector<PreviewState> states;
    preview.onStateChange = [&](const PreviewState& s) { states.push_back(s); };

    platform::PlayerView view;
    view.setEngine(player);
    view.setFixedSize(640, 360);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.windowHandle() && view.windowHandle()->isExposed(); }));
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    // 3 s trimmed to 2.95 s with a cut 0.5 ... 0.95 and 2x over 2.2 ... 2.8: edited length 2.2 s.
    // Every time below lies between two frames of the screen movie, whose frames are stamped
    // with the recording's own clock and so need not fall exactly on k / 30 s.
    EditDecisionList edits(s_take->duration());
    edits.setTrimOut(MediaTime::fromSeconds(2.95, 600));
    edits.cuts = EditDecisionList::mergedRanges({range(0.5, 0.95)}, edits.trimRange());
    edits.setSpeed(2, range(2.2, 2.8));
    preview.update(edits);
    preview.setRenderSize({640, 360});
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }));
    ASSERT_EQ(states.front(), PreviewState::ready());

    auto settle = [&] { return waitFor([&] { return preview.seeks().isEmpty() && !player->currentFrame().isNull(); }); };
    struct SeekCase { const char* name; double source; double shownSource; };
    const SeekCase seeks[] = {
        {"kept time", 0.25, 0.25},
        {"inside the cut lands after it", 0.7, 0.95},
        {"inside the 2x range", 2.41, 2.41},
        {"past the end shows the last frame", 5.0, 2.9 + 1.0 / 60},   // item 2.2 - 1/30 is source 2.9167
        {"back to the start", 0.02, 0.02},
    };
    for (const SeekCase& c : seeks) {
        SCOPED_TRACE(c.name);
        preview.seek(MediaTime::fromSeconds(c.source, 600));
        ASSERT_TRUE(settle());
        const std::optional<int> expected = s_take->screenIndexAt(c.shownSource);
        ASSERT_TRUE(expected);
        EXPECT_EQ(screenIndex(player->currentFrame()), expected) << player->currentTime().debugDescription();
        const PixelBuffer shot = screenshot(view);
        EXPECT_EQ(screenIndex(shot), expected);
        EXPECT_TRUE(near(colourAt(shot, 600, 300), kScreenColour, 10)) << colourAt(shot, 600, 300).name().toStdString();
    }

    // Frame steps from half a frame past 0.2 s: one frame on, then back, then back once more.
    // Before the cut, item time is source time. The writer may have left a frame out on a busy
    // machine, so the expected frame is read from the movie's own frame times.
    preview.seek(MediaTime(13, 60));
    ASSERT_TRUE(settle());
    struct StepCase { int count; MediaTime lands; };
    for (const StepCase& c : {StepCase{1, MediaTime(15, 60)}, StepCase{-1, MediaTime(13, 60)}, StepCase{-1, MediaTime(11, 60)}}) {
        SCOPED_TRACE(c.lands.seconds());
        const std::optional<int> expected = s_take->screenIndexAt(c.lands.seconds());
        preview.step(c.count);
        ASSERT_TRUE(waitFor([&] { return player->currentTime() == c.lands && screenIndex(player->currentFrame()) == expected; }))
            << player->currentTime().seconds() << " shows " << screenIndex(player->currentFrame()).value_or(-1);
        EXPECT_EQ(screenIndex(screenshot(view)), expected);
    }
    const std::optional<int> at = s_take->screenIndexAt(MediaTime(11, 60).seconds());

    // The bubble on the left, then moved right by a new bubble track and a redraw.
    PixelBuffer shot = screenshot(view);
    EXPECT_TRUE(near(colourAt(shot, 160 + kSide / 5, kTop + kSide * 7 / 10), kCameraColour, 16));
    EXPECT_TRUE(near(colourAt(shot, 480, kTop + kSide * 7 / 10), kScreenColour, 10));
    const PixelBuffer before = player->currentFrame();
    bubble->setCurrent(bubbleAt(media.bubbleTrack, 0.75));
    preview.redrawCurrentFrame();
    ASSERT_TRUE(waitFor([&] { return !(player->currentFrame() == before); }));
    shot = screenshot(view);
    EXPECT_EQ(screenIndex(shot), at);   // the same frame of the screen
    EXPECT_TRUE(near(colourAt(shot, 480 + kSide / 5, kTop + kSide * 7 / 10), kCameraColour, 16))
        << colourAt(shot, 480 + kSide / 5, kTop + kSide * 7 / 10).name().toStdString();
    EXPECT_TRUE(near(colourAt(shot, 160, kTop + kSide * 7 / 10), kScreenColour, 10))
        << colourAt(shot, 160, kTop + kSide * 7 / 10).name().toStdString();
    EXPECT_EQ(player->statistics().framesSkipped, 0);

    view.setEngine(nullptr);
    preview.invalidate();
}

// Seeks that reuse the player's open decoders and kept pictures: ahead in the same group of
// pictures (a live take has a key frame every half second), ahead past a key frame, back across one, back
// to a picture shown before, a jump long enough to drain the decoder at its frame and on from
// there, and one frame on from a landed seek. Each shows the exact frame;
// a picture kept from before a redraw or before the edits changed is never shown for a target.
TEST_F(PreviewPlayerTakeTest, SeeksThroughKeptPicturesAndOpenDecodersShowTheExactFrame) {
    const SessionMedia media = s_take->load();
    auto bubble = std::make_shared<BubbleTrackSource>(media.bubbleTrack);
    auto engine = std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared());
    platform::CompositionPlayer* player = engine.get();
    PreviewPlayer preview(media, 30, bubble, std::move(engine), platform::MainThreadScheduler::shared());
    std::vector<PreviewState> states;
    preview.onStateChange = [&](const PreviewState& s) { states.push_back(s); };
    std::vector<std::optional<int>> sunk;   // the screen index of every picture shown
    player->setFrameSink([&](const PixelBuffer& frame) { sunk.push_back(screenIndex(frame)); });

    EditDecisionList edits(s_take->duration());
    preview.update(edits);
    preview.setRenderSize({640, 360});
    ASSERT_TRUE(waitFor([&] { return states.size() == 1; }));
    ASSERT_EQ(states.back(), PreviewState::ready());
    auto seekTo = [&](double source) {
        preview.seek(MediaTime::fromSeconds(source, 600));
        return waitFor([&] { return preview.seeks().isEmpty() && !player->currentFrame().isNull(); });
    };

    struct SeekCase { const char* name; double source; };
    const SeekCase seeks[] = {
        {"from the start", 0.51},
        {"ahead in the same group of pictures", 0.91},
        {"ahead past the key frame", 2.51},
        {"back across the key frame", 1.21},
        {"back to a picture shown before", 2.51},
        {"a long jump back, its decoder drained at the frame", 0.31},
        {"on from there, decoding again from the key frame", 0.51},
    };
    for (const SeekCase& c : seeks) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seekTo(c.source));
        const std::optional<int> expected = s_take->screenIndexAt(c.source);
        ASSERT_TRUE(expected);
        EXPECT_EQ(screenIndex(player->currentFrame()), expected);
        EXPECT_EQ(sunk.back(), expected);
    }

    // One frame on from a landed seek comes from what the reader made ahead.
    preview.step(1);
    const std::optional<int> stepped = s_take->screenIndexAt(0.51 + 1.0 / 30);
    ASSERT_TRUE(waitFor([&] { return screenIndex(player->currentFrame()) == stepped; }));

    // A seek to a frame not made yet shows the nearest picture kept (the one just shown lies
    // within half a second) at once; the exact frame replaces it.
    sunk.clear();
    ASSERT_TRUE(seekTo(0.81));
    ASSERT_EQ(sunk.size(), 2u);
    EXPECT_EQ(sunk.back(), s_take->screenIndexAt(0.81));

    // The bubble moved right and redrawn at 0.81: coming back to 1.21, shown earlier with the
    // bubble on the left, shows it on the right.
    bubble->setCurrent(bubbleAt(media.bubbleTrack, 0.75));
    const PixelBuffer before = player->currentFrame();
    preview.redrawCurrentFrame();
    ASSERT_TRUE(waitFor([&] { return !(player->currentFrame() == before); }));
    ASSERT_TRUE(seekTo(1.21));
    PixelBuffer shown = player->currentFrame();
    EXPECT_EQ(screenIndex(shown), s_take->screenIndexAt(1.21));
    EXPECT_TRUE(near(colourAt(shown, 480 + kSide / 5, kTop + kSide * 7 / 10), kCameraColour, 16));
    EXPECT_TRUE(near(colourAt(shown, 160, kTop + kSide * 7 / 10), kScreenColour, 10));

    // New edits cut 0.2 ... 0.7 s: item time 1.0 s, kept from the old item at source 1.0 s, is
    // now source 1.5 s.
    ASSERT_TRUE(seekTo(1.0));
    edits.cuts = EditDecisionList::mergedRanges({range(0.2, 0.7)}, edits.trimRange());
    preview.update(edits);
    ASSERT_TRUE(waitFor([&] { return states.size() == 2; }));
    ASSERT_TRUE(seekTo(1.5));
    shown = player->currentFrame();
    EXPECT_EQ(player->currentTime(), MediaTime::fromSeconds(1.0, 600));
    EXPECT_EQ(screenIndex(shown), s_take->screenIndexAt(1.5));

    preview.invalidate();
}

}  // namespace
}  // namespace norvale
