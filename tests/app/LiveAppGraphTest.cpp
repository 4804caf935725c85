// test-resources: x11-desktop pulse-sink
// The application's objects as the program makes them, in this process on the test's desktop
// and sound server: the picker opened by the launch starts from what is on screen, a sound
// source loaded while it is open appears in the control bar's microphone menu, and unloading
// the chosen source during the take moves the take's microphone back to the system's choice,
// with the bar telling of the switch. With no microphone at all, one arriving while the picker
// is open shows live in its bar, and going again shows as the bar's warning.

#include "app/AppCoordinator.h"
#include "app/AppDelegate.h"
#include "app/LiveAppGraph.h"
#include "audio/support/PulseServer.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ControlBarView.h"
#include "hud/ControlBarWindow.h"
#include "hud/MicMeterView.h"
#include "hud/MicStatusView.h"
#include "hud/WarningChip.h"
#include "picker/PickerModel.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "platform/desktop/support/XcbTree.h"
#include "session/AppSettings.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/WindowDriver.h"
#include "support/XcbPlatform.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace norvale;
using namespace norvale::testing;
using State = AppCoordinator::State;

namespace {

bool listsMicrophone(const ControlBarModel& model, const QString& id) {
    const auto& list = model.microphones();
    return std::any_of(list.begin(), list.end(), [&](const AudioInputDevice& d) { return d.id == id; });
}

bool menuShows(const QMenu& menu, const QString& text) {
    const auto actions = menu.findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction* a) { return a->text() == text; });
}

bool warns(const ControlBarModel& model, RecorderWarning::Code code) {
    const auto& list = model.warnings();
    return std::any_of(list.begin(), list.end(), [&](const RecorderWarning& w) { return w.code == code; });
}

bool menuTicks(const QMenu& menu, const QString& text) {
    const auto actions = menu.findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction* a) { return a->text() == text && a->isChecked(); });
}

// Points the user's folders into `home`, before anything reads the user's settings, and readies
// the settings for takes there: onboarding done, no countdown, no camera, the microphone on
// without voice isolation, recordings kept in `recordings`.
AppSettings& settingsInHome(const std::filesystem::path& home, const std::filesystem::path& recordings) {
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    std::filesystem::create_directories(recordings);
    AppSettings& settings = AppSettings::shared();
    settings.setHasCompletedOnboarding(true);
    settings.setCountdownSeconds(0);
    settings.setCaptureFrameRate(30);
    settings.setCameraEnabled(false);
    settings.setVoiceIsolationEnabled(false);
    settings.setMicrophoneEnabled(true);
    const auto bookmark = platform::PathBookmark::makeData(recordings);
    EXPECT_TRUE(bookmark);
    if (bookmark) settings.setRecordingsFolderBookmark(*bookmark);
    return settings;
}

// The program's ways out, made harmless for a test.
AppDelegate::Platform quietDesktop() {
    AppDelegate::Platform desktop;
    desktop.exit = [] {};
    desktop.confirmQuitDuringExport = [] { return true; };
    desktop.drainWriters = [](std::chrono::milliseconds) { return true; };
    return desktop;
}

// How many pixels of the meter's track, from its left end, show the level's green.
int meterFill(const MicMeterView& meter) {
    static const QRgb kMeterGreen = qRgb(52, 199, 89);
    const QRectF track = meter.trackRect();
    const QPoint origin = meter.mapToGlobal(QPoint(0, 0));
    const QImage shot = norvale::testing::grabScreen(origin.x() + static_cast<int>(track.left()) + 1,
                                                     origin.y() + static_cast<int>(track.center().y()), static_cast<int>(track.width()) - 2, 1);
    int filled = 0;
    while (filled < shot.width() && norvale::testing::near(shot.pixel(filled, 0), kMeterGreen, 30)) ++filled;
    return filled;
}

WarningChip* shownChip(const ControlBarView& bar, const RecorderWarning& warning) {
    for (WarningChip* chip : bar.chips())
        if (chip->isVisible() && chip->warning() == warning) return chip;
    return nullptr;
}

}  // namespace

TEST(LiveAppGraphTest, ASourceComingAndGoingReachesTheBarWhilePickingAndDuringTheTake) {
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    // A home of its own.
    QTemporaryDir home;
    const std::filesystem::path root = home.path().toStdString();
    const char* keep = std::getenv("NORVALE_TEST_KEEP_DIR");
    const std::filesystem::path recordings = keep ? std::filesystem::path(keep) / "LiveAppGraphTest" : root / "Movies";
    AppSettings& settings = settingsInHome(root, recordings);
    settings.setMicrophoneDeviceID(std::string("sine_input"));

    AppDelegate delegate(quietDesktop());
    delegate.openURLs({QUrl(QStringLiteral("norvale://record"))});
    auto graph = std::make_unique<LiveAppGraph>(delegate, LiveAppGraph::Hooks{});
    graph->build();
    ControlBarModel& model = *graph->controlBarModel();
    // The bar shows right after the picker presents: by then the first picker of the launch
    // has its choice from what is on screen.
    std::optional<bool> choiceWhenTheBarShowed;
    QObject::connect(graph->pickerModel(), &PickerModel::controlBarFrameChanged, [&] {
        if (!choiceWhenTheBarShowed) choiceWhenTheBarShowed = graph->pickerModel()->selection().has_value();
    });
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator() && delegate.coordinator()->currentState() == State::picking; }));
    ASSERT_TRUE(pumpUntil([&] { return choiceWhenTheBarShowed.has_value(); }));
    EXPECT_TRUE(*choiceWhenTheBarShowed) << "the first picker started from an empty catalogue";
    ASSERT_TRUE(pumpUntil([&] { return listsMicrophone(model, QStringLiteral("sine_input")); }));
    QMenu& menu = *graph->controlBar()->view()->optionsButton()->optionsMenuWidget();

    // Loaded while picking: in the bar's menu without anyone asking for a new list.
    QElapsedTimer arrival;
    arrival.start();
    auto loaded = std::make_unique<test::ScopedModule>(
        QStringLiteral("module-sine-source"),
        QStringList{QStringLiteral("source_name=graph_sine"), QStringLiteral("frequency=550"),
                    QStringLiteral("source_properties=device.description=GraphSine")});
    ASSERT_TRUE(loaded->isLoaded());
    ASSERT_TRUE(pumpUntil([&] { return menuShows(menu, QStringLiteral("GraphSine")); }, std::chrono::seconds(20)));
    std::printf("[ figure ] a loaded source reached the bar's menu after %lld ms (pactl's own run included)\n",
                static_cast<long long>(arrival.elapsed()));
    EXPECT_TRUE(listsMicrophone(model, QStringLiteral("graph_sine")));

    // Chosen, then recorded from.
    settings.setMicrophoneDeviceID(std::string("graph_sine"));
    ASSERT_TRUE(pumpUntil([&] { return model.selectedMicrophoneID() == QStringLiteral("graph_sine"); }));
    delegate.coordinator()->toggleRecording();
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator()->currentState() == State::recording; }, std::chrono::seconds(60)));

    // Gone during the take: the take goes on with the system's microphone and the bar says so.
    loaded->unload();
    ASSERT_TRUE(pumpUntil([&] { return !listsMicrophone(model, QStringLiteral("graph_sine")); }));
    EXPECT_FALSE(menuShows(menu, QStringLiteral("GraphSine")));
    ASSERT_TRUE(pumpUntil([&] { return warns(model, RecorderWarning::Code::microphoneSwitched); }));
    EXPECT_FALSE(warns(model, RecorderWarning::Code::microphoneDisconnected));
    EXPECT_EQ(delegate.coordinator()->currentState(), State::recording);

    delegate.coordinator()->toggleRecording();
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator()->currentState() == State::idle; }, std::chrono::seconds(120)));
    std::optional<SessionFolder> take;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(recordings))
        if (entry.path().filename() == SessionFolder::kManifestFileName) take = SessionFolder{entry.path().parent_path()};
    ASSERT_TRUE(take);
    const auto manifest = SessionManifest::read(*take);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, SessionManifest::Status::finalised);
    EXPECT_TRUE(std::filesystem::exists(take->audioURL()));

    // The take's finishing work (the library's reload among it) holds the coordinator until it
    // ends; the graph goes after it, as the program's does once its loop has ended.
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator().use_count() <= 2; }));
    graph.reset();
    // Picture work of the editor the take opened ends on the pool and hands its last events
    // to this thread before the test goes: a consumer left waiting would hold its pictures.
    QThreadPool::globalInstance()->waitForDone();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// The picker opened with no microphone on the server: the bar's slot says "Microphone off" and
// its menu ticks "None". A microphone that the settings allow arrives: the bar shows it live
// (the tone on its meter) and the menu ticks it, without reopening the picker. It goes again:
// the bar warns that the microphone is disconnected. Once following the system's default (the
// server's own microphone, taken away for the test and brought back), once with a microphone of
// the test's own chosen.
TEST(LiveAppGraphTest, AMicrophoneArrivingWhilePickingShowsLiveAndItsGoingIsWarnedOf) {
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    QTemporaryDir home;
    const std::filesystem::path root = home.path().toStdString();
    AppSettings& settings = settingsInHome(root, root / "Movies");
    test::ScopedUnloadedModule serverMicrophone(QStringLiteral("source_name=sine_input"));
    ASSERT_TRUE(serverMicrophone.isUnloaded());
    ASSERT_TRUE(test::waitFor([] { return AudioInputDevice::all().empty(); })) << "a microphone is left on the server";

    AppDelegate delegate(quietDesktop());
    auto graph = std::make_unique<LiveAppGraph>(delegate, LiveAppGraph::Hooks{});
    graph->build();
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator() && delegate.coordinator()->currentState() == State::idle; }));
    ControlBarModel& model = *graph->controlBarModel();
    ControlBarController& controller = *graph->controlBar();
    const ControlBarView& bar = *controller.view();
    const MicStatusView& slot = *bar.micStatus();
    QMenu& menu = *bar.optionsButton()->optionsMenuWidget();

    struct Row {
        const char* name;
        std::optional<std::string> chosen;
        QString id;
        QStringList source;
    };
    const Row rows[] = {
        {"following the system's default", std::nullopt, QStringLiteral("sine_input"), serverMicrophone.arguments()},
        {"a chosen microphone", std::string("picked_mic"), QStringLiteral("picked_mic"),
         {QStringLiteral("source_name=picked_mic"), QStringLiteral("frequency=660"),
          QStringLiteral("source_properties=device.description=PickedMic")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.setMicrophoneDeviceID(row.chosen);
        platform::LogCapture logs;
        delegate.coordinator()->toggleRecording();
        ASSERT_TRUE(pumpUntil([&] {
            return delegate.coordinator()->currentState() == State::picking && bar.isVisible() && !controller.glide().isRunning();
        }));
        // The microphone has looked for a device and found none.
        ASSERT_TRUE(pumpUntil([&] { return logs.countContaining("The microphone didn’t start") > 0; }));
        ASSERT_TRUE(slot.offLabel()->isVisible());
        QLabel* off = slot.offLabel();
        double contrast = 0;
        EXPECT_TRUE(pumpUntil([&] { return (contrast = textContrast(grabScreenRect(globalRect(off, off->rect())))) >= 4.5; },
                              std::chrono::seconds(10)))
            << "\"Microphone off\" unreadable on screen: " << contrast << ":1";
        EXPECT_EQ(off->text(), QStringLiteral("Microphone off"));
        EXPECT_TRUE(menuTicks(menu, QStringLiteral("None")));

        QElapsedTimer arrival;
        arrival.start();
        auto source = std::make_unique<test::ScopedModule>(QStringLiteral("module-sine-source"), row.source);
        ASSERT_TRUE(source->isLoaded());
        const MicMeterView& meter = *slot.meter();
        ASSERT_TRUE(pumpUntil([&] { return model.levels() && meter.isVisible() && meterFill(meter) > 0; }, std::chrono::seconds(20)))
            << "the arriving microphone never showed live in the bar";
        std::printf("[ figure ] %s: the arriving microphone showed live after %lld ms (pactl's own run included)\n", row.name,
                    static_cast<long long>(arrival.elapsed()));
        keepScreenshot(grabScreenRect(globalRect(&bar, bar.rect())), QStringLiteral("microphone-arrived-%1").arg(row.id));
        EXPECT_FALSE(slot.offLabel()->isVisible());
        const auto& listed = model.microphones();
        const auto device = std::find_if(listed.begin(), listed.end(), [&](const AudioInputDevice& d) { return d.id == row.id; });
        ASSERT_NE(device, listed.end());
        EXPECT_TRUE(pumpUntil([&] { return menuTicks(menu, device->name); })) << device->name.toStdString() << " not ticked";
        EXPECT_FALSE(menuTicks(menu, QStringLiteral("None")));

        QElapsedTimer departure;
        departure.start();
        source->unload();
        WarningChip* chip = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (chip = shownChip(bar, RecorderWarning::microphoneDisconnected())) != nullptr; },
                              std::chrono::seconds(20)))
            << "the bar never said the microphone went";
        std::printf("[ figure ] %s: the bar warned of the microphone's going after %lld ms\n", row.name,
                    static_cast<long long>(departure.elapsed()));
        EXPECT_EQ(chip->warning().message(), QStringLiteral("Microphone disconnected"));
        EXPECT_TRUE(pumpUntil([&] {
            return looksDrawn(grabScreenRect(globalRect(chip, QRect(WarningChip::kPadding, (chip->height() - 16) / 2, 16, 16))));
        }, std::chrono::seconds(10)))
            << "the warning's symbol is not on screen";
        keepScreenshot(grabScreenRect(globalRect(&bar, bar.rect())), QStringLiteral("microphone-gone-%1").arg(row.id));

        model.actions().cancel();
        ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator()->currentState() == State::idle; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return delegate.coordinator().use_count() <= 2; }));
    graph.reset();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
}
