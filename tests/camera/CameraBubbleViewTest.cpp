// test-resources: x11-desktop
// The camera bubble on the test's X server and window manager: a camera of colour bars drawn
// mirrored in the rounded square with the desktop at its corners, the hover tick and the
// contrast border, drags that snap and resize with the take recording bubble.jsonl, framing mode
// opened by a double click and ended by Escape or a click on another client, and a followed
// window carrying the bubble. Driven with xdotool, checked in screenshots.

#include "camera/BubbleFramingBarPanel.h"
#include "camera/BubbleScreenSpace.h"
#include "camera/CameraBubbleController.h"
#include "camera/CameraBubblePanel.h"
#include "camera/CameraCapture.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/support/XcbTree.h"
#include "recording/support/TakeFixture.h"
#include "session/BubbleTrackRecord.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

using namespace norvale;
using namespace norvale::testing;
using platform::Point;
using platform::Rect;
using Anchor = BubbleGeometry::Anchor;

namespace {

const QRgb kDesktop = qRgb(0x80, 0x80, 0x00);

bool isBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100 && qGreen(c) < 100; }
bool isYellow(QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) < 100; }
bool isWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

void xdotool(const QStringList& args) { runProgram("xdotool", args); }
QString n(double v) { return QString::number(int(std::lround(v))); }

// Runs the GUI thread for a moment so the window manager and the server catch up.
void settleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class CameraBubbleViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        ASSERT_FALSE(platform::FloatingPanel::compositingManagerRunning()) << "the checks below expect a shape mask";
        // A desktop of one colour under the whole area, so the bubble's corners have something to show.
        desktop = std::make_unique<X11TestWindow>("bubble-desktop", "#808000", 100, 100, 1300, 900);
        platform::CameraNode node = fakeNode("usb-Bars-video-index0", "Bars");
        std::erase_if(node.formats, [](const platform::CameraNodeFormat& f) { return f.width != 640; });
        backend->setNodes({node});
        camera = std::make_unique<CameraCapture>(backend, restarts, center);
        ASSERT_TRUE(await(camera->start(std::string("usb-Bars-video-index0"), false)));

        RecordingOptions options;
        options.frameRate = 30;
        take = std::make_unique<TakeFixture>(TakeFixture::Setup{.options = options});
        ASSERT_TRUE(await(take->session->prepare()));
        take->at(1000);
        ASSERT_TRUE(take->session->start());

        prefs.set(true, false);   // every change at once: the screenshots need no waiting for fades
        CameraBubbleController::Dependencies deps{*camera, settings, take->scheduler, prefs,
                                                  [] { return std::make_unique<platform::QtFrameTicker>(); }};
        controller = std::make_unique<CameraBubbleController>(std::move(deps));
        controller->onChange = [this](const BubbleSnapshot& s) { take->session->recordBubble(s); };
        controller->setContentRect(area);
        controller->show(false);
        ASSERT_TRUE(pumpUntil([&] { return controller->panel().isVisible() && camera->preview().lastShown().width() == 640; }));
        waitForPicture();
    }
    void TearDown() override {
        controller.reset();
        if (camera) camera->stop();
        if (take && take->session) static_cast<void>(await(take->session->stop(StopReason::user(), false)));
    }

    // The bubble square in root coordinates.
    QRectF square() const {
        const QRectF local = controller->panel().bubbleView().bubbleSquare();
        return local.translated(controller->panel().geometry().topLeft());
    }
    QImage shot() const {
        const QRect r = square().toAlignedRect().adjusted(-20, -20, 20, 20);
        return grabScreen(r.x(), r.y(), r.width(), r.height());
    }
    // A pixel of the screen at a point of the bubble square given in fractions of its side.
    QRgb at(double fx, double fy) const {
        const QRectF s = square();
        const QPoint p(int(std::floor(s.left() + fx * s.width())), int(std::floor(s.top() + fy * s.height())));
        return grabScreen(p.x(), p.y(), 1, 1).pixel(0, 0);
    }
    QRgb atPixel(QPointF root) const { return grabScreen(int(std::floor(root.x())), int(std::floor(root.y())), 1, 1).pixel(0, 0); }
    void waitForPicture() {
        ASSERT_TRUE(pumpUntil([&] { return isBlue(at(0.1, 0.5)); })) << "the picture shows";
    }
    void moveTo(QPointF root) { xdotool({"mousemove", "--sync", n(root.x()), n(root.y())}); }
    // Waits until the controller has seen what xdotool did (or a short while passed).
    template <class Pred>
    void pumpBriefly(Pred done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::vector<BubbleKeyframe> keyframes() {
        static_cast<void>(await(take->session->stop(StopReason::user(), false)));
        std::vector<BubbleKeyframe> out;
        std::ifstream in(take->folder.bubbleTrackURL());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const auto record = BubbleTrackRecord::fromJson(platform::Json::parse(line));
            if (record && record->keyframeIf()) out.push_back(*record->keyframeIf());
        }
        return out;
    }

    // Root (200, 200, 1000, 700) in screen coordinates: the bubble's side is 0.24 × 700 = 168.
    const Rect area = BubbleScreenSpace::toModel(QRectF(200, 200, 1000, 700));
    std::unique_ptr<X11TestWindow> desktop;
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    platform::ManualScheduler restarts;
    platform::NotificationCenter center;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::FakeAccessibilityPrefs prefs;
    std::unique_ptr<CameraCapture> camera;
    std::unique_ptr<TakeFixture> take;
    std::unique_ptr<CameraBubbleController> controller;
};

TEST_F(CameraBubbleViewTest, ShowsTheCameraMirroredInTheRoundedSquareWithTheDesktopAtItsCorners) {
    EXPECT_NEAR(square().width(), 168, 1);
    struct Probe {
        const char* name;
        double fx, fy;
        bool (*check)(QRgb);
    };
    // 640 × 480 bars: the square crop holds the six middle bars; mirrored, blue comes first.
    const Probe probes[] = {
        {"the left of the bubble shows the blue bar (mirrored)", 0.08, 0.5, isBlue},
        {"the right of the bubble shows the yellow bar (mirrored)", 0.92, 0.5, isYellow},
        {"the top-left corner shows the desktop", 0.01, 0.01, [](QRgb c) { return near(c, kDesktop, 30); }},
        {"the bottom-right corner shows the desktop", 0.99, 0.99, [](QRgb c) { return near(c, kDesktop, 30); }},
        {"beside the bubble, on the shadow's margin, the desktop shows", -0.03, 0.5, [](QRgb c) { return near(c, kDesktop, 30); }},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        const QRgb c = at(p.fx, p.fy);
        EXPECT_TRUE(p.check(c)) << std::hex << c;
    }
}

TEST_F(CameraBubbleViewTest, HoveringACornerShowsItsTickAndIncreasedContrastAddsTheBorder) {
    const CameraBubbleView& view = controller->panel().bubbleView();
    const double inset = BubbleGeometry::cornerInset(168, 0.22);
    // The tick's stroke crosses the corner's diagonal just inside the outline.
    const QPointF tick = square().topLeft() + QPointF(inset + 1.5, inset + 1.5);
    moveTo(square().center() + QPointF(0, 300));
    ASSERT_TRUE(pumpUntil([&] { return !isWhite(atPixel(tick)); }));
    moveTo(square().topLeft() + QPointF(inset + 6, inset + 6));
    ASSERT_TRUE(pumpUntil([&] { return view.shownTicks() && view.shownTicks()->isShown; }));
    EXPECT_EQ(view.shownTicks()->highlighted, Anchor::topLeft);
    EXPECT_TRUE(pumpUntil([&] { return isWhite(atPixel(tick)); })) << "the top-left tick shows";

    const QPointF leftEdge = square().topLeft() + QPointF(0.5, square().height() / 2);
    EXPECT_TRUE(isBlue(atPixel(leftEdge))) << "no border without Increase Contrast";
    prefs.set(true, true);
    EXPECT_TRUE(pumpUntil([&] { return isWhite(atPixel(leftEdge)); })) << "the white border shows with Increase Contrast";
}

TEST_F(CameraBubbleViewTest, ADragSnapsToACornerAndTheTakeRecordsItThrottled) {
    // Start in the middle of the area.
    BubbleStyle s = controller->style();
    s.center = {0.5, 0.5};
    controller->setStyle(s);
    pumpUntil([&] { return controller->panel().geometry().center().x() > 600; });
    take->at(1001);
    take->scheduler.runDue();

    const QPointF start = square().center();
    moveTo(start);
    xdotool({"mousedown", "1"});
    // Towards the bottom-right target: 4 % of 700 (28) plus half the side from the area's corner.
    const QPointF target(1200 - 28 - 84, 900 - 28 - 84);
    const int steps = 24;
    double t = 1001;
    for (int i = 1; i <= steps; ++i) {
        const QPointF p = start + (target - start + QPointF(4, -3)) * (double(i) / steps);
        const Rect before = controller->bubbleRect();
        moveTo(p);
        pumpBriefly([&] { return !(controller->bubbleRect() == before); });
        t += 0.010;
        take->at(t);
        take->scheduler.runDue();
    }
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !controller->gesture(); }));
    const Rect bubble = BubbleScreenSpace::toModel(square());
    const Rect expected = BubbleScreenSpace::toModel(QRectF(target - QPointF(84, 84), QSizeF(168, 168)));
    EXPECT_NEAR(bubble.midX(), expected.midX(), 1);
    EXPECT_NEAR(bubble.midY(), expected.midY(), 1);

    // The keyframes of the drag, which began a second into the take.
    std::vector<BubbleKeyframe> frames = keyframes();
    std::erase_if(frames, [](const BubbleKeyframe& k) { return k.t < 1 - 1e-9; });
    ASSERT_GE(frames.size(), 4u);
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(frames[i].t - frames[i - 1].t, 1.0 / 30 - 1e-6) << "at most one keyframe per 1/30 s during the drag";
    }
    EXPECT_EQ(frames.back().center, controller->snapshot().center) << "the snapped centre comes last";
    EXPECT_LE(frames.size(), size_t(steps * 0.010 * 30) + 3);
}

TEST_F(CameraBubbleViewTest, ACornerDragGrowsAFreeBubbleTwiceAsFastAndKeepsAParkedEdge) {
    struct Case {
        const char* name;
        Point centre;   // normalised in the area
        double dragX;
        double side;
        bool keepsLeftEdge;
    };
    // Side 168; the area's shorter side is 700: limits 84 and 315.
    const Case cases[] = {
        {"a free bubble grows by twice the pull", {0.5, 0.5}, 20, 208, false},
        {"a bubble parked at the left edge grows by the pull", {84.0 / 1000, 0.5}, 20, 188, true},
        {"never above 45 %", {0.5, 0.5}, 400, 315, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BubbleStyle s = controller->style();
        s.size = 0.24;
        s.center = c.centre;
        controller->setStyle(s);
        settleFor(100);
        const QRectF before = square();
        const QPointF grab = before.topRight() + QPointF(-BubbleGeometry::cornerInset(168, 0.22) - 3,
                                                         BubbleGeometry::cornerInset(168, 0.22) + 3);
        moveTo(grab);
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 4; ++i) {
            moveTo(grab + QPointF(c.dragX * i / 4, 0));
            settleFor(30);
        }
        xdotool({"mouseup", "1"});
        ASSERT_TRUE(pumpUntil([&] { return !controller->gesture(); }));
        EXPECT_NEAR(controller->bubbleSide(), c.side, 1.5);
        if (c.keepsLeftEdge) EXPECT_NEAR(square().left(), before.left(), 1.5);
        else EXPECT_NEAR(square().center().x(), before.center().x(), 1.5);
    }
}

TEST_F(CameraBubbleViewTest, ADoubleClickFramesTheCameraUntilEscapeOrAClickOnAnotherClient) {
    const QPointF centre = square().center();
    moveTo(centre);
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(pumpUntil([&] { return controller->isFramingPicture() && controller->framingBarPanel().isVisible(); }));
    settleFor(200);
    // 640 × 480 at zoom 1: the picture reaches a sixth of the side beyond the bubble on both sides,
    // dimmed; mirrored, the white bar lies right of the bubble.
    const QRgb right = at(1.08, 0.5);
    EXPECT_TRUE(near(right, qRgb(118, 118, 118), 30)) << "the dimmed picture right of the bubble: " << std::hex << right;
    const QRect bar = controller->framingBarPanel().geometry();
    EXPECT_GE(bar.top(), square().bottom()) << "the framing bar lies below the bubble";

    // Ctrl and a wheel notch zoom by 1.1 about the pointer (the middle: the centre stays).
    xdotool({"keydown", "ctrl"});
    xdotool({"click", "4"});
    xdotool({"keyup", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return controller->appearance().framing.zoom > 1.05; }));
    EXPECT_NEAR(controller->appearance().framing.zoom, 1.1, 1e-6);
    EXPECT_NEAR(controller->appearance().framing.center.x, 0.5, 1e-6);

    // A touchpad's precise delta, and a pinch, as Qt delivers them.
    CameraBubbleView& view = controller->panel().bubbleView();
    const QPointF local = view.mapFromGlobal(centre);
    QWheelEvent precise(local, centre, QPoint(0, 100), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &precise);
    EXPECT_NEAR(controller->appearance().framing.zoom, 1.1 * std::exp(0.6), 1e-6);
    controller->resetFraming();
    auto pinch = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, local, centre, centre, value, QPointF());
        QApplication::sendEvent(&view, &e);
    };
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 0.5);
    EXPECT_TRUE(controller->gesture() && controller->gesture()->isFraming());
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_NEAR(controller->appearance().framing.zoom, 1.5, 1e-6);
    EXPECT_FALSE(controller->gesture());

    // Escape typed into the bar ends framing and gives the keyboard back.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &controller->framingBarPanel(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !controller->isFramingPicture(); }));
    EXPECT_FALSE(controller->framingBarPanel().isVisible());

    // Again, then a click on the bar's padding keeps it and a click on another client ends it.
    moveTo(centre);
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(pumpUntil([&] { return controller->isFramingPicture() && controller->framingBarPanel().isVisible(); }));
    const QRect barNow = controller->framingBarPanel().geometry();
    moveTo(QPointF(barNow.left() + 6, barNow.center().y()));
    xdotool({"click", "1"});
    settleFor(300);
    EXPECT_TRUE(controller->isFramingPicture()) << "a click on the bar keeps framing";
    moveTo(QPointF(150, 150));   // the desktop window, another client
    xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return !controller->isFramingPicture(); })) << "a click on another client ends framing";
}

TEST_F(CameraBubbleViewTest, AFollowedWindowCarriesTheBubbleAndPullsItInsideWhenItShrinks) {
    X11TestWindow followed("bubble-followed", "#404040", 300, 250, 800, 600);
    std::vector<Rect> reported;
    controller->onCaptureRectChange = [&](const Rect& r) { reported.push_back(r); };
    controller->follow(followed.id());
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 1; }));
    settleFor(300);
    const QRectF before = square();
    followed.move(350, 250);
    ASSERT_TRUE(pumpUntil([&] { return reported.size() >= 2; }));
    settleFor(300);
    EXPECT_EQ(reported.size(), 2u) << "the new frame is reported once";
    EXPECT_NEAR(square().left() - before.left(), 50, 1);
    EXPECT_NEAR(square().top(), before.top(), 1);

    xdotool({"windowsize", "--sync", QString::number(followed.id()), "300", "200"});
    ASSERT_TRUE(pumpUntil([&] { return reported.size() >= 3; }));
    settleFor(300);
    const QRectF window = BubbleScreenSpace::toQt(reported.back());
    EXPECT_TRUE(window.contains(square())) << "the bubble is pulled inside the smaller window";
    controller->follow(std::nullopt);
}

}  // namespace
