// The live camera over the frame backend: starting on the chosen or the system's camera, the
// format it streams, frames reaching a take unmirrored while previews are mirrored, runtime
// errors restarted at most once per 10 s on the manual scheduler, disconnections, refused
// access, and stop leaving no node open and no buffer mapped.

#include "camera/CameraCapture.h"
#include "camera/CameraPreviewSession.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "support/CameraTestSupport.h"
#include "platform/camera/support/FakeCameraBackend.h"

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;
using Code = platform::CameraDeviceError::Code;
using Kind = CameraCaptureEvent::Kind;

namespace {

// Luma of the picture's left-most bar: white in the camera's own view, black when mirrored.
int leftBarLuma(const platform::PixelBuffer& p) { return p.planeData(0)[(p.height() / 2) * p.bytesPerRow(0) + p.width() / 32]; }

// The tests share one capture on a fake backend with two nodes. Restart timing reads a scheduler
// that moves only when a test advances it, and the log and the events are collected from
// construction on, so a test can count what happened since its start.
class CameraCaptureTest : public ::testing::Test {
protected:
    CameraCaptureTest() {
        // This runs after the member initialisers, so the capture already exists when the nodes
        // arrive. Front Camera comes first in the list and is the one the tests expect when no id
        // is given.
        backend->setNodes({fakeNode("usb-Front_Camera-video-index0", "Front Camera", 0), fakeNode("usb-Desk_Camera-video-index0", "Desk Camera", 2)});
    }
    // Without this reset, members would go in reverse order and the event collector, declared
    // last, would be destroyed before the capture it listens to.
    ~CameraCaptureTest() override { capture.reset(); }

    CameraCapturing::StartResult start(std::optional<std::string> id = std::nullopt) { return runToEnd(capture->start(std::move(id), false)); }
    // The tests read the backend's counts straight after this without pumping, so the drain has to
    // let the stop finish first.
    void stopAndSettle() {
        capture->stop();
        capture->drain();
    }
    // Waits until the take's sink has `n` more frames than now.
    void waitForFrames(CollectingSink& sink, int n = 3) {
        // The target counts from the present number, so frames that came earlier don't satisfy the
        // wait: with 5 collected and n = 3 it waits for 8.
        const int target = sink.count() + n;
        ASSERT_TRUE(pumpUntil([&] { return sink.count() >= target; }));
    }

    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    platform::ManualScheduler scheduler;
    platform::NotificationCenter center;
    platform::LogCapture logs;
    // Members are built in declaration order, so the backend, scheduler and notification center
    // must stay above the capture, and the event collector below it.
    std::unique_ptr<CameraCapture> capture = std::make_unique<CameraCapture>(backend, scheduler, center);
    EventCollector events{capture->events()};
};

}  // namespace

TEST_F(CameraCaptureTest, SystemChoiceStreamsBarsToATakeUnmirroredAndToPreviewsMirrored) {
    auto sink = std::make_shared<CollectingSink>();
    capture->setSink(sink);
    std::vector<platform::PixelBuffer> previews;
    // The observer writes into a local vector while the capture outlives the test body, hence the
    // observer is cleared on the last line.
    capture->preview().setObserver([&](const platform::PixelBuffer& p) { previews.push_back(p); });

    ASSERT_TRUE(start());
    EXPECT_EQ(backend->streamingFormat("usb-Front_Camera-video-index0"),
              (platform::CameraNodeFormat{platform::kPixelFormatMJPEG, 1280, 720, {{30, 30}, {15, 15}}}));
    EXPECT_EQ(capture->activeDimensions(), (RecordingCamera::Dimensions{1280, 720}));
    EXPECT_EQ(capture->manualDeviceID(), std::nullopt);
    // Three more frames guarantee that last() has a frame to return.
    waitForFrames(*sink);
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }));

    const platform::SampleBuffer frame = sink->last();
    EXPECT_EQ(frame.pixelBuffer().format(), platform::PixelFormat::nv12);
    EXPECT_EQ(frame.pixelBuffer().width(), 1280);
    EXPECT_GT(frame.presentationTime().nanoseconds(), 0);
    // The sample lies at x = 1280 / 32 = 40 in the middle row, well inside the first bar. The same
    // probe reads above 200 in the take's frame and below 40 in the preview, which shows that
    // mirroring touches the previews alone.
    EXPECT_GT(leftBarLuma(frame.pixelBuffer()), 200);     // white on the left
    EXPECT_LT(leftBarLuma(previews.back()), 40);          // black on the left: mirrored
    capture->setPreviewMirrored(false);
    const size_t shown = previews.size();
    // Waits for at least two further pictures, 7 if 5 were shown, because the first may still have
    // been mirrored before the switch.
    ASSERT_TRUE(pumpUntil([&] { return previews.size() > shown + 1; }));
    EXPECT_GT(leftBarLuma(previews.back()), 200);

    ASSERT_TRUE(pumpUntil([&] { return events.count(Kind::deviceChanged) == 1; }));
    EXPECT_EQ(events.events().front(), CameraCaptureEvent::deviceChanged(CameraDevice{"usb-Front_Camera-video-index0", "Front Camera", false}));
    EXPECT_TRUE(logs.contains("Camera format 1280×720"));
    EXPECT_TRUE(logs.contains("Camera clock is the host clock: 1"));
    capture->preview().setObserver(nullptr);
}

TEST_F(CameraCaptureTest, ChosenCameraOrTheSystemsChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        std::string streams;
        std::optional<std::string> manual;
        bool logsFallback;
    };
    // A missing choice falls back to the first node and leaves no manual id behind, so it ends
    // like no choice at all, apart from the logged message.
    const Case cases[] = {
        {"connected choice", "usb-Desk_Camera-video-index0", "usb-Desk_Camera-video-index0", "usb-Desk_Camera-video-index0", false},
        {"missing choice", "usb-Gone-video-index0", "usb-Front_Camera-video-index0", std::nullopt, true},
        {"no choice", std::nullopt, "usb-Front_Camera-video-index0", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases; without clearing, the fallback message of the second
        // case would make the third one fail.
        logs.clear();
        ASSERT_TRUE(start(c.chosen));
        EXPECT_TRUE(backend->streamingFormat(c.streams).has_value());
        EXPECT_EQ(capture->manualDeviceID(), c.manual);
        EXPECT_EQ(logs.contains("The chosen camera isn’t connected; using the system’s choice"), c.logsFallback);
        // Each case must begin with a stopped camera, as the same capture is started again with
        // another id.
        stopAndSettle();
    }
}

TEST_F(CameraCaptureTest, StopClosesTheNodeAndTheNextStartOpensItAgain) {
    ASSERT_TRUE(start());
    EXPECT_EQ(backend->counts().openStreams, 1);
    EXPECT_GT(backend->counts().mappedBuffers, 0);
    stopAndSettle();
    EXPECT_EQ(backend->counts().openStreams, 0);
    EXPECT_EQ(backend->counts().mappedBuffers, 0);
    EXPECT_FALSE(capture->isStreaming());
    EXPECT_TRUE(logs.contains("Camera stopped"));

    ASSERT_TRUE(start());
    // opens adds up over the backend's life while openStreams tells how many are open now, so
    // start, stop, start gives 2 opens.
    EXPECT_EQ(backend->counts().opens, 2);
    EXPECT_TRUE(capture->isStreaming());
}

TEST_F(CameraCaptureTest, StartFailures) {
    struct Case {
        const char* name;
        // Applied to a backend of the case's own, after its nodes are set and before the camera is
        // built, so refusals don't leak into the next case.
        std::function<void(FakeCameraBackend&)> arrange;
        CameraCaptureError error;
    };
    const Case cases[] = {
        {"every node refused", [](FakeCameraBackend& b) { b.deny("usb-Front_Camera-video-index0"); b.deny("usb-Desk_Camera-video-index0"); },
         CameraCaptureError::notAuthorized()},
        {"no node", [](FakeCameraBackend& b) { b.setNodes({}); }, CameraCaptureError::noCamera()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<FakeCameraBackend>();
        local->setNodes({fakeNode("usb-Front_Camera-video-index0", "Front Camera", 0), fakeNode("usb-Desk_Camera-video-index0", "Desk Camera", 2)});
        c.arrange(*local);
        CameraCapture camera(local, scheduler, center);
        auto result = runToEnd(camera.start(std::nullopt, false));
        // Has to stop the test on success, because error() is read next.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(local->counts().openStreams, 0);
        EXPECT_FALSE(camera.isStreaming());
    }
}

TEST_F(CameraCaptureTest, ANodeStreamingToTheLiveCameraIsUnavailableToThePreview) {
    ASSERT_TRUE(start());
    // The preview shares the live capture's backend, so both compete for the same node.
    CameraPreviewSession preview(backend);
    auto result = runToEnd(preview.start(std::string("usb-Front_Camera-video-index0")));
    ASSERT_FALSE(result);
    // The error carries the camera's display name, not the id that was asked for.
    EXPECT_EQ(result.error(), CameraCaptureError::cameraUnavailable("Front Camera"));
    EXPECT_EQ(backend->counts().openStreams, 1);   // the preview let its attempt go

    // Another camera previews while the live one streams.
    auto other = runToEnd(preview.start(std::string("usb-Desk_Camera-video-index0")));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, QSize(1280, 720));
    std::vector<platform::PixelBuffer> shown;
    preview.frames().setObserver([&](const platform::PixelBuffer& p) { shown.push_back(p); });
    ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }));
    EXPECT_GT(leftBarLuma(shown.back()), 200);   // the settings preview is not mirrored
    // The vector is declared after the preview and destroyed before it, so the observer must be
    // removed while both exist.
    preview.frames().setObserver(nullptr);
    preview.stop();
    preview.drain();
    // The one stream left is the live camera's; stopping the preview doesn't touch it.
    EXPECT_EQ(backend->counts().openStreams, 1);
    EXPECT_TRUE(logs.contains("Settings camera preview stopped"));
}

TEST_F(CameraCaptureTest, RuntimeErrorsRestartAtMostOncePerTenSeconds) {
    struct Case {
        const char* name;
        double gapSeconds;
        int restarts;
        bool fails;
    };
    // Both cases restart after the first error. At 9 s the second error falls inside the
    // ten-second limit, so the count stays at 1 and the capture fails; at 11 s it falls outside
    // and a second restart follows.
    const Case cases[] = {
        {"second error 9 s later gives up", 9, 1, true},
        {"second error 11 s later restarts again", 11, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<FakeCameraBackend>();
        local->setNodes({fakeNode("cam", "Camera", 0)});
        auto camera = std::make_unique<CameraCapture>(local, scheduler, center);
        EventCollector collected(camera->events());
        logs.clear();
        ASSERT_TRUE(runToEnd(camera->start(std::nullopt, false)));
        const int servedBefore = local->framesServed("cam");
        // A newly served frame proves the stream is running before the error is injected.
        ASSERT_TRUE(pumpUntil([&] { return local->framesServed("cam") > servedBefore; }));

        local->failNextDequeue("cam", Code::io);
        // The second error may only be set once the first restart is through, or both would hit
        // the same stream.
        ASSERT_TRUE(pumpUntil([&] { return logs.count("Camera session restarted") == 1; }));
        // Manual time: the gap passes at once, without real waiting.
        scheduler.advanceSeconds(c.gapSeconds);
        local->failNextDequeue("cam", Code::io);
        // Both errors are logged whether or not a restart follows, so this wait suits both cases;
        // the drain after it lets the restart decision finish before the counts are read.
        ASSERT_TRUE(pumpUntil([&] { return logs.countContaining("Camera session error 5: ") == 2; }));
        camera->drain();
        EXPECT_EQ(logs.count("Camera session restarted"), c.restarts);
        EXPECT_EQ(logs.contains("The camera couldn’t be restarted"), c.fails);
        EXPECT_EQ(camera->isStreaming(), !c.fails);
        if (c.fails) {
            ASSERT_TRUE(pumpUntil([&] { return collected.count(Kind::failed) == 1; }));
            EXPECT_EQ(collected.events().back(), CameraCaptureEvent::failed("Input/output error"));
            EXPECT_EQ(local->counts().openStreams, 0);
        }
        // Every restart announces the camera again.
        ASSERT_TRUE(pumpUntil([&] { return collected.count(Kind::deviceChanged) == 1 + c.restarts; }));
        camera.reset();
    }
}

TEST_F(CameraCaptureTest, DisconnectionIsNotRestarted) {
    backend->setNodes({fakeNode("cam", "Camera", 0)});
    ASSERT_TRUE(start());
    // The same injection as in the restart test, but with the disconnected code; the code alone
    // decides that no restart is tried.
    backend->failNextDequeue("cam", Code::disconnected);
    ASSERT_TRUE(pumpUntil([&] { return events.count(Kind::disconnected) == 1; }));
    capture->drain();
    EXPECT_TRUE(logs.contains("Camera disconnected: <private>"));
    EXPECT_FALSE(logs.contains("Camera session restarted"));
    // One open, the one from start(), shows that the node wasn't opened again.
    EXPECT_EQ(backend->counts().opens, 1);
    EXPECT_EQ(backend->counts().openStreams, 0);
}

TEST_F(CameraCaptureTest, UnpluggedCameraMovesToTheNextOne) {
    ASSERT_TRUE(start());
    backend->removeNode("usb-Front_Camera-video-index0");
    // The first deviceChanged comes from start(), the second from the move to Desk Camera. The
    // loss is still reported once as a disconnection.
    ASSERT_TRUE(pumpUntil([&] { return events.count(Kind::deviceChanged) == 2; }));
    EXPECT_EQ(events.count(Kind::disconnected), 1);
    EXPECT_EQ(events.events().back().device->id, QStringLiteral("usb-Desk_Camera-video-index0"));
    EXPECT_TRUE(capture->isStreaming());
    EXPECT_EQ(backend->counts().openStreams, 1);
}

TEST_F(CameraCaptureTest, ANewFirstNodeMovesTheSystemsChoiceExceptDuringATake) {
    backend->setNodes({fakeNode("desk", "Desk Camera", 2)});
    ASSERT_TRUE(start());
    auto sink = std::make_shared<CollectingSink>();
    // A set sink stands for a running take, and holds the capture on its camera even when the node
    // list changes.
    capture->setSink(sink);
    backend->setNodes({fakeNode("front", "Front Camera", 0), fakeNode("desk", "Desk Camera", 2)});
    center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    capture->drain();
    EXPECT_TRUE(backend->streamingFormat("desk").has_value());   // a take holds the camera

    capture->setSink(nullptr);
    // The same list is announced again with the sink gone; now the capture moves to the first node
    // and closes the old one.
    center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    capture->drain();
    EXPECT_TRUE(backend->streamingFormat("front").has_value());
    EXPECT_FALSE(backend->streamingFormat("desk").has_value());
    EXPECT_TRUE(logs.contains("The system-preferred camera changed"));
}
