/*
 * Assembles the settings window from members the harness owns, then drives it with real pointer
 * and key input. The constructor fills the members in dependency order and gives AppWindows two
 * factories; the settings one reads the members when it is called, not when it is written.
 * controller() and window() reach the window through that registry, so show() comes before them.
 * The free helpers send input through the X server, then pump this thread's event loop, because
 * the widgets live on the same thread and answer only while it runs.
 */
#include "settings/support/SettingsWindowHarness.h"

#include "app/Hotkeys.h"
#include "camera/CameraDevices.h"
#include "platform/desktop/support/XcbTree.h"
#include "settings/SettingsCameraPreview.h"
#include "settings/SettingsTabs.h"
#include "settings/SettingsWindow.h"
#include "support/EventLoop.h"
#include "support/X11TestWindow.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QApplication>
#include <QRegularExpression>
#include <QThread>

namespace norvale::testing {

// A queued nullopt cancels too, and uses up its turn: with {nullopt, "/a"} the first call cancels
// and the second picks /a.
QCoro::Task<std::optional<std::filesystem::path>> QueuedChooser::chooseFolder(FolderChoiceRequest) {
    if (answers.empty()) co_return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    co_return answer;
}

// Later objects take references or pointers to earlier ones (settings to defaults, the menus to
// the shortcuts), so the order of these statements matters.
SettingsWindowHarness::SettingsWindowHarness(std::optional<std::filesystem::path> file) {
    settingsFile = file ? *file : home() / "config" / "settings.json";
    defaults = std::make_unique<platform::UserDefaults>(settingsFile);
    settings = std::make_unique<AppSettings>(*defaults);
    PermissionsSystem system;
    system.hasScreenCaptureAccess = [] { return true; };
    system.requestScreenCaptureAccess = [] { return true; };
    system.captureAuthorization = [](PermissionsSystem::MediaType) { return PermissionsSystem::AuthorizationStatus::authorized; };
    system.requestCaptureAccess = [](PermissionsSystem::MediaType) -> QCoro::Task<bool> { co_return true; };
    system.open = [](const QUrl&) {};
    permissions = std::make_unique<Permissions>(system, permissionDefaults);
    recordingsFolder = std::make_unique<RecordingsFolder>(*settings, chooser, home());
    shortcuts = std::make_unique<platform::GlobalShortcuts>(*defaults);
    declareHotkeys(*shortcuts);
    watch = std::make_unique<CaptureDeviceWatch>(center, noCameraNodes.path().toStdString());
    camera->setNodes({fakeNode(kCameraID, kCameraName, 0)});
    appCommands.commands[MenuCommand::showSettings] = {[this] { ++settingsCommands; }, {}};
    menus = std::make_unique<MainMenu>(MainMenu::Dependencies{&openRecent, &appCommands, shortcuts.get(), nullptr, {}, {}});

    AppWindows::Factories factories;
    factories.makeEditor = [](const SessionFolder& folder) { return std::make_unique<StandInEditor>(folder); };
    // The services hold plain pointers into the harness, so the window has to go before the
    // members do; the destructor sees to that.
    factories.makeSettings = [this](std::function<std::vector<SessionFolder>()> sessionsInUse) {
        SettingsWindowController::Services services;
        services.settings = settings.get();
        services.recordingsFolder = recordingsFolder.get();
        services.shortcuts = shortcuts.get();
        services.prefs = &prefs;
        services.defaults = defaults.get();
        // The lambda holds a share of the backend of its own instead of reaching it through the
        // harness.
        std::shared_ptr<FakeCameraBackend> backend = camera;
        services.listCameras = [backend] { return listCameraDevices(*backend); };
        services.listMicrophones = [] { return AudioInputDevice::all(); };
        services.center = &center;
        auto previewing = std::make_unique<SessionCameraPreviewing>(camera);
        // Taken before the move below gives the object away; it dangles once the window's preview
        // is destroyed.
        preview = previewing.get();
        services.camera = std::move(previewing);
        auto shell = std::make_unique<AppSettingsShell>(*permissions, std::make_unique<LauncherExtension>(AppInfo{}, [](const QUrl&) {}));
        shell->setMainMenu(menus.get());
        return std::make_unique<SettingsWindowHost>(std::move(shell), std::move(services), std::move(sessionsInUse));
    };
    windows = std::make_unique<AppWindows>(*settings, std::move(factories));
}

// The preview is stopped and its session drained while the window still owns them. preview stays
// null until the settings factory has run.
SettingsWindowHarness::~SettingsWindowHarness() {
    if (windows && windows->settingsWindow()) {
        controller().cameraPreview().stop();
        if (preview) preview->session().drain();
    }
    windows.reset();
    // Events posted during the teardown are delivered here, while the settings, shortcuts and
    // camera still exist.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Needs an existing settings window. The cast holds because the settings factory above makes
// nothing but a SettingsWindowHost.
SettingsWindowController& SettingsWindowHarness::controller() {
    return static_cast<SettingsWindowHost*>(windows->settingsWindow())->controller();
}

QWidget* SettingsWindowHarness::window() { return controller().window(); }

void SettingsWindowHarness::show(std::optional<SettingsPane> pane) {
    windows->showSettings(pane);
    QWidget* w = window();
    // Qt calls a window visible before the server has mapped it, so both are asked.
    pumpUntil([&] { return w->isVisible() && frameOf(w).viewable; });
    waitUntilFitted(controller());
    waitUntilPlaced(w);
}

void SettingsWindowHarness::close() {
    // Fetched before closing and read afterwards, so this relies on close() hiding the window, not
    // deleting it.
    QWidget* w = window();
    w->close();
    pumpUntil([&] { return !w->isVisible() && !frameOf(w).viewable; });
}

bool waitUntilFitted(SettingsWindowController& controller) {
    QWidget* w = controller.window();
    return pumpUntil([&] {
        // Read again on each pass, since the target may change while the tabs animate. The server
        // is asked last, once Qt's own size agrees.
        const QSize target = controller.tabs().fittedWindowSize();
        if (controller.tabs().isAnimating() || w->size() != target) return false;
        const WindowFrame frame = frameOf(w);
        return frame.width == target.width() && frame.height == target.height();
    });
}

void click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    clickAt(at);
}

void clickToggle(QCheckBox* toggle) {
    QStyleOptionButton option;
    // The option carries the widget's rectangle and layout direction, from which the style places
    // the box; right-to-left puts it at the other end.
    option.initFrom(toggle);
    const QRect box = toggle->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle);
    clickAt(toggle->mapToGlobal(box.center()));
}

WindowFrame moveWindow(QWidget* window, int x, int y) {
    const WindowFrame before = frameOf(window);
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                           QString::number(window->winId()), QString::number(x), QString::number(y)});
    // Arrival is recognised by x alone, in the server's frame and in Qt's position, so pass an x
    // that differs from the present one. A move in y only would wait out the 30 seconds.
    pumpUntil([&] { return frameOf(window).x != before.x && window->pos().x() != before.x; }, std::chrono::seconds(30));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    return frameOf(window);
}

bool chooseEntry(QComboBox* picker, int index) {
    if (index < 0 || index >= picker->count()) return false;
    click(picker);
    QAbstractItemView* view = picker->view();
    // Keys sent before the list is mapped would go to the window beneath it.
    if (!pumpUntil([&] { return view->isVisible() && frameOf(view->window()).viewable; }, std::chrono::seconds(30))) return false;
    // The open list takes the keyboard: from the first entry down to the wanted one, dividers
    // skipped as the list skips them.
    int steps = 0;
    // For A, divider, B, C and index 3, A and B are counted: Home selects A, and two Downs reach
    // C.
    for (int i = 0; i < index; ++i)
        if (picker->model()->flags(picker->model()->index(i, picker->modelColumn())) & Qt::ItemIsEnabled) ++steps;
    QStringList keys{QStringLiteral("key"), QStringLiteral("Home")};
    for (int i = 0; i < steps; ++i) keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    runProgram(QStringLiteral("xdotool"), keys);
    // A closed list is not enough: a disabled target or a lost key also closes it, on another
    // entry, so the index is compared too.
    return pumpUntil([&] { return !view->isVisible(); }, std::chrono::seconds(30)) && picker->currentIndex() == index;
}

QImage grabWidget(QWidget* widget, QRect rect) {
    if (rect.isNull()) rect = widget->rect();
    // Let every pending paint reach the server before the picture is taken.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    // The picture comes from the screen, so a window lying over the widget shows in it.
    const QPoint at = widget->mapToGlobal(rect.topLeft());
    return grabScreen(at.x(), at.y(), rect.width(), rect.height());
}

}  // namespace norvale::testing
