/*
 * Builds the application's objects in dependency order and wires them together with callbacks.
 * build() makes models and services first, then the presenters of a take, the window registry, the
 * inputs and the coordinator, and last the menus, the status item and the shortcuts. Callbacks
 * reach the coordinator through the delegate or a weak pointer, so they do not prolong its life.
 * Start-up is held back until the source catalogue's first read has ended. Teardown leans on the
 * order of the member declarations, with a few explicit resets ahead of it.
 */
#include "app/LiveAppGraph.h"

#include "app/AppInfo.h"
#include "app/AppWindows.h"
#include "app/CaptureDeviceWatch.h"
#include "app/EditorWindowHost.h"
#include "app/Hotkeys.h"
#include "app/LiveInputs.h"
#include "app/LiveRecorderServices.h"
#include "app/MainMenu.h"
#include "app/OpenRecentMenu.h"
#include "app/OnboardingWindowController.h"
#include "app/Permissions.h"
#include "app/RecordingsWindowHost.h"
#include "app/SettingsWindowHost.h"
#include "app/LauncherExtension.h"
#include "app/StatusItemController.h"
#include "app/Updater.h"
#include "audio/AudioCapture.h"
#include "audio/AudioInputDevice.h"
#include "camera/CameraBubbleController.h"
#include "camera/CameraCapture.h"
#include "camera/CameraDevices.h"
#include "capture/PublicSpacesProvider.h"
#include "capture/SourceCatalog.h"
#include "capture/SpaceRejoiner.h"
#include "capture/SpaceTracker.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarWindow.h"
#include "hud/CountdownController.h"
#include "hud/RecordingOutlineController.h"
#include "library/ActiveRecordings.h"
#include "library/FolderDialogChooser.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingThumbnails.h"
#include "library/RecordingsFolder.h"
#include "library/RecoveryNotifications.h"
#include "picker/PickerChromeWidgets.h"
#include "picker/PickerModel.h"
#include "picker/PickerWindowFactory.h"
#include "picker/SourcePickerController.h"
#include "platform/camera/V4L2Backend.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/Workspace.h"
#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11ShareableContent.h"
#include "session/AppSettings.h"
#include "settings/CameraPreviewing.h"
#include "settings/SettingsWindowController.h"

#include <QApplication>
#include <QPointer>

#include <filesystem>

namespace norvale {

namespace {

platform::Scheduler& scheduler() { return platform::MainThreadScheduler::shared(); }

// The QPointer turns null when the library is destroyed, so a call made after that completes at
// once with nothing reloaded. The session is taken by value because the coroutine's frame has to
// own it across the await.
QCoro::Task<> reloadLibrary(QPointer<RecordingLibrary> library, std::optional<SessionFolder> session) {
    if (!library) co_return;
    if (session) {
        co_await library->reload(*session);
    } else {
        co_await library->reload();
    }
}

}  // namespace

// The recovery notifications are made here and not in build(), because recoveryNotifications()
// dereferences the pointer and may be called before the graph is built.
LiveAppGraph::LiveAppGraph(AppDelegate& delegate, Hooks hooks)
    : m_delegate(delegate), m_hooks(std::move(hooks)), m_recoveryNotifications(std::make_unique<RecoveryNotifications>()) {}

LiveAppGraph::~LiveAppGraph() {
    // The status item and the menus call into the delegate; they go first. The coordinator's
    // callbacks hold it weakly; the presenters it drives go after it.
    m_statusItem.reset();
    m_mainMenu.reset();
    // The delegate lets go first, then the graph drops its own share. Members not reset here are
    // destroyed in reverse order of declaration, so moving a declaration in the header changes
    // teardown: m_menuCommands, for one, has to stay above m_mainMenu, which is given a pointer to
    // it.
    m_delegate.releaseCoordinator();
    m_coordinator.reset();
}

void LiveAppGraph::build() {
    NORVALE_ASSERT_MAIN_THREAD();
    AppSettings& settings = AppSettings::shared();

    // Panels rejoin the desktop the user switched to.
    m_content = std::make_shared<platform::X11ShareableContent>();
    // Without an X11 desktop, open() gives null and no rejoiner is made; the control bar is then
    // handed a null rejoiner further down.
    if (std::shared_ptr<platform::X11Desktop> desktop = platform::X11Desktop::open()) {
        m_spaceRejoiner = std::make_unique<SpaceRejoiner>(*m_content, SpaceRejoiner::x11Desktop(std::move(desktop)));
        m_spaceRejoiner->start();
    }

    m_folderChooser = std::make_unique<FolderDialogChooser>();
    // Works through the chooser by reference, which is why the chooser is made first and declared
    // above it.
    m_recordingsFolder = std::make_unique<RecordingsFolder>(settings, *m_folderChooser);

    // One backend serves the permission checks, the take's camera, the device listings and the
    // settings preview.
    m_cameraBackend = std::make_shared<platform::V4L2Backend>();
    // Cameras plugged in or out and sound sources arriving or leaving reach the live inputs,
    // the camera and the settings window's device lists through the one notification.
    m_deviceWatch = std::make_unique<CaptureDeviceWatch>(platform::NotificationCenter::defaultCenter(), "/dev",
                                                         CaptureDeviceWatch::Connect::inBackground);
    platform::GlobalShortcuts* shortcuts = &platform::GlobalShortcuts::shared();
    PermissionsSystem::RelaunchHooks relaunch;
    // The hooks capture the shortcut facility and copies of the instance callbacks, not the graph.
    // The order matters: the choices reach the disk before another process reads them, and the
    // shortcuts are off before the instance is released.
    relaunch.beforeRelaunch = [shortcuts, release = m_hooks.releaseInstance] {
        // The new instance starts from what the user chose in this one.
        platform::UserDefaults::standard().flush();
        shortcuts->setEnabled(false);
        if (release) release();
    };
    // Undoes the relaunch steps in reverse: the instance is taken back first, then the shortcuts
    // work again.
    relaunch.afterFailedRelaunch = [shortcuts, reclaim = m_hooks.reclaimInstance] {
        if (reclaim) reclaim();
        shortcuts->setEnabled(true);
    };
    // Leaves by the same request as the status item's Quit, so a relaunch goes through the
    // delegate's usual termination path.
    relaunch.quit = [delegate = &m_delegate] { delegate->requestTermination(AppDelegate::QuitSource::user); };
    m_permissions = std::make_unique<Permissions>(PermissionsSystem::live(m_cameraBackend, relaunch), platform::UserDefaults::standard());
    // Reads the current access before the inputs and the coordinator are given this object.
    m_permissions->refresh();
    Permissions* permissions = m_permissions.get();
    // Access may have been changed in another program while this one was in the background, so
    // each return to the foreground reads it again. Passing m_permissions as context ends the
    // connection with it, which keeps the captured raw pointer from being used afterwards.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, m_permissions.get(), [permissions](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) permissions->refresh();
    });

    // The picker opens in the mode saved from last time.
    m_pickerModel = std::make_unique<PickerModel>(settings.lastPickerMode());
    m_controlBarModel = std::make_unique<ControlBarModel>();
    m_catalog = std::make_unique<SourceCatalog>(m_content, std::make_shared<PublicSpacesProvider>(), scheduler());
    m_camera = std::make_shared<CameraCapture>(m_cameraBackend, scheduler());
    m_thumbnails = std::make_unique<RecordingThumbnails>();
    // The predicate lets the library ask whether a folder belongs to a recording in progress. It
    // captures nothing, so it puts no demand on lifetimes; the thumbnails are taken by reference
    // and are declared above the library.
    m_library = std::make_unique<RecordingLibrary>(*m_thumbnails, std::nullopt, [](const SessionFolder& folder) {
        return ActiveRecordings::contains(folder);
    });

    // The presenters of a take.
    m_accessibility = platform::makeDesktopAccessibilityPrefs();
    m_beeper = platform::makeSystemBeeper();
    m_announcer = platform::makeAccessibleAnnouncer();
    m_activeWindow = platform::openX11ActiveWindow();
    if (!m_activeWindow) m_activeWindow = std::make_shared<platform::FakeActiveWindow>();
    m_pointer = platform::openX11PointerSource();
    if (!m_pointer) m_pointer = std::make_unique<platform::FixedPointerSource>(platform::Point{0, 0});
    m_pickerViews = std::make_unique<PickerWindowFactory>(scheduler(), *m_accessibility, *m_beeper, *m_announcer);
    // The model, catalogue, settings and desktop services go in as references, so all of them have
    // to be made before this point. The chrome widgets are the exception: the picker is handed
    // ownership of those.
    m_picker = std::make_shared<SourcePickerController>(
        *m_pickerModel, *m_catalog, settings,
        PickerServices{std::make_unique<PickerChromeWidgets>(*m_pickerModel, scheduler(), *m_accessibility), *m_pickerViews, *m_pointer,
                       *m_activeWindow, *m_beeper, *m_announcer, *m_accessibility});
    m_countdown = std::make_shared<CountdownController>(scheduler(), *m_accessibility, *m_announcer,
                                                        std::make_unique<platform::QtFrameTicker>());
    // The bubble gets a function that makes tickers, where the countdown and the outline are each
    // given one ticker of their own.
    m_bubble = std::make_shared<CameraBubbleController>(CameraBubbleController::Dependencies{
        *m_camera, settings, scheduler(), *m_accessibility, [] { return std::make_unique<platform::QtFrameTicker>(); }});
    std::shared_ptr<platform::X11ShareableContent> content = m_content;
    // Placement reads the displays from the catalogue's last read, which follows the monitors:
    // no round trip to the X server on the GUI thread. The presenters may outlive the catalogue.
    m_catalog->followDisplays();
    const QPointer<SourceCatalog> catalog(m_catalog.get());
    // Gives an empty list once the catalogue is gone, so a presenter that outlives it gets no
    // displays and not a dangling pointer.
    auto lastDisplays = [catalog] { return catalog ? catalog->displays() : std::vector<DisplayInfo>{}; };
    m_outline = std::make_shared<RecordingOutlineController>(scheduler(), *m_accessibility, lastDisplays,
                                                             std::make_unique<platform::QtFrameTicker>());

    // The shortcuts and the rejoiner are passed as pointers, and the rejoiner may be null. The bar
    // shares lastDisplays with the outline, so both place themselves by the same reading of the
    // monitors.
    m_controlBar = std::make_shared<ControlBarController>(ControlBarController::Dependencies{
        .model = *m_controlBarModel,
        .picker = *m_pickerModel,
        .settings = settings,
        .scheduler = scheduler(),
        .prefs = *m_accessibility,
        .announcer = *m_announcer,
        .shortcuts = shortcuts,
        .rejoiner = m_spaceRejoiner.get(),
        .displays = lastDisplays,
    });
    // Qt may tell of a monitor change before the catalogue has read it: both look again then.
    connect(m_catalog.get(), &SourceCatalog::displaysChanged, this,
            [bar = std::weak_ptr<ControlBarController>(m_controlBar), outline = std::weak_ptr<RecordingOutlineController>(m_outline)] {
                if (const auto b = bar.lock()) b->screensChanged();
                if (const auto o = outline.lock()) o->displaysChanged();
            });

    // The window registry. Its factories run once the graph is built, so they may reach the
    // menus and the workspace made further down.
    AppWindows::Factories factories;
    RecordingsFolder* folder = m_recordingsFolder.get();
    // Captures the graph, not the members' values: m_workspace and m_mainMenu are still null when
    // this lambda is made and are read when a window is opened. Copying those pointers into the
    // capture would freeze them at null.
    factories.makeEditor = [this, &settings](const SessionFolder& session) -> std::unique_ptr<ManagedEditorWindow> {
        EditorWindowServices services;
        // The pointers in the services are borrowed from the graph; the window does not own them.
        services.settings = &settings;
        services.beeper = m_beeper.get();
        services.workspace = m_workspace.get();
        services.prefs = m_accessibility.get();
        services.exportServices.chooser = m_folderChooser.get();
        services.exportServices.notifications = m_recoveryNotifications.get();
        return std::make_unique<EditorWindowHost>(session, std::move(services), m_mainMenu.get());
    };
    factories.makeRecordings = [this, &settings]() -> std::unique_ptr<ManagedRecordingsWindow> {
        RecordingsWindowHost::Services services;
        services.library = m_library.get();
        services.settings = &settings;
        services.workspace = m_workspace.get();
        services.defaults = &platform::UserDefaults::standard();
        services.menus = m_mainMenu.get();
        // Read when the factory runs, by which time m_windows is set. It has to be weak: the
        // registry holds the recordings window, whose services hold these callbacks, so a strong
        // pointer would close a cycle and neither would be freed.
        std::weak_ptr<AppWindows> windows = m_windows;
        services.sessionsInUse = [windows] {
            const std::shared_ptr<AppWindows> strong = windows.lock();
            return strong ? strong->openSessionFolders() : std::vector<SessionFolder>{};
        };
        services.didRename = [windows](const SessionFolder& session, const SessionManifest& manifest) {
            const std::shared_ptr<AppWindows> strong = windows.lock();
            // Passes a new title on to the editor when one is open for that session; with no such
            // editor, or with the registry gone, nothing happens.
            if (ManagedEditorWindow* editor = strong ? strong->editor(session) : nullptr) editor->setRecordingTitle(manifest.title);
        };
        return std::make_unique<RecordingsWindowHost>(std::move(services));
    };
    // The registry supplies sessionsInUse as an argument, so this factory needs no weak pointer to
    // it, unlike the recordings window above.
    factories.makeSettings = [this, &settings, shortcuts](std::function<std::vector<SessionFolder>()> sessionsInUse)
        -> std::unique_ptr<ManagedSettingsWindow> {
        SettingsWindowController::Services services;
        services.settings = &settings;
        services.recordingsFolder = m_recordingsFolder.get();
        services.shortcuts = shortcuts;
        services.prefs = m_accessibility.get();
        services.defaults = &platform::UserDefaults::standard();
        // A shared copy, so the listing function keeps the backend alive by itself wherever it is
        // run.
        std::shared_ptr<platform::CameraBackend> backend = m_cameraBackend;
        services.listCameras = [backend] { return listCameraDevices(*backend); };
        services.listMicrophones = [] { return AudioInputDevice::all(); };
        // Each settings window gets a preview of its own on the shared backend, apart from
        // m_camera, which the take uses.
        services.camera = std::make_unique<SessionCameraPreviewing>(m_cameraBackend);
        platform::Workspace* workspace = m_workspace.get();
        services.reveal = [workspace](const std::filesystem::path& path) {
            workspace->revealInFileManager(QString::fromStdString(path.string()));
        };
        auto shell = std::make_unique<AppSettingsShell>(*m_permissions, std::make_unique<LauncherExtension>());
        // Set on the shell before the host takes it over by move.
        shell->setMainMenu(m_mainMenu.get());
        return std::make_unique<SettingsWindowHost>(std::move(shell), std::move(services), std::move(sessionsInUse));
    };
    // Everything this factory captures exists already, so it has no need of the graph itself.
    factories.makeOnboarding = [permissions, folder, &settings, shortcuts] {
        return std::make_unique<OnboardingWindowController>(*permissions, *folder, settings, shortcuts);
    };
    RecordingLibrary* library = m_library.get();
    AppWindows::Library windowLibrary;
    // Empty both when the library does not know the session and when the recording has no custom
    // title, so the registry sees one "no title" case.
    windowLibrary.customTitle = [library](const SessionFolder& session) -> std::optional<std::string> {
        const auto summary = library->recording(session);
        if (!summary || !summary->customTitle) return std::nullopt;
        return summary->customTitle->toStdString();
    };
    // The reload is started and not awaited; the registry goes on without its result.
    windowLibrary.reload = [library](const SessionFolder& session) { library->reload(session); };
    m_windows = std::make_shared<AppWindows>(settings, std::move(factories), std::move(windowLibrary));

    auto microphone = AudioCapture::create();
    std::shared_ptr<platform::CameraBackend> backend = m_cameraBackend;
    // The microphone has no member in the graph and is handed over here. The settings, permissions
    // and control bar model go in by reference and are declared above m_inputs, so they outlast
    // the graph's own hold on it.
    m_inputs = LiveInputs::make(settings, *m_permissions, *m_controlBarModel,
                                InputDevices{microphone, m_camera, [] { return AudioInputDevice::all(); },
                                             [backend] { return listCameraDevices(*backend); }});

    // Gathers what the coordinator works with. The presenters, windows and inputs are shared
    // pointers, so the coordinator can hold them independently of the graph's members.
    AppEnvironment environment;
    environment.picker = m_picker;
    environment.controlBar = m_controlBar;
    environment.countdown = m_countdown;
    environment.bubble = m_bubble;
    environment.outline = m_outline;
    environment.windows = m_windows;
    environment.inputs = m_inputs;
    // Captures a share of the content, since each tracker is given a reference to it and the
    // factory may be called long after build() has returned.
    environment.makeSpaceTracker = [content](uint32_t displayID) -> std::unique_ptr<SpaceTracking> {
        return std::make_unique<SpaceTracker>(displayID, *content, scheduler());
    };
    environment.services = liveRecorderServices(*m_recordingsFolder, *m_catalog);
    // The coordinator's start-up may finish after the graph has gone (a quit during it): the
    // library is then left alone.
    const QPointer<RecordingLibrary> guardedLibrary(library);
    // No session means the whole library is reloaded; the next callback reloads a single folder
    // through the same helper.
    environment.library.reload = [guardedLibrary] { return reloadLibrary(guardedLibrary, std::nullopt); };
    environment.library.reloadFolder = [guardedLibrary](SessionFolder session) {
        return reloadLibrary(guardedLibrary, std::move(session));
    };
    environment.activeWindow = m_activeWindow;

    m_coordinator = AppCoordinator::make(settings, *m_permissions, *m_pickerModel, *m_controlBarModel, std::move(environment));
    // Started before the delegate receives it, so no entry point of the delegate can reach a
    // coordinator that has not been started.
    m_coordinator->start();
    m_delegate.setCoordinator(m_coordinator, *m_controlBarModel);

    // The library follows the recordings folder.
    m_recordingsFolder->onChange = [library] { library->reload(); };
    // The callback above covers later changes of folder; this call does the first load.
    library->reload();

    // Menus and the status item reach the coordinator through the delegate, which lets go of it
    // before the graph goes.
    AppDelegate* delegate = &m_delegate;
    declareHotkeys(*shortcuts);   // before the menu items that show them
    // Needs the library and the declared shortcuts' setting-up done; its menu is handed to the
    // main menu below.
    m_openRecentMenu = std::make_unique<OpenRecentMenu>(*library, settings);
    m_openRecentMenu->onOpen = [delegate](const SessionFolder& session) { delegate->open(session); };

    // Null when this build has no update configuration. The menus then get a null item, and
    // nothing else here depends on an updater.
    m_updater = Updater::makeIfConfigured(AppInfo::embedded(), {});
    if (m_updater) {
        m_updater->mayCheckInBackground = [delegate] {
            // Background checks are held off unless the coordinator is idle. With no coordinator
            // the answer is no, which covers the time after the delegate has released it.
            return delegate->coordinator() && delegate->coordinator()->currentState() == AppCoordinator::State::idle;
        };
    }

    // Made before the main menu, whose reveal callback copies the raw pointer. The window
    // factories read the member later and so see this same object.
    m_workspace = platform::makeSystemWorkspace();
    platform::Workspace* workspace = m_workspace.get();
    // Kept in a member because the main menu takes a pointer to it; a temporary would be gone when
    // the first command is chosen.
    m_menuCommands = std::make_unique<MenuCommands>(m_delegate.menuCommands());
    MainMenu::Dependencies menus;
    menus.openRecentMenu = m_openRecentMenu->menu();
    menus.application = m_menuCommands.get();
    menus.shortcuts = shortcuts;
    menus.checkForUpdatesItem = m_updater ? m_updater->makeMenuItem() : nullptr;
    // Asks the workspace once per file, so three files make three requests.
    menus.revealInFileManager = [workspace](const std::vector<std::filesystem::path>& files) {
        for (const std::filesystem::path& file : files) workspace->revealInFileManager(QString::fromStdString(file.string()));
    };
    menus.applicationName = AppInfo::embedded().applicationName;
    m_mainMenu = std::make_unique<MainMenu>(std::move(menus));

    // Calls makeMenuItem() a second time, so the status item does not reuse the action already
    // given to the main menu.
    m_statusItem = std::make_unique<StatusItemController>(StatusItemController::Dependencies{
        *m_controlBarModel, *library, shortcuts, nullptr, nullptr, m_updater ? m_updater->makeMenuItem() : nullptr});
    m_statusItem->setWindows({.settings = true, .editor = true, .recordings = true});
    // The delegate outlives the graph, so these callbacks may hold a plain pointer to it.
    m_statusItem->onNewRecording = [delegate] { delegate->newRecording(); };
    m_statusItem->onStop = [delegate] { delegate->stopRecording(); };
    m_statusItem->onOpenSettings = [delegate] { delegate->showSettings(); };
    m_statusItem->onOpenSession = [delegate](const SessionFolder& session) { delegate->open(session); };
    m_statusItem->onShowRecordings = [delegate] { delegate->showRecordings(); };
    m_statusItem->onQuit = [delegate] { delegate->requestTermination(AppDelegate::QuitSource::user); };

    // The shortcut listeners sit in a process-wide list that the graph's destructor does not
    // clear. A toggle pressed after the graph has gone finds the weak pointer expired and does
    // nothing; the pause callback goes to the delegate, which is still there.
    std::weak_ptr<AppCoordinator> weak = m_coordinator;
    installHotkeys(
        *shortcuts, [weak] { if (auto c = weak.lock()) c->toggleRecording(); }, [delegate] { delegate->togglePause(); });
    // The notifications exist since construction, but opening a session from one is connected
    // here, once the delegate has its coordinator.
    m_recoveryNotifications->onOpen = [delegate](const SessionFolder& session) { delegate->open(session); };

    // The first picker starts from what is on screen: start-up, and with it the commands this
    // launch brought, waits for the catalogue's first read.
    const QPointer<LiveAppGraph> self(this);
    m_catalog->refresh([self](const platform::Expected<void, SourceError>& outcome) {
        // A failed read is logged and start-up goes on regardless, so an unreadable window list
        // does not keep the application from starting.
        if (!outcome)
            platform::logError(lcApp(), QStringLiteral("Couldn’t refresh the window list: %1").arg(description(outcome.error())));
        // The read may end after the graph is destroyed; the QPointer is then null and start-up is
        // dropped.
        if (self) self->startUp();
    });
}

// Runs when the first catalogue read has ended. The delegate drives the start-up and gets a
// callback to report the recordings it recovered, so it needs no knowledge of the notifications
// object.
void LiveAppGraph::startUp() {
    RecoveryNotifications* notifications = m_recoveryNotifications.get();
    m_delegate.runStartUp([notifications](std::vector<SessionFolder> recovered) -> QCoro::Task<> {
        co_await notifications->notifyRecovered(std::move(recovered));
    });
}

}  // namespace norvale
