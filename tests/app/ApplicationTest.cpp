// test-resources: x11-desktop pulse-sink
// The norvale program itself on the test's desktop: one instance per user (a second launch
// hands over its URL and ends, two launches at once give one instance, a killed instance's
// socket does not stop the next), its status item in a tray or, without one, in the floating
// panel, whose menu quits it, and SIGTERM or SIGINT during a take finalise the take before the
// process ends.

#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/XcbConnection.h"
#include "session/AppSettings.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"
#include "support/EventLoop.h"
#include "support/TrayHost.h"
#include "support/X11TestWindow.h"

#include <xcb/xcb.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

using namespace norvale;
using norvale::testing::pumpUntil;
using norvale::testing::runProgram;
using norvale::testing::TrayHost;
using norvale::testing::X11TestWindow;

namespace {

const QString kWelcome = QStringLiteral("Welcome to Norvale");

// The application's private surroundings: its own home, settings, cache and runtime directory,
// the test's display, sound server and session bus.
struct Surroundings {
    Surroundings() {
        const std::filesystem::path root = home.path().toStdString();
        std::filesystem::create_directories(root / "runtime");
        ::chmod((root / "runtime").c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LOGGING_RULES", "org.norvale.*.info=true");
    }

    std::filesystem::path configFile() const {
        return std::filesystem::path(home.path().toStdString()) / ".config" / "org.norvale.Norvale" / "settings.json";
    }

    QTemporaryDir home;
    QProcessEnvironment env;
};

// One run of the program; its standard error is collected while the test pumps events.
class Launch {
public:
    Launch(const Surroundings& surroundings, const QStringList& arguments) {
        m_process.setProcessEnvironment(surroundings.env);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(NORVALE_BINARY), arguments);
        m_process.waitForStarted();
    }
    ~Launch() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    void signal(int number) const { ::kill(pid_t(m_process.processId()), number); }
    bool finished(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        return pumpUntil([&] { return m_process.state() == QProcess::NotRunning; }, bound);
    }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    QString log() {
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

int visibleWindows(const QString& title) {
    const QString ids = runProgram("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    return ids.isEmpty() ? 0 : int(ids.split('\n').size());
}

// A user who finished onboarding and chose a recordings folder: nothing opens at launch.
bool completeOnboarding(const Surroundings& s, const std::filesystem::path& recordings) {
    std::filesystem::create_directories(recordings);
    platform::UserDefaults defaults(s.configFile());
    AppSettings settings(defaults);
    settings.setHasCompletedOnboarding(true);
    settings.setCountdownSeconds(1);
    settings.setCaptureFrameRate(30);
    const auto bookmark = platform::PathBookmark::makeData(recordings);
    if (!bookmark) return false;
    settings.setRecordingsFolderBookmark(*bookmark);
    return true;
}

// The primary monitor as the X server lists it (the test process itself may not be on X): the
// one marked primary, else the first.
QRect primaryMonitor() {
    const QString monitors = runProgram("xrandr", {"--listmonitors"});
    const QRegularExpression monitor(QStringLiteral(R"(^\s*\d+:\s+(\+?\*?)\S+\s+(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))"),
                                     QRegularExpression::MultilineOption);
    QRect first;
    for (const QRegularExpressionMatch& m : monitor.globalMatch(monitors)) {
        const QRect rect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (m.captured(1).contains('*')) return rect;
        if (first.isNull()) first = rect;
    }
    return first;
}

// What the X server shows in `area`, read from the root window.
QImage screenImage(platform::XcbConnection& x, const QRect& area) {
    const auto image = platform::xcbReply(xcb_get_image_reply, x.get(),
                                          xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(area.x()),
                                                        int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u));
    if (!image || xcb_get_image_data_length(image.get()) < area.width() * area.height() * 4) return {};
    return QImage(xcb_get_image_data(image.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32).copy();
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Where the idle icon's dark ring and dot are drawn within `area` of the screen, if they are.
std::optional<QRect> idleIconIn(platform::XcbConnection& x, const QRect& area) {
    constexpr QRgb kIdleIconDark = 0xff2c2c30;   // the idle icon's dot on a light background
    const QImage image = screenImage(x, area);
    QRect found;
    for (int py = 0; py < image.height(); ++py) {
        for (int px = 0; px < image.width(); ++px) {
            if (near(image.pixel(px, py), kIdleIconDark, 40)) found |= QRect(px, py, 1, 1);
        }
    }
    if (found.isEmpty() || found.width() > 24 || found.height() > 24) return std::nullopt;
    return found.translated(area.topLeft());
}

}  // namespace

TEST(ApplicationTest, TheDesktopFileIsValidAndHandlesTheScheme) {
    const char* source = std::getenv("NORVALE_SOURCE_DIR");
    ASSERT_TRUE(source);
    const QString file = QString::fromUtf8(source) + "/src/app/resources/org.norvale.Norvale.desktop";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {file});
    ASSERT_TRUE(validate.waitForFinished(30'000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    QFile desktop(file);
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(desktop.readAll());
    EXPECT_TRUE(text.contains("\nExec=norvale %u\n"));
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/norvale;\n"));
}

TEST(ApplicationTest, ALaterLaunchHandsOverItsURLAndEnds) {
    Surroundings s;
    Launch first(s, {});
    // No recordings folder yet: onboarding opens; closing it keeps the application.
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(kWelcome) == 1; }, std::chrono::seconds(90))) << first.log().toStdString();
    runProgram("wmctrl", {"-c", kWelcome});
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(kWelcome) == 0; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(first.isRunning()) << "closing the last window does not quit";

    Launch second(s, {"norvale://record"});
    ASSERT_TRUE(second.finished());
    EXPECT_EQ(second.exitCode(), 0);
    // Without a recordings folder the command brings onboarding back.
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(kWelcome) == 1; }, std::chrono::seconds(60))) << first.log().toStdString();
    const QString log = first.log();
    EXPECT_EQ(log.count("record from another app while idle"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Launched again by process %1").arg(second.pid())) || log.contains("Launched again by process"))
        << log.toStdString();
    EXPECT_TRUE(first.isRunning());

    // Killed: its socket stays behind, and the next launch starts anyway.
    first.signal(SIGKILL);
    ASSERT_TRUE(first.finished());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(s.home.path().toStdString()) / "runtime" / "org.norvale.Norvale" / "instance.socket"));
    Launch next(s, {});
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(kWelcome) == 1; }, std::chrono::seconds(90))) << next.log().toStdString();
    EXPECT_TRUE(next.isRunning());
    next.signal(SIGTERM);
    ASSERT_TRUE(next.finished());
    EXPECT_EQ(next.exitCode(), 0) << next.log().toStdString();
}

// Arguments without a command (a URL of 100 KB, one with a space, an unknown one) send nothing
// and start nothing; the running copy hears only the launch with a command after them.
TEST(ApplicationTest, ALaunchWithoutACommandSendsNothingAndStartsNothing) {
    Surroundings s;
    const QStringList noCommand[] = {
        {QStringLiteral("norvale://record?") + QString(100 * 1024, QLatin1Char('x'))},
        {QStringLiteral("norvale://rec ord")},
        {QStringLiteral("norvale://delete")},
    };
    // Nothing runs yet: such a launch does not start the application either.
    Launch alone(s, noCommand[1]);
    ASSERT_TRUE(alone.finished());
    EXPECT_EQ(alone.exitCode(), 1);
    EXPECT_TRUE(alone.log().contains("No command in the launch arguments")) << alone.log().toStdString();
    EXPECT_EQ(visibleWindows(kWelcome), 0);

    Launch first(s, {});
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(kWelcome) == 1; }, std::chrono::seconds(90))) << first.log().toStdString();
    for (const QStringList& arguments : noCommand) {
        Launch later(s, arguments);
        ASSERT_TRUE(later.finished());
        EXPECT_EQ(later.exitCode(), 1);
        EXPECT_TRUE(later.log().contains("No command in the launch arguments")) << later.log().toStdString();
    }
    Launch command(s, {"norvale://stop"});
    ASSERT_TRUE(command.finished());
    EXPECT_EQ(command.exitCode(), 0);
    ASSERT_TRUE(pumpUntil([&] { return first.log().contains("Launched again by process"); }, std::chrono::seconds(60)));
    const QString log = first.log();
    EXPECT_EQ(log.count("Launched again by process"), 1) << log.toStdString();
    EXPECT_EQ(log.count("stop from another app while idle"), 1) << log.toStdString();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.finished());
}

TEST(ApplicationTest, TwoLaunchesAtOnceGiveOneInstance) {
    Surroundings s;
    Launch a(s, {});
    Launch b(s, {});
    ASSERT_TRUE(pumpUntil([&] { return !a.isRunning() || !b.isRunning(); }, std::chrono::seconds(90)));
    Launch& ended = a.isRunning() ? b : a;
    Launch& running = a.isRunning() ? a : b;
    ASSERT_TRUE(ended.finished());
    EXPECT_EQ(ended.exitCode(), 0) << ended.log().toStdString();
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(running.isRunning());
    running.signal(SIGINT);
    ASSERT_TRUE(running.finished());
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
}

// With a tray the idle icon docks in it; without one the floating panel at the primary
// monitor's top right carries it. Either way a click opens the status menu, and its "Quit
// Norvale", chosen by keyboard, ends the program cleanly; before that, "Settings…" in it opens
// the settings window and a `norvale://recordings` command the recordings window.
class ApplicationStatusItemTest : public ::testing::TestWithParam<bool> {};

TEST_P(ApplicationStatusItemTest, TheStatusMenuOpensSettingsAndQuits) {
    const bool withTray = GetParam();
    Surroundings s;
    ASSERT_TRUE(completeOnboarding(s, std::filesystem::path(s.home.path().toStdString()) / "Movies" / "Norvale"));
    auto x = platform::XcbConnection::open();
    ASSERT_TRUE(x);
    const QRect monitor = primaryMonitor();
    ASSERT_TRUE(monitor.isValid());
    std::optional<TrayHost> tray;
    if (withTray) tray.emplace();

    Launch app(s, {});
    // Tray and panel both stand at the primary monitor's top right.
    const QRect corner(monitor.right() + 1 - 160, monitor.top(), 160, 40);
    // Found at the same place twice in a row: the tray has settled.
    std::optional<QRect> icon;
    ASSERT_TRUE(pumpUntil([&] {
        const std::optional<QRect> seen = idleIconIn(*x, corner);
        const bool settled = seen && seen == icon;
        icon = seen;
        if (!settled) pumpUntil([] { return false; }, std::chrono::milliseconds(250));
        return settled;
    }, std::chrono::seconds(90))) << app.log().toStdString();
    // Around the icon: the tray's own light panel, or the status panel, a window of the program.
    const int panels = visibleWindows(QStringLiteral("Norvale"));
    if (withTray) {
        const QRgb beside = screenImage(*x, QRect(icon->left() - 1, icon->center().y(), 1, 1)).pixel(0, 0);
        EXPECT_TRUE(near(beside, TrayHost::kPanelColor, 30)) << std::hex << beside;
        EXPECT_EQ(panels, 0) << "no status panel while a tray runs";
    } else {
        EXPECT_EQ(panels, 1);
    }

    // The menu opens below the icon; "Quit Norvale" is its last item, "Settings…" the one above.
    const QRect below(icon->center().x() - 60, icon->bottom() + 20, 40, 40);
    const auto chooseFromMenu = [&](const QStringList& keys) {
        const QImage before = screenImage(*x, below);
        runProgram("xdotool", {"mousemove", QString::number(icon->center().x()), QString::number(icon->center().y()), "click", "1"});
        if (!pumpUntil([&] { return screenImage(*x, below) != before; })) return false;
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        runProgram("xdotool", QStringList{"key"} + keys);
        return true;
    };
    ASSERT_TRUE(chooseFromMenu({"Up", "Up", "Return"})) << "the menu shows";
    // The settings window opens on its first pane, whose label is its title.
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(QStringLiteral("Recording")) == 1; }, std::chrono::seconds(60)))
        << app.log().toStdString();
    // Another program asks for the recordings window.
    Launch command(s, {"norvale://recordings"});
    ASSERT_TRUE(command.finished());
    ASSERT_TRUE(pumpUntil([&] { return visibleWindows(QStringLiteral("Recordings")) == 1; }, std::chrono::seconds(60)))
        << app.log().toStdString();

    ASSERT_TRUE(chooseFromMenu({"Up", "Return"})) << "the menu shows";
    ASSERT_TRUE(app.finished()) << app.log().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    // Qt said nothing about the run: no warning of a class ("QSystemTrayIcon::setVisible: No
    // Icon set") or of a logging category ("qt.svg: …"). Openbox's own _KDE_WM_CHANGE_STATE
    // messages, which Qt's xcb plugin does not know and names, are the window manager's.
    static const QRegularExpression qtWarning(QStringLiteral(R"(^(Q[A-Za-z]+::|qt\.[a-z.]+:(?!.*_KDE_WM_CHANGE_STATE)))"),
                                              QRegularExpression::MultilineOption);
    EXPECT_FALSE(app.log().contains(qtWarning)) << app.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ApplicationStatusItemTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tray" : "NoTray"; });

class ApplicationTakeTest : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationTakeTest, ASignalDuringATakeFinalisesIt) {
    const int signalNumber = GetParam();
    Surroundings s;
    // A user who finished onboarding and chose a recordings folder; no camera, a short countdown.
    const std::filesystem::path recordings = std::filesystem::path(s.home.path().toStdString()) / "Movies" / "Norvale";
    ASSERT_TRUE(completeOnboarding(s, recordings));

    Launch app(s, {"norvale://record"});
    // The picker covers the displays; Return takes the display under the pointer.
    runProgram("xdotool", {"mousemove", "900", "500"});
    ASSERT_TRUE(pumpUntil([&] { return app.log().contains("from another app while idle"); }, std::chrono::seconds(90)))
        << app.log().toStdString();
    std::optional<std::filesystem::path> manifestFile;
    auto findTake = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(recordings)) {
            if (entry.path().filename() == SessionFolder::kManifestFileName) manifestFile = entry.path();
        }
        return manifestFile.has_value();
    };
    ASSERT_TRUE(pumpUntil([&] {
        runProgram("xdotool", {"key", "Return"});
        return findTake() || !app.isRunning();
    }, std::chrono::seconds(90))) << app.log().toStdString();
    ASSERT_TRUE(app.isRunning()) << app.log().toStdString();
    const SessionFolder folder{manifestFile->parent_path()};
    // Two seconds of take: the screen moves under it.
    X11TestWindow mover(QStringLiteral("take-mover-%1").arg(::getpid()), "#c02020", 300, 300, 200, 200);
    for (int i = 0; i < 8; ++i) {
        mover.move(300 + 40 * (i % 2), 300 + 20 * i);
        pumpUntil([] { return false; }, std::chrono::milliseconds(250));
    }

    // The signal comes while the screen still changes, so the movie's last frame is the take's end.
    mover.move(360, 300);
    app.signal(signalNumber);
    // On an idle machine the process ends within ten seconds; a sanitizer build on a loaded one
    // takes longer to encode what is queued, so the bound here only ends a hung run.
    ASSERT_TRUE(app.finished(std::chrono::seconds(120))) << app.log().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();

    const auto manifest = SessionManifest::read(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, SessionManifest::Status::finalised) << app.log().toStdString();
    ASSERT_TRUE(manifest->duration);
    EXPECT_GT(*manifest->duration, 1.0);
    const QString probed = runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                                                  QString::fromStdString(folder.screenURL().string())});
    bool ok = false;
    const double seconds = probed.toDouble(&ok);
    ASSERT_TRUE(ok) << probed.toStdString();
    EXPECT_GT(seconds, 1.0) << "the movie holds the take";
    EXPECT_LE(seconds, *manifest->duration + 0.1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationTakeTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });
