// test-resources: x11-desktop pulse-sink
// The application's objects as the program makes them, in this process on the test's desktop
// and sound server: the picker opened by the launch starts from what is on screen, a sound
// source loaded while it is open appears in the control bar's microphone menu, and unloading
// the chosen source during the take moves the take's microphone back to the system's choice,
// with the bar telling of the switch.

#include "app/AppCoordinator.h"
#include "app/AppDelegate.h"
#include "app/LiveAppGraph.h"
#include "audio/support/PulseServer.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ControlBarView.h"
#include "hud/ControlBarWindow.h"
#include "picker/PickerModel.h"
#include "platform/core/PathBookmark.h"
#include "session/AppSettings.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"
#include "support/XcbPlatform.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace norvale;
using norvale::testing::pumpUntil;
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

}  // namespace

TEST(LiveAppGraphTest, ASourceComingAndGoingReachesTheBarWhilePickingAndDuringTheTake) {
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    // A home of its own, set before anything reads the user's settings.
    QTemporaryDir home;
    const std::filesystem::path root = home.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    const char* keep = std::getenv("NORVALE_TEST_KEEP_DIR");
    const std::filesystem::path recordings = keep ? std::filesystem::path(keep) / "LiveAppGraphTest" : root / "Movies";
    std::filesystem::create_directories(recordings);
    AppSettings& settings = AppSettings::shared();
    settings.setHasCompletedOnboarding(true);
    settings.setCountdownSeconds(0);
    settings.setCaptureFrameRate(30);
    settings.setCameraEnabled(false);
    settings.setVoiceIsolationEnabled(false);
    settings.setMicrophoneEnabled(true);
    settings.setMicrophoneDeviceID(std::string("sine_input"));
    const auto bookmark = platform::PathBookmark::makeData(recordings);
    ASSERT_TRUE(bookmark);
    settings.setRecordingsFolderBookmark(*bookmark);

    AppDelegate::Platform desktop;
    desktop.exit = [] {};
    desktop.confirmQuitDuringExport = [] { return true; };
    desktop.drainWriters = [](std::chrono::milliseconds) { return true; };
    AppDelegate delegate(std::move(desktop));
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
