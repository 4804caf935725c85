// test-resources: x11-desktop pulse-sink
// The control bar's microphone meter on the test display, fed by the live microphone on the
// test server's sine source: a steady tone shows as a steady, non-empty level in every
// screenshot, however the source delivers its sound.

#include "audio/AudioCapture.h"
#include "capture/SourceCatalog.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarWindow.h"
#include "hud/ControlBarView.h"
#include "hud/MicMeterView.h"
#include "hud/MicStatusView.h"
#include "hud/support/RecordingBar.h"
#include "picker/PickerModel.h"
#include "platform/core/HostClock.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/x11/X11ShareableContent.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"
#include "support/XcbPlatform.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace norvale;
using namespace norvale::testing;

namespace {

const QRgb kMeterGreen = qRgb(52, 199, 89);

void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

// How many pixels of the meter's track, from its left end, show the level's green.
int filledPixels(const MicMeterView& meter) {
    const QRectF track = meter.trackRect();
    const QPoint origin = meter.mapToGlobal(QPoint(0, 0));
    const int row = origin.y() + static_cast<int>(track.center().y());
    const int left = origin.x() + static_cast<int>(track.left()) + 1;
    const QImage shot = grabScreen(left, row, static_cast<int>(track.width()) - 2, 1);
    int filled = 0;
    while (filled < shot.width() && near(shot.pixel(filled, 0), kMeterGreen, 30)) ++filled;
    return filled;
}

}  // namespace

TEST(MicrophoneMeterTest, ASteadyToneShowsASteadyNonEmptyLevelInTheBar) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    if (!std::getenv("PULSE_SERVER")) NORVALE_MISSING_SERVICE() << "needs the test sound server";
    auto microphone = AudioCapture::create();
    AudioCaptureConfiguration configuration;
    configuration.deviceID = QStringLiteral("sine_input");
    ASSERT_TRUE(microphone->start(configuration));

    platform::X11ShareableContent content;
    const auto displays = SourceCatalog::currentDisplays(content);
    ASSERT_FALSE(displays.empty());
    auto recording = std::make_unique<RecordingBar>(displays.front());
    ControlBarController* controller = &recording->bar;
    recording->model.setLevels(microphone);

    const MicMeterView& meter = *controller->view()->micStatus()->meter();
    // The bar up with its meter, and the tone's level on it once.
    ASSERT_TRUE(pumpUntil([&] { return meter.isVisible() && !controller->glide().isRunning() && filledPixels(meter) > 0; }))
        << "the meter never showed the tone";
    std::vector<int> filled;
    for (int shot = 0; shot < 6; ++shot) {
        pumpFor(400);
        filled.push_back(filledPixels(meter));
    }
    std::string shots;
    for (int f : filled) shots += std::to_string(f) + " ";
    std::printf("[ figures ] meter fill in six shots 0.4 s apart: %s(of %d pixels)\n", shots.c_str(),
                static_cast<int>(meter.trackRect().width()) - 2);
    const auto [least, most] = std::minmax_element(filled.begin(), filled.end());
    EXPECT_GT(*least, 0) << "an empty meter in a shot: " << shots;
    EXPECT_LE(*most - *least, 3) << "the level of a steady tone moved: " << shots;

    recording.reset();
    microphone->stop();
}
