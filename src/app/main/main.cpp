// Norvale's entry point: one application per user. A later launch hands its norvale:// URLs to
// the running one and ends; the first builds its objects once the event loop runs and quits
// only through the delegate, so a take in progress is finalised first whichever way the quit
// was asked for (a menu, SIGTERM or SIGINT, the session manager).
#include "app/AppDelegate.h"
#include "app/ExternalCommand.h"
#include "app/LiveAppGraph.h"
#include "library/ExportWorkFolder.h"
#include "platform/core/FreedMemory.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/Symbols.h"
#include "platform/system/TerminationSignals.h"
#include "session/SessionWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QThreadPool>
#include <QWidget>

#include <cstdio>
#include <filesystem>

using namespace norvale;

namespace {

// Every request to quit the application (QCoreApplication::quit(), as a relaunch or the
// session manager ask for it) becomes a request to the delegate instead of an immediate exit.
class QuitRequests final : public QObject {
public:
    explicit QuitRequests(AppDelegate& delegate) : m_delegate(delegate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            event->ignore();
            m_delegate.requestTermination(AppDelegate::QuitSource::sessionManager);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AppDelegate& m_delegate;
};

bool askToQuitDuringExport() {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Norvale"), AppDelegate::kQuitAlertMessage);
    alert.setInformativeText(AppDelegate::kQuitAlertInformativeText);
    QPushButton* quit = alert.addButton(AppDelegate::kQuitButton, QMessageBox::DestructiveRole);
    alert.addButton(AppDelegate::kCancelButton, QMessageBox::RejectRole);
    alert.setDefaultButton(quit);
    alert.exec();
    return alert.clickedButton() == quit;
}

QList<QUrl> urlsOf(const platform::SingleInstance::Message& message) {
    QList<QUrl> urls;
    for (const QString& url : message.urls) urls.push_back(QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode));
    return urls;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: each would otherwise get an arena of its own.
    platform::FreedMemory::limitArenas();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Norvale"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvale.org"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVALE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.norvale.Norvale"));
    QApplication::setWindowIcon(platform::applicationIcon());
    // The application lives in the status area: closing its last window (onboarding) keeps it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Arguments without a command start nothing and reach no running copy (logged).
    const std::optional<platform::SingleInstance::Message> message = launchMessage(app.arguments().mid(1));
    if (!message) return 1;
    const platform::SingleInstance::Message& launch = *message;
    const std::filesystem::path instanceDirectory = platform::SingleInstance::defaultDirectory();
    auto claimed = platform::SingleInstance::claim(instanceDirectory, launch, platform::MainThreadScheduler::shared());
    if (!claimed) {
        if (claimed.error() == platform::SingleInstance::Error::unsafeDirectory) {
            std::fprintf(stderr, "Norvale could not start: its instance directory %s is not this user's alone (it is "
                                 "owned by another user, is a link or cannot be made).\n", instanceDirectory.c_str());
        } else if (claimed.error() == platform::SingleInstance::Error::notAnswering) {
            std::fprintf(stderr, "Norvale could not start: another copy is running but does not answer.\n");
        } else {
            std::fprintf(stderr, "Norvale could not start: it cannot listen for later launches in %s.\n",
                         instanceDirectory.c_str());
        }
        return 1;
    }
    if (!*claimed) return 0;   // the running copy has the URLs now
    std::unique_ptr<platform::SingleInstance> instance = std::move(*claimed);

    AppDelegate::Platform desktop;
    desktop.activate = [] {
        if (QWidget* window = QApplication::activeWindow()) window->activateWindow();
    };
    desktop.confirmQuitDuringExport = askToQuitDuringExport;
    desktop.exit = [] { QCoreApplication::exit(0); };
    desktop.drainWriters = [](std::chrono::milliseconds limit) { return SessionWriter::drainAll(limit); };
    AppDelegate delegate(std::move(desktop));

    // The URLs this launch was started with wait for the start-up like any other.
    delegate.openURLs(urlsOf(launch));
    QObject::connect(instance.get(), &platform::SingleInstance::received, &app,
                     [&delegate](const platform::SingleInstance::Message& message, qint64) {
                         if (message.urls.empty()) {
                             delegate.handleReopen();
                         } else {
                             delegate.openURLs(urlsOf(message));
                         }
                     });

    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &app, [&delegate](int number) {
        platform::logNotice(lcApp(), QStringLiteral("Quitting on signal %1").arg(number));
        delegate.requestTermination(AppDelegate::QuitSource::signal);
    });
    QuitRequests quitRequests(delegate);
    app.installEventFilter(&quitRequests);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&delegate](QSessionManager&) {
        delegate.requestTermination(AppDelegate::QuitSource::sessionManager);
    });

    platform::SingleInstance* instancePtr = instance.get();
    auto graph = std::make_unique<LiveAppGraph>(
        delegate, LiveAppGraph::Hooks{[instancePtr] { instancePtr->release(); },
                                      [instancePtr] {
                                          if (!instancePtr->reclaim()) {
                                              platform::logError(lcApp(), QStringLiteral("Could not listen for other launches again"));
                                          }
                                      }});
    // Built once the loop runs, so that everything it starts finds the loop going.
    LiveAppGraph* graphPtr = graph.get();
    platform::MainThreadScheduler::shared().after(0, [graphPtr] { graphPtr->build(); });

    // Export work left behind by runs that died, away from the GUI thread.
    QThreadPool::globalInstance()->start(
        [] {
            if (const auto root = ExportWorkFolder::defaultRoot()) ExportWorkFolder::removeUnfinished(*root);
        },
        -1);

    const int status = QApplication::exec();
    // The settings are written behind the GUI thread: the last change reaches the disk now.
    platform::UserDefaults::standard().flush();
    instance->release();
    graph.reset();
    // The inputs' event consumers end on the GUI thread once their channels are finished.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Work left on the pool may release a queue from one of its own tasks: every worker ends
    // before the program does.
    QThreadPool::globalInstance()->waitForDone();
    platform::SerialQueue::joinReleasedWorkers();
    return status;
}
