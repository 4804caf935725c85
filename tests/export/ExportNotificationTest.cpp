// test-resources: x11-desktop
// What an export tells the desktop, on a private session bus with stand-in services: the screen
// saver is kept away while a run lasts (released after success, failure and cancel), and
// "Export finished" is posted once, with the file name escaped for a server that reads markup,
// only while none of our windows is active. A window of the test on the test display (xcb)
// is ours, active or not as the window manager says.

#include "export/ExportModel.h"

#include "export/support/ScriptedExportRunner.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/UserDefaults.h"
#include "platform/system/support/PrivateBus.h"
#include "support/EventLoop.h"
#include "support/XcbPlatform.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QWidget>
#include <gtest/gtest.h>

namespace norvale {
namespace {

namespace fs = std::filesystem;
using norvale::testing::pumpUntil;
using Phase = ExportModel::Phase;

// Initialised with the globals, ahead of the test body, so the private bus is already running when
// the test makes its connections.
const bool kBusReady = testing::processSessionBus().isRunning();

class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary;
        QString body;
        QVariantMap hints;
    };
    std::vector<Call> calls;
public slots:
    // Announcing body-markup is what makes the escaped file name the right one to expect.
    QStringList GetCapabilities() { return {"body", "body-markup"}; }
    // Replies with the number of posts so far, so ids start at 1; zero is not a valid notification
    // id.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap& hints, int) {
        calls.push_back({summary, body, hints});
        return static_cast<uint>(calls.size());
    }
};

class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Inhibits held at this moment: 1 during a run and 0 after it. A second release for one run
    // would leave the count too low for the next run's check.
    int active = 0;
    std::vector<QString> reasons;
public slots:
    uint Inhibit(const QString&, const QString& reason) {
        reasons.push_back(reason);
        ++active;
        return ++m_next;
    }
    void UnInhibit(uint) { --active; }

private:
    uint m_next = 0;
};

TEST(ExportNotificationTest, InhibitsWhileRunningAndAnnouncesTheFinishedFile) {
    ASSERT_TRUE(kBusReady);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // The services get a named connection of their own, so calls to them travel over the bus as
    // they would to another program.
    QDBusConnection services = QDBusConnection::connectToBus(testing::processSessionBus().address(), QStringLiteral("stand-ins"));
    ASSERT_TRUE(services.isConnected());
    FakeNotificationServer notifications;
    FakeScreenSaver saver;
    // Each object is registered before its service name, so a caller that finds the name also
    // finds the object.
    ASSERT_TRUE(services.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(services.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services.registerService("org.freedesktop.ScreenSaver"));

    resetCurrentRecordingsFolderForTesting();
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    setCurrentRecordingsFolder(folder);
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    SessionMedia media;
    media.manifest.source.contentPixelSize = {640, 360};
    auto script = std::make_shared<test::ExportScript>();
    // Refers into the script, so a change made through it is seen by the runner and by the test
    // alike.
    std::optional<platform::Continuation<ExportRunner::Result>>& end = script->end;
    ExportModel::Services seams;
    seams.workRoot = folder / "work";
    // This factory leaves the script's continuation alone, so the loop below has to clear it
    // between runs.
    seams.makeExporter = [script](const SessionMedia&, const EditDecisionList&, const ExportOptions&,
                                  const fs::path&) -> std::unique_ptr<ExportRunner> {
        return std::make_unique<test::ScriptedExportRunner>(script);
    };
    ExportModel model(media, EditDecisionList(platform::MediaTime(5, 1)), settings, QStringLiteral("A & B"),
                      [](fs::path) -> QCoro::Task<> { co_return; }, seams);

    // Wrong posts would reach the server before the last run's post, which is the only right one.
    QWidget window;   // one of ours
    window.resize(240, 120);
    struct Case {
        const char* name;
        std::optional<ExportRunner::Result> result;   // none: cancelled
        bool windowActive;
    };
    // The case that should post comes last: a wrong post from an earlier one would already be in
    // the list and raise the count above 1.
    const Case cases[] = {
        {"failed", ExportRunner::Result(platform::unexpected(ExportFailure::of(RenderError::diskFull()))), false},
        {"cancelled", std::nullopt, false},
        {"finished while our window is active", ExportRunner::Result(folder / "A & B.mp4"), true},
        {"finished while elsewhere", ExportRunner::Result(folder / "A & B.mp4"), false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.windowActive) {
            window.show();
            window.activateWindow();
            // The window manager handles activation in its own time, so the run waits until the
            // focus has really changed.
            ASSERT_TRUE(pumpUntil([] { return QGuiApplication::focusWindow() != nullptr; }));
        } else {
            window.hide();
            ASSERT_TRUE(pumpUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
        }
        model.setPhase(Phase::configuring());
        // Otherwise the previous run's continuation would satisfy the wait below before the new
        // run had begun.
        end.reset();
        model.start();
        ++run;
        // The inhibit arrives over the bus, independently of the run's start, so both are awaited.
        ASSERT_TRUE(pumpUntil([&] { return end.has_value() && saver.active == 1; }));
        // One new reason for each run shows that no run inhibits twice.
        EXPECT_EQ(saver.reasons.size(), static_cast<size_t>(run));
        EXPECT_EQ(saver.reasons.back(), QStringLiteral("Exporting a recording"));
        if (c.result) {
            end->resume(*c.result);
        } else {
            model.task()->cancel();
        }
        // The release also travels over the bus and may arrive after the phase has changed.
        ASSERT_TRUE(pumpUntil([&] { return model.phase().kind != Phase::Kind::exporting && saver.active == 0; }))
            << "the inhibit was never released";
    }
    // The post can still be on its way when the last run has ended.
    ASSERT_TRUE(pumpUntil([&] { return !notifications.calls.empty(); }));
    ASSERT_EQ(notifications.calls.size(), 1u);
    EXPECT_EQ(notifications.calls[0].summary, QStringLiteral("Export finished"));
    // The ampersand in the file name must arrive as an entity, since this server reads the body as
    // markup.
    EXPECT_EQ(notifications.calls[0].body, QStringLiteral("“A &amp; B.mp4” is ready."));
    EXPECT_EQ(notifications.calls[0].hints.value("sound-name").toString(), QStringLiteral("complete"));

    resetCurrentRecordingsFolderForTesting();
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-ins"));
}

}  // namespace
}  // namespace norvale

#include "ExportNotificationTest.moc"
