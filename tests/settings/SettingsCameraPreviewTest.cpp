// The settings preview's states over a scripted session: only the newest start's outcome
// counts, a stop drops every late answer, a failure stops the session, and a restart keeps
// showing the running picture.

#include "platform/core/Continuation.h"
#include "settings/SettingsCameraPreview.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <deque>

using namespace norvale;
using Kind = SettingsCameraPreview::State::Kind;

namespace {

// Starts wait until the test answers them, in order.
class ScriptedCamera final : public CameraPreviewing {
public:
    // One start still waiting: the device it asked for and the handle through which the test
    // supplies its result.
    struct Pending {
        std::optional<std::string> deviceID;
        platform::Continuation<StartResult> answer;
    };
    QCoro::Task<StartResult> start(std::optional<std::string> deviceID) override {
        // The coroutine awaits its own copy, because a later start may make the vector move its
        // elements. The test resumes the copy in the vector, so the two must share one state.
        Pending pending{deviceID, platform::Continuation<StartResult>()};
        starts.push_back(pending);
        auto result = co_await pending.answer;
        // A wait that ends without a result is reported as a camera that did not start.
        co_return result ? *result : platform::unexpected(CameraCaptureError::didNotStart());
    }
    void stop() override { ++stops; }
    QCoro::Task<> released() override { co_return; }
    CameraPreviewFrames* frames() override { return nullptr; }

    // Takes the index of the start, so a test can answer out of order; at() throws if that start
    // was never made.
    void answer(size_t index, StartResult result) {
        starts.at(index).answer.resume(std::move(result));
        // The result may need several turns of the event loop to travel through the waiting
        // coroutines, so a few are run before the test looks at the state.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::vector<Pending> starts;
    int stops = 0;
};

struct PreviewFixture {
    PreviewFixture() {
        auto scripted = std::make_unique<ScriptedCamera>();
        // Taken before the move, which leaves the unique_ptr empty. The preview then owns the
        // camera, so this pointer is good only as long as the preview lives.
        camera = scripted.get();
        preview = std::make_unique<SettingsCameraPreview>(std::move(scripted));
        preview->showSystemEffects = [this] { ++effectsShown; };
        QObject::connect(preview.get(), &SettingsCameraPreview::stateChanged, [this] { ++changes; });
    }
    ScriptedCamera* camera = nullptr;
    std::unique_ptr<SettingsCameraPreview> preview;
    int effectsShown = 0;
    int changes = 0;
};

}  // namespace

TEST(SettingsCameraPreviewTest, OnlyTheNewestStartsOutcomeCounts) {
    PreviewFixture f;
    f.preview->start(std::string("a"), true);
    EXPECT_EQ(f.preview->state().kind, Kind::starting);
    f.preview->start(std::string("b"), true);
    ASSERT_EQ(f.camera->starts.size(), 2u);
    // The newer start, index 1, is answered first, which makes the answer to index 0 a late one.
    f.camera->answer(1, QSize(640, 480));
    EXPECT_EQ(f.preview->state(), SettingsCameraPreview::State::on(QSize(640, 480)));
    EXPECT_EQ(f.effectsShown, 1);
    f.camera->answer(0, platform::unexpected(CameraCaptureError::noCamera()));
    EXPECT_EQ(f.preview->state(), SettingsCameraPreview::State::on(QSize(640, 480))) << "a late failure is dropped";
    // Stopping the camera for the outdated failure would cut off the picture that the second start
    // is already showing.
    EXPECT_EQ(f.camera->stops, 0);
    EXPECT_EQ(f.effectsShown, 1);
}

TEST(SettingsCameraPreviewTest, ARestartKeepsShowingUntilItsAnswer) {
    PreviewFixture f;
    f.preview->start(std::nullopt, false);
    f.camera->answer(0, QSize(1280, 720));
    // Taken once the first picture is on, so that any signal sent by the restart alone would show.
    const int changes = f.changes;
    f.preview->start(std::string("other"), false);
    EXPECT_EQ(f.preview->state(), SettingsCameraPreview::State::on(QSize(1280, 720)));
    EXPECT_EQ(f.changes, changes) << "no change while restarting";
    f.camera->answer(1, platform::unexpected(CameraCaptureError::cameraUnavailable(QStringLiteral("Desk Cam"))));
    EXPECT_EQ(f.preview->state().kind, Kind::failed);
    EXPECT_EQ(f.preview->state().failure, QStringLiteral("Desk Cam can’t be used right now. Another app may be using it."));
    EXPECT_EQ(f.camera->stops, 1) << "nothing left half open";
    // Both starts passed false, so a successful picture must not open the system effects either.
    EXPECT_EQ(f.effectsShown, 0);
}

TEST(SettingsCameraPreviewTest, AStopDropsLateAnswersAndLeavesAnIdleSessionAlone) {
    PreviewFixture f;
    // Nothing has been started, so the stop must neither reach the camera nor signal a change.
    f.preview->stop();
    EXPECT_EQ(f.camera->stops, 0);
    EXPECT_EQ(f.changes, 0);
    f.preview->start(std::nullopt, true);
    f.preview->stop();
    EXPECT_EQ(f.preview->state().kind, Kind::off);
    EXPECT_EQ(f.camera->stops, 1);
    // A success that arrives after the stop must not turn the preview on again, nor show the
    // effects that this start asked for.
    f.camera->answer(0, QSize(640, 480));
    EXPECT_EQ(f.preview->state().kind, Kind::off);
    EXPECT_EQ(f.effectsShown, 0);
    f.preview->start(std::nullopt, false);
    f.preview->stop();
    // Index 1, because answered starts stay in the list.
    f.camera->answer(1, platform::unexpected(CameraCaptureError::didNotStart()));
    EXPECT_EQ(f.preview->state().kind, Kind::off) << "a failure after the stop changes nothing";
    // One stop for each of the two starts; the late failure must not add a third.
    EXPECT_EQ(f.camera->stops, 2);
}
