// The compositor on synthetic frames: when a frame is reused and when it is composed again,
// what a missing screen or a camera gap draws, and cancellation from several threads.

#include "editor/BubbleCompositor.h"
#include "platform/media/PixelBufferPool.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

using namespace norvale;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::PixelFormat;
using norvale::testing::colourAt;
using norvale::testing::near;

namespace {

constexpr int kScreenTrack = 1;
constexpr int kCameraTrack = 2;

// A picture of one colour. With both chroma values at their neutral 128 it is a grey whose
// brightness is y.
PixelBuffer nv12(int width, int height, uint8_t y, uint8_t cb = 128, uint8_t cr = 128) {
    PixelBuffer b = PixelBuffer::create(PixelFormat::nv12, width, height);
    // Fills whole rows with their padding, as bytesPerRow may exceed the width.
    std::memset(b.planeData(0), y, static_cast<size_t>(b.bytesPerRow(0)) * b.planeHeight(0));
    // NV12 keeps one Cb, Cr pair for each block of 2 by 2 pixels, side by side in the second
    // plane. Each row is reached through bytesPerRow for the sake of the padding.
    for (int row = 0; row < b.planeHeight(1); ++row)
        for (int x = 0; x < width / 2; ++x) {
            b.planeData(1)[static_cast<size_t>(row) * b.bytesPerRow(1) + x * 2] = cb;
            b.planeData(1)[static_cast<size_t>(row) * b.bytesPerRow(1) + x * 2 + 1] = cr;
        }
    return b;
}

// Style and keyframe get the same centre and size, and the one keyframe is at time 0, so the
// bubble stands still. Two frames at different times then don't differ through the bubble.
BubbleTrack trackAt(double x, double y, bool visible = true) {
    BubbleTrack track;
    track.style.visible = visible;
    track.style.center = {x, y};
    track.style.size = 0.4;
    track.fades = BubbleTrack::makeFades(visible, {});
    BubbleEdits edits;
    edits.keyframes = {{0, BubblePlacement{{x, y}, 0.4, {}}}};
    track.edits = edits;
    return track;
}

// A badge picture: a white block at the bottom right whose width grows with the step.
class BlockBadges final : public SpeedBadgeImaging {
public:
    // The right edge stays at width - 10 whatever the step: in 320 by 180, step 1 covers x from
    // 290 to 310 and step 2 from 280 to 310, both with y from 160 to 170. The gate runs first, so
    // a test can hold a request in the middle of drawing, but only one that shows a badge.
    std::optional<PlacedSpeedBadge> image(const SpeedBadge& badge, QSize size) const override {
        if (m_gate) m_gate();
        QImage image(10 + 10 * badge.step, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        return PlacedSpeedBadge{image, QPoint(size.width() - 20 - 10 * badge.step, size.height() - 20)};
    }
    std::function<void()> m_gate;   // runs on the drawing lane before drawing
};

// One set of inputs for a test. Its instructions all point to the same context, so a change made
// through bubble or badges reaches instructions that exist already.
struct Rig {
    std::shared_ptr<BubbleTrackSource> bubble = std::make_shared<BubbleTrackSource>(trackAt(0.25, 0.5));
    std::shared_ptr<BlockBadges> badges = std::make_shared<BlockBadges>();
    std::shared_ptr<BubbleCompositionContext> context;
    std::shared_ptr<platform::VideoRenderContext> renderContext;

    explicit Rig(PixelFormat format = PixelFormat::nv12, std::vector<CameraGapRange> gaps = {}) {
        context = std::make_shared<BubbleCompositionContext>();
        context->bubble = bubble;
        context->screenTrackID = kScreenTrack;
        context->cameraTrackID = kCameraTrack;
        context->cameraGaps = std::move(gaps);
        // The renderer gets the style of the track that is current now; tracks set later reach the
        // compositor through the source instead.
        context->renderer = std::make_shared<BubbleRenderer>(bubble->current().style);
        context->badges = badges;
        renderContext = std::make_shared<platform::VideoRenderContext>(format, 320, 180);
    }

    // Both tracks are named as required even where a test leaves a frame out. The range covers 0
    // to 10 s, so request times have to stay within it.
    std::shared_ptr<BubbleInstruction> instruction(bool showsSpeed = false) const {
        auto i = std::make_shared<BubbleInstruction>();
        i->timeRange = platform::TimeRange{MediaTime::zero(), MediaTime(10, 1)};
        i->requiredSourceTrackIDs = {kScreenTrack, kCameraTrack};
        i->rate = showsSpeed ? 2 : 1;
        i->showsSpeed = showsSpeed;
        i->context = context;
        return i;
    }

    // Starts one request; the future gets its outcome.
    std::future<platform::CompositionResult> start(platform::VideoCompositor& compositor, double t, PixelBuffer screen,
                                                   PixelBuffer camera, std::shared_ptr<const platform::VideoCompositionInstruction> i = {}) {
        // A promise can only be moved, while a std::function must be copyable, so the callback
        // holds it through a shared pointer. This also keeps it alive until the request is
        // finished, however late. Finishing a request twice would throw at set_value.
        auto promise = std::make_shared<std::promise<platform::CompositionResult>>();
        auto future = promise->get_future();
        std::map<int, PixelBuffer> frames;
        // A null buffer leaves its track out of the map, which is how a test asks for a missing
        // frame.
        if (!screen.isNull()) frames[kScreenTrack] = screen;
        if (!camera.isNull()) frames[kCameraTrack] = camera;
        compositor.startRequest(std::make_shared<platform::VideoCompositionRequest>(
            MediaTime::fromSeconds(t, 600), i ? i : instruction(), renderContext, std::move(frames),
            [promise](platform::CompositionResult r) { promise->set_value(std::move(r)); }));
        return future;
    }
    PixelBuffer compose(platform::VideoCompositor& compositor, double t, PixelBuffer screen, PixelBuffer camera,
                        std::shared_ptr<const platform::VideoCompositionInstruction> i = {}) {
        // Blocks until the request is finished. A failure or cancellation fails the test and
        // yields a null buffer, not an exception from std::get.
        auto result = start(compositor, t, std::move(screen), std::move(camera), std::move(i)).get();
        auto* frame = std::get_if<PixelBuffer>(&result);
        EXPECT_TRUE(frame);
        return frame ? *frame : PixelBuffer();
    }
};

// The bubble at (0.25, 0.5) with size 0.4 in 320 × 180: a square of 72 centred at (80, 90).
const QPoint kBubbleCentre{80, 90};
// 0.75 of 320 and 0.5 of 180. The bubble is 72 wide, so here it spans x from 204 to 276 and
// doesn't touch its first place, 44 to 116.
const QPoint kMovedCentre{240, 90};

}  // namespace

TEST(BubbleCompositorTest, RepeatsReuseTheOutputAndChangesComposeAgain) {
    // Two requests go to one compositor; reused says whether the second must get the first one's
    // output.
    struct Case {
        const char* name;
        bool showsSpeed;
        std::function<void(Rig&)> before;    // before the first frame
        std::function<void(Rig&)> between;   // after the first frame
        double firstTime, secondTime;
        bool changeCamera;
        bool reused;
    };
    // What counts is what can be seen, not which inputs changed: a new camera picture forces a new
    // frame unless the bubble is hidden. For the badge, 0.18 and 0.19 s both lie in the second
    // sixth of a second, while 0.34 s lies in the third, which begins at 0.333 s.
    const Case cases[] = {
        {"same buffers, bubble standing still, no badge", false, {}, {}, 1.0, 1.02, false, true},
        {"the same badge step", true, {}, {}, 0.18, 0.19, false, true},
        {"a badge step change (step 1 to 2 after 1/6 s)", true, {}, {}, 0.18, 0.34, false, false},
        {"a new bubble track that moves the bubble", false, {},
         [](Rig& s) { s.bubble->setCurrent(trackAt(0.75, 0.5)); }, 1.0, 1.0, false, false},
        {"another camera picture", false, {}, {}, 1.0, 1.0, true, false},
        {"another camera picture while the bubble is hidden", false,
         [](Rig& s) { s.bubble->setCurrent(trackAt(0.25, 0.5, false)); }, {}, 1.0, 1.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own rig and compositor, so no frame of an earlier case can be reused.
        Rig s;
        if (c.before) c.before(s);
        BubbleCompositor compositor;
        int repeats = 0;
        compositor.setRepeatedFrameObserver([&] { ++repeats; });
        const PixelBuffer screen = nv12(320, 180, 100);
        const PixelBuffer camera = nv12(160, 120, 60, 100, 200);
        // The instruction is shared by both requests, and so are the buffers unless the case swaps
        // the camera. Only the difference named in the case can then lead to a new frame.
        const auto instruction = s.instruction(c.showsSpeed);
        const PixelBuffer first = s.compose(compositor, c.firstTime, screen, camera, instruction);
        if (c.between) c.between(s);
        const PixelBuffer second =
            s.compose(compositor, c.secondTime, screen, c.changeCamera ? nv12(160, 120, 200) : camera, instruction);
        EXPECT_EQ(first == second, c.reused);
        // The observer has to agree with the buffers: one report for a reused frame, none for a
        // composed one.
        EXPECT_EQ(repeats, c.reused ? 1 : 0);
    }
}

TEST(BubbleCompositorTest, ChangesShowWithoutARebuild) {
    Rig s;
    BubbleCompositor compositor;
    const PixelBuffer screen = nv12(320, 180, 100);
    const PixelBuffer camera = nv12(160, 120, 200);
    const PixelBuffer before = s.compose(compositor, 1.0, screen, camera);
    // The middle of the bubble shows the middle of the camera picture, (80, 60) in 160 by 120,
    // while the place it will move to still shows the screen.
    EXPECT_TRUE(near(colourAt(before, kBubbleCentre.x(), kBubbleCentre.y()), colourAt(camera, 80, 60), 4));
    EXPECT_TRUE(near(colourAt(before, kMovedCentre.x(), kMovedCentre.y()), colourAt(screen, 0, 0), 2));

    // Only the track in the source changes. Time, buffers and context stay the same, so a frame
    // reused here would still show the bubble on the left.
    s.bubble->setCurrent(trackAt(0.75, 0.5));
    const PixelBuffer after = s.compose(compositor, 1.0, screen, camera);
    EXPECT_TRUE(near(colourAt(after, kBubbleCentre.x(), kBubbleCentre.y()), colourAt(screen, 0, 0), 2));
    EXPECT_TRUE(near(colourAt(after, kMovedCentre.x(), kMovedCentre.y()), colourAt(camera, 80, 60), 4));

    // The badge of a sped-up piece is drawn where its picture puts it.
    const PixelBuffer badged = s.compose(compositor, 1.0, screen, camera, s.instruction(true));
    // The point (305, 165) lies inside the white block for every step, so the check doesn't depend
    // on the step reached at 1.0 s. The frame without a badge shows the screen there.
    EXPECT_TRUE(near(colourAt(badged, 320 - 15, 180 - 15), QColor(255, 255, 255), 6));
    EXPECT_TRUE(near(colourAt(after, 320 - 15, 180 - 15), colourAt(screen, 0, 0), 2));
}

TEST(BubbleCompositorTest, ARecycledSourceBufferIsNeverTakenForTheLastFrame) {
    // Screen frames come from a pool, as a decoder's do. Were the last frame's key to hold
    // only the address of the screen's planes, a new frame in recycled planes would match it.
    Rig s;
    BubbleCompositor compositor;
    platform::PixelBufferPool pool(PixelFormat::nv12, 320, 180, 1);
    const PixelBuffer camera = nv12(160, 120, 200);
    PixelBuffer screen = pool.make();
    // Both planes are filled, so the picture doesn't depend on what the pool's memory held before.
    std::memset(screen.planeData(0), 60, static_cast<size_t>(screen.bytesPerRow(0)) * screen.planeHeight(0));
    std::memset(screen.planeData(1), 128, static_cast<size_t>(screen.bytesPerRow(1)) * screen.planeHeight(1));
    const PixelBuffer first = s.compose(compositor, 1.0, screen, camera);
    // Kept only to compare addresses; it is never read through once the buffer is let go.
    const uint8_t* firstPlanes = screen.planeData(0);
    screen = PixelBuffer();   // the decoder lets go of it

    PixelBuffer next = pool.make();
    // Were the planes back in the pool by now, the new frame could land at the old address and
    // pass for a repeat.
    EXPECT_NE(next.planeData(0), firstPlanes);   // the compositor still holds the old planes
    std::memset(next.planeData(0), 180, static_cast<size_t>(next.bytesPerRow(0)) * next.planeHeight(0));
    std::memset(next.planeData(1), 128, static_cast<size_t>(next.bytesPerRow(1)) * next.planeHeight(1));
    const PixelBuffer second = s.compose(compositor, 1.0, next, camera);
    EXPECT_FALSE(first == second);
    // Pixel (5, 0) is outside the bubble, so its luma comes straight from the screen: 180 from the
    // new frame, where a reused output would hold 60.
    EXPECT_EQ(second.planeData(0)[5], 180);
}

TEST(BubbleCompositorTest, MissingScreenGapsAndFormats) {
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<CameraGapRange> gaps;
        bool withScreen;
        QColor corner;   // away from the bubble
        bool bubble;
    };
    // The expected grey goes through colourAt like the results, so both sides share one colour
    // conversion. A 2 by 2 picture is the smallest with a whole chroma sample.
    const QColor grey = colourAt(nv12(2, 2, 100), 0, 0);
    // Frames are composed at 1.0 s, which lies inside the gap from 0.5 to 1.5 s. In the case
    // without a screen, the camera must still be drawn over the black.
    const Case cases[] = {
        {"export NV12", PixelFormat::nv12, {}, true, grey, true},
        {"still BGRA", PixelFormat::bgra, {}, true, grey, true},
        {"a missing screen frame gives black under the bubble", PixelFormat::nv12, {}, false, QColor(0, 0, 0), true},
        {"inside a camera gap no bubble", PixelFormat::nv12, {{0.5, 1.5}}, true, grey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig s(c.format, c.gaps);
        // The output format belongs to the compositor, so BGRA takes the derived class; the rig's
        // render context must be made for the same format.
        std::unique_ptr<BubbleCompositor> compositor =
            c.format == PixelFormat::bgra ? std::make_unique<StillFrameCompositor>() : std::make_unique<BubbleCompositor>();
        EXPECT_EQ(compositor->pixelFormat(), c.format);
        const PixelBuffer camera = nv12(160, 120, 200);
        const PixelBuffer out = s.compose(*compositor, 1.0, c.withScreen ? nv12(320, 180, 100) : PixelBuffer(), camera);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.format(), c.format);
        // (300, 10) is well clear of the bubble, which ends at x = 116, and the plain instruction
        // draws no badge.
        EXPECT_TRUE(near(colourAt(out, 300, 10), c.corner, 3)) << colourAt(out, 300, 10).name().toStdString();
        const QColor centre = colourAt(out, kBubbleCentre.x(), kBubbleCentre.y());
        // Without a bubble its centre must look like the corner, which shows that the screen lies
        // there and not a hole.
        EXPECT_TRUE(near(centre, c.bubble ? colourAt(camera, 80, 60) : c.corner, 4)) << centre.name().toStdString();
    }
}

// The base instruction carries no context to draw from. The request must still finish, with a
// failure, since a caller waiting for its outcome would otherwise hang.
TEST(BubbleCompositorTest, AnotherInstructionIsRefused) {
    Rig s;
    BubbleCompositor compositor;
    auto plain = std::make_shared<platform::VideoCompositionInstruction>();
    plain->timeRange = platform::TimeRange{MediaTime::zero(), MediaTime(10, 1)};
    const auto result = s.start(compositor, 1.0, nv12(320, 180, 100), {}, plain).get();
    EXPECT_EQ(std::get<platform::CompositionFailure>(result).text, "Unexpected video composition instruction");
}

TEST(BubbleCompositorTest, CancellingFinishesEveryEarlierRequest) {
    Rig s;
    BubbleCompositor compositor;
    // The first request holds the render queue until the cancellation has begun.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<bool> gated{false};
    // The exchange lets only the first drawing block; later ones pass straight through. Waiting on
    // the release flag, not on the bare notification, means that a release set before the wait
    // begins isn't lost.
    s.badges->m_gate = [&] {
        if (gated.exchange(true)) return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    };
    const PixelBuffer screen = nv12(320, 180, 100);
    const PixelBuffer camera = nv12(160, 120, 200);
    // Needs the speed badge, because the gate is called from the badge picture. Once gated is set,
    // this request is known to be in the middle of drawing.
    auto blocked = s.start(compositor, 1.0, screen, camera, s.instruction(true));
    while (!gated.load()) std::this_thread::yield();

    std::vector<std::future<platform::CompositionResult>> waiting;
    std::mutex waitingMutex;
    std::vector<std::thread> starters;
    // Four threads with five requests each give the 20 counted below, at times from 2.0 to 5.4 s.
    for (int thread = 0; thread < 4; ++thread)
        starters.emplace_back([&, thread] {
            for (int i = 0; i < 5; ++i) {
                auto f = s.start(compositor, 2.0 + thread + i * 0.1, screen, camera);
                // Guards the vector alone. The request is started before the lock is taken, so the
                // threads really enter the compositor at the same time.
                std::lock_guard lock(waitingMutex);
                waiting.push_back(std::move(f));
            }
        });
    // After the joins all 20 requests are in, so each of them is earlier than the cancellation and
    // must be covered by it.
    for (auto& t : starters) t.join();

    // Runs on its own thread because the call returns only when the blocked request is finished,
    // and the release comes from this thread: calling it here would deadlock. The generation
    // leaving 0 shows that cancelling has begun. Released sooner, the waiting requests could still
    // be composed as frames.
    std::thread canceller([&] { compositor.cancelAllPendingRequests(); });
    while (compositor.generation() == 0) std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    canceller.join();

    // When the call returns, every request is finished: the one composing as a frame, the
    // ones waiting behind it as cancelled.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<PixelBuffer>(blocked.get()));
    ASSERT_EQ(waiting.size(), 20u);
    for (auto& f : waiting) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_TRUE(std::holds_alternative<platform::CompositionCancelled>(f.get()));
    }
    // Later requests are served as usual.
    EXPECT_FALSE(s.compose(compositor, 5.0, screen, camera).isNull());
}

// With several drawing lanes a frame is drawn while an earlier one still is, and a request that
// shows the same as one still being drawn waits for it and gets its very buffer; the pictures
// are those one lane draws.
TEST(BubbleCompositorTest, SeveralLanesDrawAtOnceAndRepeatsWaitForTheirFrame) {
    Rig s;
    // The second compositor has four lanes. The default one further down draws the same pictures
    // for comparison.
    BubbleCompositor lanes(PixelFormat::nv12, 4);
    BubbleCompositor oneLane;
    int repeats = 0;
    lanes.setRepeatedFrameObserver([&] { ++repeats; });
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<bool> gated{false};
    // Holds the first badge drawing only, as in the cancelling test, so the other lanes stay free.
    const auto gateFirst = [&] {
        if (gated.exchange(true)) return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    };
    const PixelBuffer screenA = nv12(320, 180, 100);
    // Differs from screenA in luma and chroma, so the two pairs of requests can't be taken for
    // repeats of each other.
    const PixelBuffer screenB = nv12(320, 180, 180, 90, 160);
    const PixelBuffer camera = nv12(160, 120, 60, 100, 200);
    const auto badged = s.instruction(true);
    const auto plain = s.instruction(false);

    // The first frame (with a badge) is held on its lane until the later ones are in.
    s.badges->m_gate = gateFirst;
    auto first = s.start(lanes, 0.18, screenA, camera, badged);
    while (!gated.load()) std::this_thread::yield();
    // 0.19 s shows the same badge step as 0.18 s, so this repeats a frame that isn't finished. The
    // two requests after it have no badge and never reach the gate.
    auto firstAgain = s.start(lanes, 0.19, screenA, camera, badged);
    auto other = s.start(lanes, 1.0, screenB, camera, plain);
    auto otherAgain = s.start(lanes, 1.02, screenB, camera, plain);
    // The first frame is still held here, so this one can only finish if another lane draws it.
    // The long limit is for a slow machine; normally the wait ends as soon as the frame is ready.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the second lane never drew";
    ASSERT_EQ(otherAgain.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Checked before the release, while the frame it depends on can't be finished yet.
    EXPECT_NE(firstAgain.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a repeat finished before the frame it repeats";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();

    const PixelBuffer a = std::get<PixelBuffer>(first.get());
    const PixelBuffer a2 = std::get<PixelBuffer>(firstAgain.get());
    const PixelBuffer b = std::get<PixelBuffer>(other.get());
    const PixelBuffer b2 = std::get<PixelBuffer>(otherAgain.get());
    EXPECT_TRUE(a == a2);
    EXPECT_TRUE(b == b2);
    EXPECT_FALSE(a == b);
    // One report for firstAgain and one for otherAgain; the two frames that were really drawn add
    // none.
    EXPECT_EQ(repeats, 2);

    // By now all four outcomes have been fetched, so no lane is drawing and the function can be
    // replaced without a lock.
    s.badges->m_gate = nullptr;
    // Compares the visible bytes of each row and leaves out the padding, which may differ. The
    // width serves for both planes: a chroma row has half as many samples, but two bytes for each.
    const auto samePicture = [](const PixelBuffer& x, const PixelBuffer& y) {
        for (int plane = 0; plane < 2; ++plane)
            for (int row = 0; row < x.planeHeight(plane); ++row)
                if (std::memcmp(x.planeData(plane) + static_cast<size_t>(row) * x.bytesPerRow(plane),
                                y.planeData(plane) + static_cast<size_t>(row) * y.bytesPerRow(plane),
                                static_cast<size_t>(x.width())) != 0)
                    return false;
        return true;
    };
    // Composed again from the same inputs on one lane, so a lane that disturbed another's drawing
    // would show up as a differing byte.
    EXPECT_TRUE(samePicture(a, s.compose(oneLane, 0.18, screenA, camera, badged)));
    EXPECT_TRUE(samePicture(b, s.compose(oneLane, 1.0, screenB, camera, plain)));
}
