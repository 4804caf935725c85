// The camera bubble dragged across the editor's preview of a 1080p60 take (the shared test
// take, a camera of one colour), on the X server of the environment: XTest motion (xdotool,
// through the tests' window driver) moves the bubble 6 points a step, right then back, 120
// steps. For each step, from the moment
// the overlay receives the motion:
//   - outline: until the overlay paints the bubble at its new place;
//   - frame: until the preview view paints the first recomposited frame showing the bubble
//     there (its leading edge checked in the composed picture);
// beside the compositor's own time for that frame (request to finished picture), measured in
// the same run by a timing wrapper around the composition's compositor. Median and p95 of each.

#include "editor/EditorBubbleOverlay.h"
#include "editor/EditorModel.h"
#include "editor/PreviewArea.h"
#include "editor/PreviewPlayer.h"
#include "platform/core/HostClock.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UndoManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Haptics.h"
#include "platform/desktop/PlayerView.h"
#include "platform/media/CompositionPlayer.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"
#include "support/WindowDriver.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace norvale;
using platform::Point;

namespace {

// Half of the take's 1920×1080 each way, so the view keeps its 16:9 shape.
constexpr int kViewWidth = 960;
constexpr int kViewHeight = 540;
constexpr int kStepPoints = 6;
// 30 steps of 6 points carry the bubble 180 points out and 180 back, so a round ends where it
// began; 2 rounds of 2 directions of 30 steps give the 120.
constexpr int kStepsEachWay = 30;
constexpr int kRounds = 2;

double ms(int64_t ns) { return double(ns) / 1e6; }

struct Figures {
    double median = 0, p95 = 0;
};
// Nearest-rank figures, with no averaging between neighbours: of 10 sorted values the median is
// index ceil(5) - 1 = 4 and the p95 index ceil(9.5) - 1 = 9, the worst. An empty input gives
// zeros, which the ratio line at the end of main tests for.
Figures figures(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(std::ceil(q * double(v.size())) - 1))]; };
    return {at(0.5), at(0.95)};
}

// What the timing wrapper knows of the composed frames: where the bubble's leading edge must
// show (composed pixels; negative while nothing is awaited), and when the first frame showing
// it was finished, with the compositor's time for it.
struct Watch {
    // Atomic because the compositor's callback reads it while main sets it. edgeX doubles as the
    // switch: the callback looks at edgeY only after finding edgeX at 0 or more, so edgeY has to
    // be stored first.
    std::atomic<int> edgeX{-1};
    std::atomic<int> edgeY{0};
    std::mutex mutex;
    // 0 means that no matching frame has been composed in this step. It is written together with
    // composeNs under one lock, so a reader gets both from the same frame.
    int64_t composedAtNs = 0;   // guarded by mutex
    int64_t composeNs = 0;      // guarded by mutex
};

// Times every request of the composition's own compositor, and notes the first composed frame
// whose pixel at the awaited edge shows the camera.
class TimingCompositor final : public platform::VideoCompositor {
public:
    // Keeps its own copy of the composition, to look up the instruction of each request by time,
    // but only a reference to the Watch, which must outlive every compositor and every callback
    // still pending.
    TimingCompositor(std::shared_ptr<platform::VideoCompositor> inner, platform::VideoComposition composition, Watch& watch)
        : m_inner(std::move(inner)), m_composition(std::move(composition)), m_watch(watch) {}
    platform::PixelFormat pixelFormat() const override { return m_inner->pixelFormat(); }
    void renderContextChanged() override { m_inner->renderContextChanged(); }
    void cancelAllPendingRequests() override { m_inner->cancelAllPendingRequests(); }
    // Repacks the outer request as an inner one with the same time, instruction, context and
    // source frames, and hands it to the real compositor. The inner callback notes the timing and
    // passes the outcome on to the outer request, which is what the player waits for.
    void startRequest(std::shared_ptr<platform::VideoCompositionRequest> request) override {
        auto instruction = m_composition.sharedInstruction(request->compositionTime());
        std::map<int, platform::PixelBuffer> frames;
        if (instruction)
            for (int id : instruction->requiredSourceTrackIDs) frames[id] = request->sourceFrame(id);
        // The outer request outlives the inner one, which its callback holds.
        std::shared_ptr<platform::VideoRenderContext> context(std::shared_ptr<void>(), &request->renderContext());
        // Taken after the source frames are gathered, so the compositor's time covers its own work
        // and not the repacking.
        const int64_t start = platform::hostTimeNs();
        // A local reference lets the callback capture the Watch itself and not this wrapper, so
        // the callback does not depend on the wrapper still being alive.
        Watch& watch = m_watch;
        m_inner->startRequest(std::make_shared<platform::VideoCompositionRequest>(
            request->compositionTime(), instruction, context, std::move(frames),
            [request, start, &watch](platform::CompositionResult result) {
                // Read before the pixel check, so that looking at the picture adds nothing to the
                // measured time.
                const int64_t done = platform::hostTimeNs();
                if (auto* frame = std::get_if<platform::PixelBuffer>(&result)) {
                    const int x = watch.edgeX.load();
                    if (x >= 0 && !frame->isNull() &&
                        testing::near(testing::colourAt(*frame, x, watch.edgeY.load()), testing::kCameraColour, 30)) {
                        std::lock_guard lock(watch.mutex);
                        // Only the first matching frame of a step counts; later frames with the
                        // bubble in the same place leave its figures alone.
                        if (watch.composedAtNs == 0) {
                            watch.composedAtNs = done;
                            watch.composeNs = done - start;
                        }
                    }
                    // Passed on only after the time is noted and the lock released. Finishing
                    // first could let the view paint this frame while composedAtNs is still 0, and
                    // the probe would ignore that paint.
                    request->finish(*frame);
                } else if (auto* failure = std::get_if<platform::CompositionFailure>(&result)) {
                    request->finish(*failure);
                } else {
                    request->finishCancelled();
                }
            }));
    }

private:
    const std::shared_ptr<platform::VideoCompositor> m_inner;
    const platform::VideoComposition m_composition;
    Watch& m_watch;
};

// Times the overlay's motion and paints and the preview view's paints.
class Probe final : public QObject {
public:
    // Event filters run before the widget handles the event, so each time is that of the event's
    // arrival, not the end of the painting.
    Probe(EditorBubbleOverlay& overlay, QWidget& view, Watch& watch) : m_overlay(overlay), m_view(view), m_watch(watch) {
        overlay.installEventFilter(this);
        view.installEventFilter(this);
    }
    // Starts a step: sets the centre the outline must reach and clears the three times, where 0
    // means not seen yet. It must be called before the pointer moves, or it would wipe the motion
    // it should time.
    void expect(double centreX) {
        m_centreX = centreX;
        m_movedAt = m_outlineAt = m_shownAt = 0;
    }
    int64_t movedAt() const { return m_movedAt; }
    int64_t outlineAt() const { return m_outlineAt; }
    int64_t shownAt() const { return m_shownAt; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const int64_t now = platform::hostTimeNs();
        if (watched == &m_overlay && event->type() == QEvent::MouseMove && m_movedAt == 0) m_movedAt = now;
        // A paint counts only after this step's motion and with the bubble within half a point of
        // the expected centre. Steps are 6 points apart, so a repaint at the old place does not
        // match.
        if (watched == &m_overlay && event->type() == QEvent::Paint && m_movedAt != 0 && m_outlineAt == 0) {
            const auto bubble = m_overlay.bubbleRect();
            if (bubble && std::fabs(bubble->midX() - m_centreX) < 0.5) m_outlineAt = now;
        }
        // The first paint of the view after the compositor noted a matching frame. The lock is
        // needed because the compositor's callback writes that field.
        if (watched == &m_view && event->type() == QEvent::Paint && m_shownAt == 0) {
            std::lock_guard lock(m_watch.mutex);
            if (m_watch.composedAtNs != 0) m_shownAt = now;
        }
        // The events are only observed; returning true would keep them from the widgets and stop
        // the drag.
        return false;
    }

private:
    EditorBubbleOverlay& m_overlay;
    QWidget& m_view;
    Watch& m_watch;
    double m_centreX = 0;
    int64_t m_movedAt = 0, m_outlineAt = 0, m_shownAt = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X server (DISPLAY) with a window manager\n");
        return 1;
    }
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. It
    // overrides any value already set, because xdotool can move only a real X window.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);

    std::printf("recording a 1080p60 take with a camera (once)...\n");
    testing::TakeSpec spec;
    spec.screenWidth = 1920;
    spec.screenHeight = 1080;
    spec.frameRate = 60;
    // 120 frames at 60 a second make 2 s of take, so the seek to 0.5 s below lands inside it.
    spec.frameCount = 120;
    spec.cameraWidth = 640;
    spec.cameraHeight = 480;
    spec.cameraGap.reset();
    spec.microphone = false;
    spec.systemAudio = false;
    auto take = testing::makeTake(spec);
    if (!take) return 1;
    BubbleEdits centred;
    centred.keyframes = {{0, BubblePlacement{{0.5, 0.5}, 0.24, {}}}};
    take->writeBubbleEdits(centred);

    // Declared before the model, and so destroyed after it, because the timing compositors built
    // for the model's player refer to it.
    Watch watch;
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    platform::UndoManager undo;
    EditorModel::Seams seams;
    seams.makePlayer = [&watch](const SessionMedia& media, int frameRate, std::shared_ptr<BubbleTrackSource> bubble) {
        auto builder = [&watch](const SessionMedia& m, const EditDecisionList& e, const CompositionRequest& r) {
            auto built = buildComposition(m, e, r);
            if (built) {
                // The real factory is copied out before it is replaced. If the new one called
                // through the composition instead, it would call itself without end.
                auto make = built->videoComposition.makeCompositor;
                const platform::VideoComposition composition = built->videoComposition;
                built->videoComposition.makeCompositor = [make, composition, &watch] {
                    return std::make_shared<TimingCompositor>(make(), composition, watch);
                };
            }
            return built;
        };
        return std::make_shared<PreviewPlayer>(media, frameRate, std::move(bubble),
                                               std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared()),
                                               platform::MainThreadScheduler::shared(), builder);
    };
    EditorModel model(take->folder(), settings, &undo, nullptr, 500'000'000, std::move(seams));
    model.load();
    // Loading can end in something other than ready, and the wait can run out, so both are
    // checked.
    if (!testing::pumpUntil([&] { return model.phase().kind != EditorModel::Phase::Kind::loading; }) ||
        model.phase().kind != EditorModel::Phase::Kind::ready) {
        std::fprintf(stderr, "the take did not open\n");
        return 1;
    }

    platform::FakeBeeper beeper;
    platform::FakeHaptics haptics;
    platform::FakeAccessibilityPrefs prefs;
    // Declared after the model and the fakes its widgets refer to, so it is destroyed before them
    // and takes the preview area, its child, along.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* area = new PreviewArea(model, beeper, &window);
    area->setFixedSize(kViewWidth, kViewHeight);
    column->addWidget(area);
    auto* overlay = new EditorBubbleOverlay(model, haptics, prefs);
    area->setBubbleLayer(overlay);
    window.move(40, 40);
    window.show();
    window.activateWindow();
    model.seek(platform::MediaTime::fromSeconds(0.5, 600));
    // The code below relies on each condition: the drag needs a visible overlay in an active
    // window, and bubbleRect() is dereferenced without another check.
    if (!testing::pumpUntil([&] {
            return window.isActiveWindow() && model.previewState().kind == PreviewState::Kind::ready && overlay->isVisible() &&
                   overlay->bubbleRect() && !area->playerView()->pictureRect().isEmpty();
        })) {
        std::fprintf(stderr, "the preview did not show\n");
        return 1;
    }
    Probe probe(*overlay, *area->playerView(), watch);

    auto rootOf = [&](Point p) { return overlay->mapToGlobal(overlay->toWidget(p)); };
    using testing::xdotool;
    // The press lands on the bubble's centre, so during the drag the pointer's position is also
    // the centre the probe expects.
    const Point start = overlay->bubbleRect()->center();
    testing::pointAt(rootOf(start).toPoint());
    xdotool({"mousedown", "1"});
    testing::pumpUntil([&] { return overlay->hasGesture(); }, std::chrono::seconds(5));

    std::vector<double> outline, shown, composed, compositor;
    int missed = 0;
    // The expected centre is counted up from the start and not read back from the overlay, so a
    // missed step does not shift the later ones.
    double x = start.x;
    for (int round = 0; round < kRounds; ++round) {
        for (int direction : {+1, -1}) {
            for (int step = 0; step < kStepsEachWay; ++step) {
                x += direction * kStepPoints;
                // The leading edge, 3 points inside the bubble's new side, in composed pixels.
                const auto bubble = overlay->bubbleRect();
                const platform::Rect content = overlay->contentRect();
                const double side = bubble->width();
                // The point watched lies 3 points inside the new side and so 3 points outside the
                // old one, since a step is 6. A frame still showing the bubble at its old place
                // therefore has no camera colour there.
                const double edge = x + direction * (side / 2 - kStepPoints / 2.0) - content.minX();
                // Without a preview render size the content's own size is used, which makes the
                // scale 1.
                const auto renderSize = model.previewRenderSize().value_or(platform::Size{content.width(), content.height()});
                const double scale = renderSize.width / content.width();
                {
                    // Cleared while edgeX is still negative, so no frame can be noted between the
                    // clearing and the setting of the new edge.
                    std::lock_guard lock(watch.mutex);
                    watch.composedAtNs = 0;
                }
                probe.expect(x);
                // Rows are counted from the content's maxY, as the picture's y runs opposite to
                // the overlay's. With a scale of 2, a bubble centred 270 points below maxY gives
                // row 540.
                watch.edgeY = int(std::lround((content.maxY() - bubble->midY()) * scale));
                // Stored last, which starts the watch, and before the pointer moves, so that even
                // the first frame of the step is examined.
                watch.edgeX = int(std::lround(edge * scale));
                const QPointF to = rootOf({x, start.y});
                xdotool({"mousemove", QString::number(std::lround(to.x())), QString::number(std::lround(to.y()))});
                const bool done = testing::pumpUntil([&] { return probe.outlineAt() != 0 && probe.shownAt() != 0; },
                                                     std::chrono::seconds(3));
                // Stops the watch, so frames composed between steps are not noted.
                watch.edgeX = -1;
                if (!done || probe.movedAt() == 0) {
                    ++missed;
                    std::lock_guard lock(watch.mutex);
                    std::fprintf(stderr, "missed step at x %g: moved %d, outline %d, composed %d, shown %d\n", x,
                                 probe.movedAt() != 0, probe.outlineAt() != 0, watch.composedAtNs != 0, probe.shownAt() != 0);
                    // A missed step adds to none of the four lists, so their medians cover the
                    // same steps.
                    continue;
                }
                std::lock_guard lock(watch.mutex);
                outline.push_back(ms(probe.outlineAt() - probe.movedAt()));
                composed.push_back(ms(watch.composedAtNs - probe.movedAt()));
                shown.push_back(ms(probe.shownAt() - probe.movedAt()));
                compositor.push_back(ms(watch.composeNs));
            }
        }
    }
    xdotool({"mouseup", "1"});
    testing::pumpUntil([&] { return !overlay->hasGesture(); }, std::chrono::seconds(5));

    const Figures o = figures(outline), c = figures(composed), s = figures(shown), k = figures(compositor);
    std::printf("bubble drag over a 1080p60 preview (%dx%d view, render %gx%g), %zu steps measured, %d missed\n",
                kViewWidth, kViewHeight, model.previewRenderSize().value_or(platform::Size{}).width,
                model.previewRenderSize().value_or(platform::Size{}).height, outline.size(), missed);
    std::printf("  %-44s median %7.2f ms   p95 %7.2f ms\n", "motion -> outline painted", o.median, o.p95);
    std::printf("  %-44s median %7.2f ms   p95 %7.2f ms\n", "motion -> frame composed with the bubble there", c.median, c.p95);
    std::printf("  %-44s median %7.2f ms   p95 %7.2f ms\n", "motion -> that frame painted", s.median, s.p95);
    std::printf("  %-44s median %7.2f ms   p95 %7.2f ms\n", "compositor's own time for that frame", k.median, k.p95);
    // The median is 0 when no step was measured, and the ratios would then divide by zero.
    if (k.median > 0)
        std::printf("  ratios (median): frame painted / compositor %.1fx, outline / compositor %.2fx\n", s.median / k.median,
                    o.median / k.median);
    return 0;
}
