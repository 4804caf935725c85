/*
 * Builds the settings window with its models and five panes, and joins them with callbacks. The
 * constructor makes the models first because the panes are given them, then fits and places the
 * window, and attaches the window's callbacks last. Showing the hidden window refreshes the models
 * and starts the device list; closing saves the position and stops the device list and the camera
 * preview. The position lives in the user defaults and is written on moves and on close.
 */
#include "settings/SettingsWindowController.h"

#include "library/FolderDialogChooser.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Workspace.h"
#include "settings/AudioSettingsPane.h"
#include "settings/CameraSettingsPane.h"
#include "settings/ExportFolderModel.h"
#include "settings/ExportSettingsPane.h"
#include "settings/RecordingSettingsPane.h"
#include "settings/SettingsCameraPreview.h"
#include "settings/SettingsPaneLayout.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsShell.h"
#include "settings/SettingsTabs.h"
#include "settings/SettingsWindow.h"
#include "settings/StorageSettingsModel.h"
#include "settings/StorageSettingsPane.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace norvale {

// `settings`, `shell`, `recordingsFolder`, `shortcuts` and `prefs` are dereferenced here and must
// be set; `defaults`, `center`, `chooser` and `reveal` may be left empty.
SettingsWindowController::SettingsWindowController(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    Services& s = const_cast<Services&>(m_services);
    platform::NotificationCenter& center = s.center ? *s.center : platform::NotificationCenter::defaultCenter();
    m_devices = std::make_unique<DeviceList>(s.listCameras, s.listMicrophones, center);
    m_cameraPreview = std::make_unique<SettingsCameraPreview>(std::move(s.camera));
    m_storage = std::make_unique<StorageSettingsModel>(*s.settings);
    m_storage->reveal = s.reveal;
    if (!m_storage->reveal) {
        std::shared_ptr<platform::Workspace> workspace = platform::makeSystemWorkspace();
        // The callback shares ownership of the workspace, which therefore lives as long as the
        // callback does.
        m_storage->reveal = [workspace](const std::filesystem::path& folder) {
            workspace->revealInFileManager(QString::fromStdString(folder.string()));
        };
    }

    FolderChooser* chooser = s.chooser;
    if (!chooser) {
        m_ownChooser = std::make_unique<FolderDialogChooser>();
        chooser = m_ownChooser.get();
    }
    m_exportFolder = std::make_unique<ExportFolderModel>(*s.settings, *chooser);

    m_window = new SettingsWindow;
    auto* column = new QVBoxLayout(m_window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    m_tabs = new SettingsTabs(*s.prefs, m_window);
    column->addWidget(m_tabs);

    QPointer<SettingsTabs> tabs(m_tabs);
    auto add = [&](SettingsPane pane, const QString& label, platform::Symbol symbol, QWidget* view) {
        auto* page = new SettingsPaneLayout(view);
        page->setObjectName(QString::fromLatin1(identifier(pane).data(), int(identifier(pane).size())) + QStringLiteral("Pane"));
        // The guarded pointer turns a height change that arrives after the tabs are gone into
        // nothing.
        page->onHeightChange = [tabs, pane] {
            if (tabs) tabs->paneHeightDidChange(pane);
        };
        m_tabs->addTab(pane, label, settingsIcon(symbol), page);
    };
    m_recordingPane = new RecordingSettingsPane(*s.settings, *s.shell, *s.shortcuts);
    add(SettingsPane::recording, tr("Recording"), platform::Symbol::recordCircle, m_recordingPane);
    m_cameraPane = new CameraSettingsPane(*s.settings, *m_devices, *s.shell, *m_cameraPreview);
    add(SettingsPane::camera, tr("Camera"), platform::Symbol::video, m_cameraPane);
    m_audioPane = new AudioSettingsPane(*s.settings, *m_devices, *s.shell);
    add(SettingsPane::audio, tr("Audio"), platform::Symbol::waveform, m_audioPane);
    m_exportPane = new ExportSettingsPane(*s.settings, *m_exportFolder);
    add(SettingsPane::exportPane, tr("Export"), platform::Symbol::share, m_exportPane);
    // The standard export folder is the recordings folder: a new one shows at once.
    ExportFolderModel* exportFolder = m_exportFolder.get();
    m_storagePane = new StorageSettingsPane(*m_storage, *s.recordingsFolder, [exportFolder] { exportFolder->refresh(); });
    add(SettingsPane::storage, tr("Storage"), platform::Symbol::drive, m_storagePane);

    // The menu bar goes in before the fitting below, because its height is part of the window's.
    s.shell->installMenuBar(m_window);
    // Set by hand, since the first tab became current before addTab() had recorded it and
    // didSelect() had no label to use.
    m_window->setWindowTitle(m_tabs->selectedLabel());
    m_tabs->resizeWindowToSelectedPane(false);
    m_needsCentering = !restoreFrame();

    m_window->onClose = [this] { windowWillClose(); };
    m_window->onActivate = [this] { windowDidBecomeKey(); };
    m_window->onMove = [this] { saveFrame(); };
    SettingsCameraPreview* preview = m_cameraPreview.get();
    m_tabs->onSelect = [preview](std::optional<SettingsPane> pane) {
        // Having no selected pane counts as leaving the camera pane too.
        if (pane != SettingsPane::camera) preview->stop();
    };
}

SettingsWindowController::~SettingsWindowController() {
    m_cameraPreview->stop();
    m_devices->stop();
    // The panes refer to the models, and the members are destroyed after this body, so the window
    // and its panes must go first.
    delete m_window;
}

void SettingsWindowController::showWindow() {
    if (!m_window->isVisible()) {
        refreshModels();
        m_tabs->resizeWindowToSelectedPane(false);
        // Comes after the fit, because centring uses the window's new size. On a screen area of
        // 1920 by 1040 at the origin, with its centre at (959, 519), a window of 540 by 400 goes
        // to (689, 319).
        if (m_needsCentering) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
            }
            m_needsCentering = false;
        }
    }
    const bool firstShow = !m_shownBefore;
    m_shownBefore = true;
    m_window->show();
    // Window managers place a new window where they like; the saved place is asked for again
    // once the window is mapped.
    if (firstShow && m_restoredPosition) m_window->move(*m_restoredPosition);
    m_window->raise();
    m_window->activateWindow();
}

// Also starts the device list, which windowWillClose() stops again. resetCleanup() drops an old
// cleanup result but leaves a running check or deletion alone.
void SettingsWindowController::refreshModels() {
    m_devices->start();
    m_exportFolder->clearChoiceError();
    m_exportFolder->refresh();
    m_storage->refresh();
    m_storage->resetCleanup();
    m_services.shell->refreshLauncher();
}

void SettingsWindowController::windowDidBecomeKey() {
    m_devices->refresh();
    // A folder renamed or deleted in the file manager meanwhile shows as it is now.
    m_exportFolder->refresh();
}

// Runs from the close event, before Qt hides the window, so the position saved is the one it
// closed at.
void SettingsWindowController::windowWillClose() {
    saveFrame();
    m_devices->stop();
    m_cameraPreview->stop();
    if (onClose) onClose();
}

void SettingsWindowController::saveFrame() {
    if (!m_services.defaults) return;
    const QPoint at = m_window->pos();
    const platform::Json frame = {{"x", at.x()}, {"y", at.y()}};
    // A drag can report many moves; an unchanged position is not written again.
    if (m_services.defaults->jsonValue(kFrameKey) == frame) return;
    m_services.defaults->set(kFrameKey, platform::UserDefaults::JsonValue{frame});
}

// True only when both coordinates are stored as integers; a missing `y` or a value of 12.5 gives
// false, and the window is centred at its first show. The position is also kept, so that
// showWindow() can ask for it again.
bool SettingsWindowController::restoreFrame() {
    if (!m_services.defaults) return false;
    const auto frame = m_services.defaults->jsonValue(kFrameKey);
    if (!frame || !frame->is_object()) return false;
    const auto x = frame->find("x"), y = frame->find("y");
    if (x == frame->end() || y == frame->end() || !x->is_number_integer() || !y->is_number_integer()) return false;
    m_restoredPosition = QPoint(x->get<int>(), y->get<int>());
    m_window->move(*m_restoredPosition);
    return true;
}

}  // namespace norvale
