// test-resources: x11-desktop
// The camera-bubble overlay in the preview area of a real window over a real editor model and
// player, on a take with a camera of one colour: a click selects (accent outline on the
// composited bubble's edge, white dots on its square's corners, no undo step), hover shows only
// in the active window, nothing is drawn while playing; drags move with snapping and resize by
// corners, one undo step each, into "bubble-edits.json" and onto the composited picture without
// a rebuild; a double click frames (dim, still, bar), Ctrl+wheel zooms, drags pan, the bar's
// slider is one step, a click outside leaves framing; the context menu's items follow the
// state. Driven with xdotool, checked in screenshots.

#include "EditorModelFixture.h"

#include "camera/BubbleFramingBar.h"
#include "editor/EditorBubbleOverlay.h"
#include "editor/PreviewArea.h"
#include "editor/PreviewPlayer.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Haptics.h"
#include "platform/desktop/PlayerView.h"
#include "platform/media/CompositionPlayer.h"
#include "support/MissingService.h"
#include "support/WindowDriver.h"
#include "support/XcbPlatform.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <map>

namespace norvale {
namespace {

using namespace norvale::testing;
using BubbleGeometry::Anchor;
using platform::Point;
using platform::Rect;

namespace G = EditorBubbleOverlayGeometry;

// The window shows a 16:9 picture in an 800 × 500 area: letterboxed by 25 points above and below.
constexpr int kAreaWidth = 800;
constexpr int kAreaHeight = 500;
constexpr int kLetterbox = 25;
// A 2:1 camera: at zoom 1 the picture reaches a quarter of the bubble's side beyond each side,
// more than the 40 % the still may show.
constexpr int kCameraWidth = 480;
constexpr int kCameraHeight = 240;

QString n(double v) { return QString::number(int(std::lround(v))); }

// Runs the GUI thread for a moment so the server and the window manager catch up.
void settleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool waitFor(const std::function<bool()>& done) { return pumpUntil(done, std::chrono::seconds(30)); }

QColor scaled(const QColor& c, double f) { return QColor(qRound(c.red() * f), qRound(c.green() * f), qRound(c.blue() * f)); }

class EditorBubbleOverlayOnScreenTest : public EditorModelFixture {
protected:
    static void SetUpTestSuite() {
        TakeSpec spec;
        spec.cameraWidth = kCameraWidth;
        spec.cameraHeight = kCameraHeight;
        spec.microphone = false;
        spec.systemAudio = false;
        s_take = makeTake(spec).release();
        ASSERT_TRUE(s_take);
    }

    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        m_window.reset();
        m_model.reset();
    }

    // Opens the take (with `edits` as its bubble edits, when given) in a real model and player,
    // shows the preview area with the overlay and waits for the composited bubble.
    void open(std::optional<BubbleEdits> edits = std::nullopt, double playhead = 1.0) {
        EditorModel::Seams seams;
        seams.scheduler = &m_clock;
        seams.makePlayer = [this](const SessionMedia& media, int frameRate, std::shared_ptr<BubbleTrackSource> bubble) {
            return std::make_shared<PreviewPlayer>(
                media, frameRate, std::move(bubble),
                std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared()),
                platform::MainThreadScheduler::shared(),
                [this](const SessionMedia& m, const EditDecisionList& e, const CompositionRequest& r) {
                    ++m_builds;
                    return buildComposition(m, e, r);
                });
        };
        // Away from the window, so nothing hovers before the test moves the pointer.
        xdotool({"mousemove", "5", "5"});
        m_folder = copyOfTake("take" + std::to_string(++m_opened));
        if (edits) writeBubbleEdits(m_folder, *edits);
        m_model = std::make_unique<EditorModel>(m_folder, m_settings, &m_undo, nullptr, kSaveDelayNs, std::move(seams));
        m_model->load();
        ASSERT_TRUE(waitFor([&] { return m_model->phase().kind != EditorModel::Phase::Kind::loading; }));
        ASSERT_EQ(m_model->phase().kind, EditorModel::Phase::Kind::ready);

        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("overlay-test"));
        auto* column = new QVBoxLayout(m_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        m_area = new PreviewArea(*m_model, m_beeper, m_window.get());
        m_area->setFixedSize(kAreaWidth, kAreaHeight);
        column->addWidget(m_area);
        m_overlay = new EditorBubbleOverlay(*m_model, m_haptics, m_prefs);
        m_area->setBubbleLayer(m_overlay);
        m_window->move(60, 60);
        m_window->show();
        ASSERT_TRUE(waitUntilPlaced(m_window.get()));
        activate(m_window.get());
        ASSERT_TRUE(m_window->isActiveWindow());
        ASSERT_TRUE(waitFor([&] { return m_model->previewState().kind == PreviewState::Kind::ready && m_overlay->isVisible(); }));
        m_model->seek(seconds(playhead));
        // The composited bubble shows the camera at its centre.
        ASSERT_TRUE(waitFor([&] { return near(pixel(bubbleCentre()), kCameraColour, 12); }))
            << pixel(bubbleCentre()).name().toStdString();
        m_builds = 0;
    }

    // Overlay points (y up) to root pixels, and back.
    QPointF root(Point overlay) const { return m_overlay->mapToGlobal(m_overlay->toWidget(overlay)); }
    Point overlayPoint(QPointF rootPoint) const { return m_overlay->toOverlay(m_overlay->mapFromGlobal(rootPoint)); }
    Rect bubble() const { return *m_overlay->bubbleRect(); }
    Point bubbleCentre() const { return bubble().center(); }
    QColor pixel(Point overlay) const {
        const QPointF p = root(overlay);
        return grabScreenRect(QRect(int(std::floor(p.x())), int(std::floor(p.y())), 1, 1)).pixelColor(0, 0);
    }
    // A row or column of root pixels through the overlay point, `before` and `after` it.
    QImage row(Point overlay, int before, int after) const {
        const QPointF p = root(overlay);
        return grabScreenRect(QRect(int(std::floor(p.x())) - before, int(std::floor(p.y())), before + after + 1, 1));
    }

    // Moves the pointer straight there (no detour: a drag's steps must stay on its path).
    void moveTo(Point overlay) {
        const QPointF p = root(overlay);
        xdotool({"mousemove", n(p.x()), n(p.y())});
        waitFor([&] { return QCursor::pos() == QPoint(int(std::lround(p.x())), int(std::lround(p.y()))); });
        settleFor(50);
    }
    void drag(Point from, Point to, int steps = 8) {
        moveTo(from);
        xdotool({"mousedown", "1"});
        settleFor(50);
        for (int i = 1; i <= steps; ++i)
            moveTo({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        xdotool({"mouseup", "1"});
        ASSERT_TRUE(waitFor([&] { return !m_overlay->hasGesture() && !m_model->isBubbleChangeOpen(); }));
    }
    void click(Point at, int button = 1) {
        clickAt(root(at).toPoint(), button);
        settleFor(100);
    }

    BubbleState stateAtPlayhead() const { return m_model->bubbleTrack()->state(m_model->playhead().seconds()); }
    std::optional<BubbleEdits> editsOnDisk() {
        settleSaves(*m_model);
        if (!std::filesystem::exists(m_folder.bubbleEditsURL())) return std::nullopt;
        auto decoded = BubbleEdits::fromJson(platform::Json::parse(readFile(m_folder.bubbleEditsURL()), nullptr, false));
        if (!decoded) return std::nullopt;
        return *decoded;
    }

    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<QWidget> m_window;
    PreviewArea* m_area = nullptr;
    EditorBubbleOverlay* m_overlay = nullptr;
    platform::FakeBeeper m_beeper;
    platform::FakeHaptics m_haptics;
    platform::FakeAccessibilityPrefs m_prefs;
    std::atomic<int> m_builds{0};
    int m_opened = 0;
};

BubbleEdits centredAt(double x, double y, double size = 0.24) {
    BubbleEdits edits;
    edits.keyframes = {{0, BubblePlacement{{x, y}, size, {}}}};
    return edits;
}

// Where along a row of pixels the first one near `colour` lies; -1 when none.
int firstNear(const QImage& row, const QColor& colour, int tolerance) {
    for (int x = 0; x < row.width(); ++x)
        if (near(row.pixelColor(x, 0), colour, tolerance)) return x;
    return -1;
}

TEST_F(EditorBubbleOverlayOnScreenTest, ClickSelectsHoverFollowsTheActiveWindowAndPlayingDrawsNothing) {
    // Early in the take, so the playing below stays clear of its end and its camera gap.
    ASSERT_NO_FATAL_FAILURE(open(centredAt(0.5, 0.5), 0.2));
    const QColor accent = m_overlay->palette().color(QPalette::Highlight);
    const Rect b = bubble();
    // The composited bubble's left edge on its middle row, before the overlay draws anything.
    const Point leftMid{b.minX(), b.midY()};
    const QImage before = row(leftMid, 6, 6);
    // The first pixel nearer the camera inside than the screen outside.
    const QColor outside = before.pixelColor(0, 0), inside = before.pixelColor(before.width() - 1, 0);
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int edge = -1;
    for (int x = 0; x < before.width() && edge < 0; ++x)
        if (distance(before.pixelColor(x, 0), inside) < distance(before.pixelColor(x, 0), outside)) edge = x;
    ASSERT_GE(edge, 1);

    click(bubbleCentre());
    ASSERT_TRUE(waitFor([&] { return m_overlay->display().isSelected; }));
    EXPECT_EQ(m_undo.undoCount(), 0u) << "a click is no edit";
    ASSERT_TRUE(waitFor([&] { return firstNear(row(leftMid, 6, 6), accent, 40) >= 0; }));
    // The accent band, two pixels wide, centred on the composited edge.
    const QImage after = row(leftMid, 6, 6);
    int first = -1, last = -1;
    for (int x = 0; x < after.width(); ++x)
        if (near(after.pixelColor(x, 0), accent, 40)) {
            if (first < 0) first = x;
            last = x;
        }
    EXPECT_LE(std::abs((first + last) / 2.0 - edge), 1) << "the outline lies on the composited edge: " << first << "…"
                                                        << last << " against " << edge;
    // The resize handles: white on the four corners of the bubble's square.
    for (Point corner : {Point{b.minX(), b.minY()}, Point{b.maxX(), b.minY()}, Point{b.minX(), b.maxY()}, Point{b.maxX(), b.maxY()}}) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(corner.x, corner.y)));
        EXPECT_TRUE(near(pixel(corner), Qt::white, 30)) << pixel(corner).name().toStdString();
    }

    // Hover: white outline in the active window, none in an inactive one.
    click({b.maxX() + 100, b.midY()});   // outside: deselects
    ASSERT_TRUE(waitFor([&] { return !m_overlay->display().isSelected; }));
    moveTo({b.maxX() + 60, b.midY()});
    moveTo(bubbleCentre());
    ASSERT_TRUE(waitFor([&] { return m_overlay->isHovering(); }));
    auto light = [&] {
        const QImage r = row(leftMid, 2, 2);
        for (int x = 0; x < r.width(); ++x) {
            const QColor c = r.pixelColor(x, 0);
            if (std::min({c.red(), c.green(), c.blue()}) > 120) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(light)) << "white hover outline";
    moveTo({b.maxX() + 60, b.midY()});
    ASSERT_TRUE(waitFor([&] { return !m_overlay->isHovering(); }));

    {
        X11TestWindow other("overlay-other", "#202020", 1000, 700, 200, 150);
        xdotool({"windowactivate", QString::number(other.id())});
        ASSERT_TRUE(waitFor([&] { return !m_window->isActiveWindow(); }));
        moveTo(bubbleCentre());
        settleFor(300);
        EXPECT_FALSE(m_overlay->isHovering());
        EXPECT_FALSE(light()) << "no hover outline in an inactive window";
    }

    // Selected, then playing: the overlay adds no pixel.
    activate(m_window.get());
    ASSERT_TRUE(m_window->isActiveWindow());
    click(bubbleCentre());
    ASSERT_TRUE(waitFor([&] { return m_overlay->display().isSelected; }));
    moveTo({b.maxX() + 150, b.midY()});
    ASSERT_TRUE(m_model->togglePlayback());
    ASSERT_TRUE(waitFor([&] { return m_overlay->display().isPlaying; }));
    settleFor(300);
    const QRectF square(root({b.minX(), b.maxY()}), QSizeF(b.width(), b.height()));
    const QImage playing = grabScreenRect(square.toAlignedRect().adjusted(-8, -8, 8, 8));
    int accentPixels = 0, whitePixels = 0;
    for (int y = 0; y < playing.height(); ++y)
        for (int x = 0; x < playing.width(); ++x) {
            accentPixels += near(playing.pixelColor(x, y), accent, 30) ? 1 : 0;
            whitePixels += near(playing.pixelColor(x, y), Qt::white, 10) ? 1 : 0;
        }
    EXPECT_TRUE(m_overlay->display().isPlaying) << "the picture above was taken while playing";
    EXPECT_EQ(accentPixels, 0);
    // The camera's marker is white: only its own square may show white.
    EXPECT_LT(whitePixels, int(b.width() * b.width() / 9) + 10);
    m_model->togglePlayback();
}

TEST_F(EditorBubbleOverlayOnScreenTest, DragSnapsToTheBottomLeftAsOneStepWithOneTap) {
    ASSERT_NO_FATAL_FAILURE(open(centredAt(0.5, 0.5)));
    const Rect content = m_overlay->contentRect();
    ASSERT_EQ(content.minY(), kLetterbox);
    const BubbleState start = stateAtPlayhead();
    const std::optional<Point> target = G::snappedCenter(Anchor::bottomLeft, content, {start.center, start.size, start.framing});
    ASSERT_TRUE(target);
    // Centre to a point 5 points right of and above the snap target's centre, inside its reach.
    const double side = bubble().width();
    const double inset = side / 2 + 0.04 * content.height();
    const Point goal{content.minX() + inset + 5, content.minY() + inset + 5};
    drag(bubbleCentre(), goal, 10);

    EXPECT_EQ(m_undo.undoCount(), 1u);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Move Camera"));
    EXPECT_EQ(m_haptics.count(platform::Haptics::Pattern::alignment), 1);
    EXPECT_EQ(m_haptics.performed().size(), 1u);
    const BubbleState moved = stateAtPlayhead();
    EXPECT_NEAR(moved.center.x, target->x, 1e-9);
    EXPECT_NEAR(moved.center.y, target->y, 1e-9);
    EXPECT_NEAR(moved.center.x, inset / content.width(), 1e-9);
    EXPECT_NEAR(moved.center.y, 1 - inset / content.height(), 1e-9);

    const std::optional<BubbleEdits> saved = editsOnDisk();
    ASSERT_TRUE(saved);
    const auto at = saved->keyframeIndexNear(1.0, 1.0 / 30);
    ASSERT_TRUE(at) << "a keyframe at the playhead";
    EXPECT_NEAR(saved->keyframes[*at].placement.center.x, target->x, 1e-9);
    EXPECT_NEAR(saved->keyframes[*at].placement.center.y, target->y, 1e-9);

    // The preview shows the camera at the new place, and the old place shows the screen.
    const Point there{content.minX() + inset, content.minY() + inset};
    EXPECT_TRUE(waitFor([&] { return near(pixel(there), kCameraColour, 12); })) << pixel(there).name().toStdString();
    EXPECT_TRUE(waitFor([&] { return near(pixel({400, 250}), kScreenColour, 12); }));
    EXPECT_EQ(m_builds.load(), 0) << "no rebuild";

    // The assistive action lands on the same spot, one step of its own.
    m_undo.undo();
    ASSERT_NEAR(stateAtPlayhead().center.x, 0.5, 1e-9);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_overlay);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Camera bubble"));
    EXPECT_EQ(accessible->role(), QAccessible::Grouping);
    EXPECT_EQ(accessible->text(QAccessible::Help), EditorBubbleOverlay::accessibleHelpText());
    const QStringList names = accessible->actionInterface()->actionNames();
    EXPECT_EQ(names, (QStringList{"Move to top-left corner", "Move to top-right corner", "Move to bottom-left corner",
                                  "Move to bottom-right corner", "Reset framing", "Reset camera layout"}));
    accessible->actionInterface()->doAction(QStringLiteral("Move to bottom-left corner"));
    EXPECT_EQ(m_undo.undoCount(), 1u);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Move Camera"));
    EXPECT_NEAR(stateAtPlayhead().center.x, target->x, 1e-9);
    EXPECT_NEAR(stateAtPlayhead().center.y, target->y, 1e-9);
}

TEST_F(EditorBubbleOverlayOnScreenTest, CornerDragsResize) {
    struct Case {
        const char* name;
        Point centre;           // normalised, y down
        Point pull;             // pointer movement from the corner, y up
        double expectedSide;    // points
        double expectedMidX;    // points, in the content
        double expectedMidY;
    };
    // 800 × 450 content from y 25: a 0.24 bubble is 108 points; the right-middle snap target's
    // centre is 72 points in from the right edge (54 + 4 % of 450).
    const Case cases[] = {
        {"free: grows by twice the pull about its centre", {0.5, 0.5}, {10, 4}, 128, 400, 250},
        {"against the right edge: grows by the pull, edge kept", {1 - 72.0 / 800, 0.5}, {10, 4}, 118, 800 - 18 - 59, 250},
        {"a long pull stops at 45 %", {0.5, 0.5}, {300, 300}, 0.45 * 450, 400, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(centredAt(c.centre.x, c.centre.y)));
        const Rect b = bubble();
        // Two points inside the square's top-right corner.
        const Point corner{b.maxX() - 2, b.maxY() - 2};
        drag(corner, {corner.x + c.pull.x, corner.y + c.pull.y}, 4);
        EXPECT_EQ(m_undo.undoCount(), 1u);
        EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Resize Camera"));
        const Rect now = bubble();
        EXPECT_NEAR(now.width(), c.expectedSide, 1e-6);
        EXPECT_NEAR(now.midX(), c.expectedMidX, 1e-6);
        EXPECT_NEAR(now.midY(), c.expectedMidY, 1e-6);
        TearDown();
        m_undo.removeAllActions();
    }
}

TEST_F(EditorBubbleOverlayOnScreenTest, DoubleClickFramesAndTheFramingGestures) {
    ASSERT_NO_FATAL_FAILURE(open(centredAt(0.5, 0.5)));
    const Rect b = bubble();
    const Point away{700, 150};
    const Point nearStill{b.minX() - std::round(0.4 * b.width()) + 3, b.midY()};
    const Point beyondStill{b.minX() - std::round(0.4 * b.width()) - 3, b.midY()};
    const QColor screenAway = pixel(away);
    const QColor screenBeyond = pixel(beyondStill);
    const QColor camera = pixel(bubbleCentre());
    moveTo(bubbleCentre());
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(waitFor([&] { return m_model->isFramingBubble() && !m_overlay->display().cameraFrame.isNull(); }));
    EXPECT_EQ(m_undo.undoCount(), 0u);
    moveTo({b.maxX() + 200, b.midY() + 100});
    settleFor(200);

    // Outside the bubble and beyond the still: the picture darkened to 55 %.
    EXPECT_TRUE(waitFor([&] { return near(pixel(away), scaled(screenAway, 0.55), 2); }))
        << pixel(away).name().toStdString() << " from " << screenAway.name().toStdString();
    EXPECT_TRUE(near(pixel(beyondStill), scaled(screenBeyond, 0.55), 2)) << pixel(beyondStill).name().toStdString();
    // The still reaches round(0.4 × side) beyond the bubble's sides, dimmed too (the camera's
    // picture from the still, so a little leeway against the composited one).
    EXPECT_TRUE(near(pixel(nearStill), scaled(camera, 0.55), 6)) << pixel(nearStill).name().toStdString();
    EXPECT_TRUE(near(pixel({2 * b.midX() - nearStill.x, b.midY()}), scaled(camera, 0.55), 6));
    // The bubble itself stays undimmed, and the bar lies below it.
    EXPECT_TRUE(near(pixel(bubbleCentre()), camera, 2));
    BubbleFramingBar* bar = m_overlay->framingBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_GT(bar->geometry().top(), m_overlay->toWidget({b.midX(), b.minY()}).y());

    // Ctrl+wheel: 1.1 per notch, one step each.
    moveTo(bubbleCentre());
    for (int notch = 1; notch <= 2; ++notch) {
        xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
        ASSERT_TRUE(waitFor([&] { return m_undo.undoCount() == size_t(notch); }));
        EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Frame Camera"));
        EXPECT_NEAR(stateAtPlayhead().framing.zoom, std::pow(1.1, notch), 1e-9);
    }

    // A drag pans: the mirrored picture moves with the pointer, so the crop goes the other way.
    const BubbleFraming before = stateAtPlayhead().framing;
    drag(bubbleCentre(), {bubbleCentre().x + 20, bubbleCentre().y}, 4);
    EXPECT_EQ(m_undo.undoCount(), 3u);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Frame Camera"));
    const BubbleFraming panned = stateAtPlayhead().framing;
    const double perPoint = kCameraHeight / before.zoom / b.width();
    EXPECT_NEAR(panned.center.x - before.center.x, 20 * perPoint / kCameraWidth, 1e-9) << "mirrored: the crop moves right";
    EXPECT_NEAR(panned.center.y, before.center.y, 1e-9);

    // The bar's slider dragged by its handle: one step.
    QSlider* slider = bar->slider();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderHandle;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPointF from = slider->mapToGlobal(QPointF(handle.center()));
    drag(overlayPoint(from), overlayPoint(from + QPointF(30, 0)), 6);
    EXPECT_EQ(m_undo.undoCount(), 4u);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Frame Camera"));
    EXPECT_GT(stateAtPlayhead().framing.zoom, 1.22);

    // A pinch closed by -0.99 is a hundredth, which the clamp makes zoom 1.
    for (auto [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, -0.99},
                               std::pair{Qt::EndNativeGesture, 0.0}}) {
        const QPointF at = m_overlay->toWidget(bubbleCentre());
        QNativeGestureEvent pinch(type, QPointingDevice::primaryPointingDevice(), 2, at, at, m_overlay->mapToGlobal(at), value,
                                  QPointF());
        QCoreApplication::sendEvent(m_overlay, &pinch);
    }
    EXPECT_EQ(m_undo.undoCount(), 5u);
    EXPECT_NEAR(stateAtPlayhead().framing.zoom, 1, 1e-12);

    // A click outside the framing area leaves framing; the bubble stays selected.
    click(away);
    ASSERT_TRUE(waitFor([&] { return !m_model->isFramingBubble(); }));
    EXPECT_TRUE(m_model->isBubbleSelected());
    EXPECT_TRUE(waitFor([&] { return !bar->isVisible(); }));
    EXPECT_EQ(m_undo.undoCount(), 5u);
}

TEST_F(EditorBubbleOverlayOnScreenTest, ContextMenuFollowsTheStateAndResetsTheLayout) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_FALSE(std::filesystem::exists(m_folder.bubbleEditsURL()));
    auto menuItems = [&]() -> std::map<QString, QAction*> {
        click(bubbleCentre(), 3);
        std::map<QString, QAction*> items;
        waitFor([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) items[a->text()] = a;
        return items;
    };
    auto closeMenu = [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        settleFor(100);
    };

    std::map<QString, QAction*> items = menuItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(m_model->isBubbleSelected());
    EXPECT_TRUE(items["Frame Camera"]->isEnabled());
    EXPECT_FALSE(items["Reset Framing"]->isEnabled()) << "the framing is the default one";
    EXPECT_FALSE(items["Delete Keyframe"]->isEnabled());
    EXPECT_FALSE(items["Reset Camera Layout"]->isEnabled()) << "no edits";
    closeMenu();

    // A move makes edits; the reset takes them away as one step, and the file with them.
    const Rect content = m_overlay->contentRect();
    drag(bubbleCentre(), content.center(), 6);
    ASSERT_EQ(m_undo.undoCount(), 1u);
    ASSERT_TRUE(editsOnDisk());
    items = menuItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items["Reset Camera Layout"]->isEnabled());
    EXPECT_TRUE(items["Delete Keyframe"]->isEnabled()) << "the move keyed the bubble at the playhead";
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    clickAt(menu->mapToGlobal(menu->actionGeometry(items["Reset Camera Layout"]).center()));
    ASSERT_TRUE(waitFor([&] { return m_undo.undoCount() == 2u; }));
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Reset Camera Layout"));
    EXPECT_FALSE(editsOnDisk());
    EXPECT_FALSE(std::filesystem::exists(m_folder.bubbleEditsURL()));
}

}  // namespace
}  // namespace norvale
