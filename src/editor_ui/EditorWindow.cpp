/*
 * Ties one recording's model to a window. Keys come in through EditorWindow, first as shortcut
 * overrides and then as presses, and go through handleKey to the model; the command methods call
 * the model themselves and beep when it refuses. Model signals flow back to the title, the
 * toolbar's enabled state and commandsChanged. The controller owns both the model and the window,
 * and the view keeps references into the model, so the window has to be deleted first. Closing and
 * quitting each get the edits written, and m_closed keeps quitting from repeating what closing
 * did.
 */
#include "editor_ui/EditorWindow.h"

#include "editor_ui/EditorKeys.h"
#include "editor_ui/EditorView.h"
#include "editor_ui/FrameFileChooser.h"
#include "export/EditorExportServices.h"
#include "export/ExportFolderBookmark.h"
#include "export/FrameExporter.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingSummary.h"
#include "library/RecordingTitles.h"
#include "platform/core/ApplicationNotifications.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Haptics.h"
#include "platform/desktop/ModalDialogs.h"
#include "platform/desktop/Symbols.h"
#include "session/AppAlert.h"
#include "session/AppSettings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoro/QCoroSignal>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>

namespace norvale {

namespace {

constexpr int kFrameSaveDelayMs = 300;
constexpr QChar kMiddleDot(0x00B7);
constexpr QChar kEmDash(0x2014);

QString saveFailureText(const QString& failure) { return QStringLiteral("Your edits couldn’t be saved: ") + failure; }

}  // namespace

// MARK: EditorWindow

EditorWindow::EditorWindow(QWidget* parent) : QMainWindow(parent) {}

// Qt sends a ShortcutOverride before it matches shortcuts, and accepting it turns the key into an
// ordinary press. The handler runs the command already at this point, so the press that follows
// must not run it again.
bool EditorWindow::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Reaches the window when no focused child took it. A Ctrl key the editor takes here
        // never becomes the menus' shortcut; its key press, which follows, is swallowed.
        auto* key = static_cast<QKeyEvent*>(event);
        // Forgets a key taken earlier whose press never arrived, so that it can't swallow a later
        // one.
        m_takenKey.reset();
        if (key->modifiers().testFlag(Qt::ControlModifier) && !platform::hasWindowModalDialog(*this) && keyHandler && keyHandler(*key)) {
            m_takenKey = std::make_pair(key->key(), key->modifiers());
            event->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

void EditorWindow::keyPressEvent(QKeyEvent* event) {
    // Key and modifiers must both match: after Ctrl+B was taken, a press of Ctrl+B is swallowed
    // once, while B or Ctrl+Shift+B goes on to the handler.
    if (m_takenKey && m_takenKey->first == event->key() && m_takenKey->second == event->modifiers()) {
        m_takenKey.reset();
        event->accept();
        return;
    }
    m_takenKey.reset();
    if (!platform::hasWindowModalDialog(*this) && keyHandler && keyHandler(*event)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The base class decides first. A close that was ignored leaves the window open, and the
    // controller must not shut the model down then.
    if (event->isAccepted() && onClose) onClose();
}

void EditorWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (onFrameChange) onFrameChange();
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (onFrameChange) onFrameChange();
}

// MARK: EditorWindowController

EditorWindowController::EditorWindowController(SessionFolder folder, EditorWindowServices services)
    : m_services(std::move(services)) {
    NORVALE_ASSERT_MAIN_THREAD();
    Q_ASSERT_X(m_services.settings && m_services.beeper && m_services.workspace, Q_FUNC_INFO,
               "the editor needs the settings, a beeper and a workspace");
    // A copy, since addExportServices fills in its empty members and the model then takes it by
    // move, while m_services stays as it was given.
    EditorModelSeams seams = m_services.seams;
    addExportServices(seams, m_services.exportServices);
    // The model is given a pointer to m_undoManager, which is declared before m_model and so is
    // destroyed after it. The model's save delay of 500'000'000 ns is half a second.
    m_model = std::make_unique<EditorModel>(std::move(folder), *m_services.settings, &m_undoManager, m_services.playback,
                                            kSaveDelayNs, std::move(seams));

    m_window = new EditorWindow;
    // A closed window is only hidden. The controller keeps it and deletes it in its own
    // destructor.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_window->resize(kWidth, kHeight);
    // Missing services are filled in before the view is made, because EditorViewServices holds
    // references and the pointers are dereferenced for it. Those made here are kept in members, so
    // they are still there when the destructor deletes the view.
    if (!m_services.prefs) {
        m_ownPrefs = platform::makeDesktopAccessibilityPrefs();
        m_services.prefs = m_ownPrefs.get();
    }
    if (!m_services.haptics) {
        m_ownHaptics = platform::makeSystemHaptics();
        m_services.haptics = m_ownHaptics.get();
    }
    if (!m_services.scheduler) m_services.scheduler = &platform::MainThreadScheduler::shared();
    m_view = new EditorView(*m_model,
                            EditorViewServices{*m_services.beeper, *m_services.workspace, *m_services.prefs,
                                               *m_services.haptics, *m_services.scheduler},
                            m_window);
    m_window->setCentralWidget(m_view);

    m_toolbar = new QToolBar(QStringLiteral("Toolbar"), m_window);
    m_toolbar->setObjectName(QStringLiteral("EditorToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);   // no customisation
    // An empty widget that takes the spare width and so pushes the items added after it to the far
    // end of the toolbar.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbarSpacer = m_toolbar->addWidget(spacer);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    // Puts in the controller's own two items until the host hands over those of its menu. It needs
    // both the toolbar and the model, whose canExport sets their state.
    setToolbarItems(nullptr, nullptr);

    // The callbacks below are stored in objects other than the controller, so they hold a guarded
    // pointer and do nothing once it is gone.
    QPointer<EditorWindowController> self(this);
    m_window->keyHandler = [self](const QKeyEvent& event) { return self && self->handleKey(event); };
    m_window->onClose = [self] {
        if (self) self->windowDidClose();
    };
    m_frameSave.setSingleShot(true);
    m_frameSave.setInterval(kFrameSaveDelayMs);
    connect(&m_frameSave, &QTimer::timeout, this, &EditorWindowController::saveFrame);

    updateTitle();
    connect(m_model.get(), &EditorModel::manifestChanged, this, &EditorWindowController::updateTitle);
    restoreFrame();
    // start() restarts a running timer, so a drag that sends many move events leads to one write,
    // 300 ms after the last of them.
    m_window->onFrameChange = [self] {
        if (self) self->m_frameSave.start();
    };

    // A close asked for by the model takes the same path as one by the user, through closeEvent to
    // windowDidClose.
    m_model->onRequestClose = [self] {
        if (self && self->m_window) self->m_window->close();
    };
    platform::NotificationCenter& center = m_services.center ? *m_services.center : platform::NotificationCenter::defaultCenter();
    m_terminationObserver = center.addObserver(QString::fromLatin1(platform::kApplicationWillTerminateNotification), nullptr,
                                               [self](const platform::Notification&) {
                                                   if (self) self->applicationWillTerminate();
                                               });

    // Phase, edits, selection, zoom and the like decide which commands are possible, so these
    // signals share one handler. The list is deduced as one type, so a signal added here must have
    // the same signature as the others.
    for (auto signal : {&EditorModel::phaseChanged, &EditorModel::editsChanged, &EditorModel::selectionChanged,
                        &EditorModel::timelineViewportChanged, &EditorModel::exportChanged, &EditorModel::isSessionDeletedChanged,
                        &EditorModel::isBubbleSelectedChanged, &EditorModel::bubbleTrackChanged}) {
        connect(m_model.get(), signal, this, [this] {
            updateToolbarItems();
            emit commandsChanged();
        });
    }
    updateToolbarItems();
    // Comes last, so that the phase changes of loading find the view, the toolbar and the
    // connections in place.
    m_model->load();
}

EditorWindowController::~EditorWindowController() {
    // Still set only when the window never closed, as windowDidClose removes the observer and
    // resets the token.
    if (m_terminationObserver) {
        platform::NotificationCenter& center = m_services.center ? *m_services.center : platform::NotificationCenter::defaultCenter();
        center.removeObserver(*m_terminationObserver);
    }
    if (m_window) {
        // Deleting the window must not call back into a controller that is being destroyed.
        m_window->keyHandler = nullptr;
        m_window->onClose = nullptr;
        m_window->onFrameChange = nullptr;
    }
    // A window destroyed without closing still ends the model's work and writes its edits.
    if (!m_closed) m_model->close();
    // Deleted here and not left to its QPointer, which owns nothing. The members go after this
    // body, so the view and an open export sheet are gone before the model they refer to.
    delete m_window.data();
}

// May be called again to swap the items. The old ones leave the toolbar, but only those parented
// to the controller are deleted, since the others belong to whoever passed them in. A passed item
// isn't connected to a command here; its owner does that.
void EditorWindowController::setToolbarItems(QAction* exportItem, QAction* exportFrameItem) {
    NORVALE_ASSERT_MAIN_THREAD();
    for (QAction* old : {m_exportItem.data(), m_exportFrameItem.data()}) {
        if (!old) continue;
        m_toolbar->removeAction(old);
        if (old->parent() == this) old->deleteLater();
    }
    if (!exportFrameItem) {
        exportFrameItem = new QAction(QStringLiteral("Export Frame…"), this);
        connect(exportFrameItem, &QAction::triggered, this, &EditorWindowController::exportFrame);
    }
    if (!exportItem) {
        exportItem = new QAction(QStringLiteral("Export…"), this);
        connect(exportItem, &QAction::triggered, this, &EditorWindowController::exportRecording);
    }
    // Held in QPointers, so if the host deletes its menu items, these become null and
    // updateToolbarItems skips them.
    m_exportFrameItem = exportFrameItem;
    m_exportItem = exportItem;
    exportFrameItem->setIcon(platform::symbolIcon(platform::Symbol::photo));
    exportFrameItem->setToolTip(QStringLiteral("Save the frame in the preview as a full-size PNG (Ctrl+Shift+E)"));
    exportItem->setIcon(platform::symbolIcon(platform::Symbol::share));
    exportItem->setToolTip(QStringLiteral("Export the recording as an MP4 (Ctrl+E)"));
    m_toolbar->addAction(exportFrameItem);
    m_toolbar->addAction(exportItem);
    const std::pair<QAction*, const char*> named[] = {{exportFrameItem, "Export Frame"}, {exportItem, "Export"}};
    for (const auto& [item, name] : named) {
        // The toolbar makes an action's button when the action is added, so the button can be
        // looked up only now. Without focus it leaves the keyboard to the editor.
        if (QWidget* button = m_toolbar->widgetForAction(item)) {
            button->setAccessibleName(QString::fromLatin1(name));
            button->setFocusPolicy(Qt::NoFocus);
        }
    }
    updateToolbarItems();
}

void EditorWindowController::updateToolbarItems() {
    const bool enabled = canExport();
    if (m_exportItem) m_exportItem->setEnabled(enabled);
    if (m_exportFrameItem) m_exportFrameItem->setEnabled(enabled);
}

// MARK: Title and frame

QString EditorWindowController::windowTitle(const QString& title, const QString& subtitle) {
    // For example, "Demo" and "Display" give "Demo — Display".
    return title + QLatin1Char(' ') + kEmDash + QLatin1Char(' ') + subtitle;
}

QString EditorWindowController::title() const {
    // There is no manifest until the model has one, hence the plain word. A stored title that
    // sanitizes to nothing is passed over for the default one, made from the creation date.
    const std::optional<SessionManifest>& manifest = m_model->manifest();
    if (!manifest) return QStringLiteral("Recording");
    if (manifest->title)
        if (std::optional<QString> clean = sanitizedTitle(QString::fromStdString(*manifest->title))) return *clean;
    return defaultTitle(manifest->createdAt, RecordingDateFormat::current());
}

QString EditorWindowController::subtitle() const {
    const std::optional<SessionManifest>& manifest = m_model->manifest();
    if (!manifest) return QString::fromStdString(m_model->folder().url.filename().string());
    const QString source = sourceDescription(manifest->source);
    // The date is added only beside a title of the user's own, because the default title is
    // already made from it. The test is the one title() uses, so the two can't disagree.
    if (manifest->title && sanitizedTitle(QString::fromStdString(*manifest->title)))
        return source + QLatin1Char(' ') + kMiddleDot + QLatin1Char(' ') +
               formatRecordingDate(manifest->createdAt, "yMMMdjm", RecordingDateFormat::current());
    return source;
}

void EditorWindowController::updateTitle() {
    if (m_window) m_window->setWindowTitle(windowTitle(title(), subtitle()));
}

void EditorWindowController::restoreFrame() {
    platform::UserDefaults& defaults = m_services.defaults ? *m_services.defaults : platform::UserDefaults::standard();
    if (const std::optional<platform::UserDefaults::Bytes> saved = defaults.dataValue(kFrameKey)) {
        const QByteArray bytes(reinterpret_cast<const char*>(saved->data()), qsizetype(saved->size()));
        // Bytes that Qt can't read as a window geometry make this false, and the window is centred
        // as if nothing had been saved.
        if (m_window->restoreGeometry(bytes)) return;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a screen whose available area is 1920 by 1040 at 0,0, a window of 1100 by 760 lands
        // at 410,140. The available area leaves out panels and docks.
        QRect frame(QPoint(0, 0), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

void EditorWindowController::saveFrame() {
    if (!m_window) return;
    platform::UserDefaults& defaults = m_services.defaults ? *m_services.defaults : platform::UserDefaults::standard();
    const QByteArray geometry = m_window->saveGeometry();
    platform::UserDefaults::Bytes bytes(geometry.begin(), geometry.end());
    // Moving the window and putting it back, or closing it right after a timed save, gives the
    // same bytes and writes nothing.
    if (defaults.dataValue(kFrameKey) == bytes) return;
    defaults.set(kFrameKey, std::move(bytes));
}

// MARK: Commands

void EditorWindowController::beep() { m_services.beeper->beep(); }

bool EditorWindowController::canExport() const { return m_model->canExport(); }
bool EditorWindowController::canCut() const { return m_model->canCutSelection(); }

bool EditorWindowController::canDelete() const {
    const bool ready = m_model->phase().kind == EditorModel::Phase::Kind::ready && !m_model->isSessionDeleted();
    // Follows the order of deleteSelection: with the bubble selected, a keyframe at the playhead
    // comes first, and otherwise it depends on whether the selection can be cut. The two must
    // change together, or the menu would offer a command that only beeps.
    if (ready && m_model->isBubbleSelected() && m_model->keyframeIndexAtPlayhead()) return true;
    return m_model->canCutSelection();
}

bool EditorWindowController::canZoomTimelineIn() const { return m_model->canZoomTimelineIn(); }

bool EditorWindowController::canZoomTimelineOut() const {
    return m_model->phase().kind == EditorModel::Phase::Kind::ready && !m_model->isSessionDeleted() &&
           m_model->timelineViewport().zoom > 1;
}

void EditorWindowController::exportRecording() {
    if (!m_model->beginExport()) beep();
}

void EditorWindowController::cut() {
    if (!m_model->cutSelection()) beep();
}

void EditorWindowController::deleteSelection() {
    const bool ready = m_model->phase().kind == EditorModel::Phase::Kind::ready && !m_model->isSessionDeleted();
    if (ready && m_model->isBubbleSelected()) {
        if (const std::optional<int> index = m_model->keyframeIndexAtPlayhead())
            if (m_model->deleteKeyframe(*index)) return;
    }
    if (!m_model->cutSelection()) beep();
}

void EditorWindowController::zoomTimelineIn() {
    if (!m_model->zoomTimelineIn()) beep();
}

void EditorWindowController::zoomTimelineOut() {
    if (!m_model->zoomTimelineOut()) beep();
}

void EditorWindowController::zoomTimelineToFit() {
    if (!m_model->zoomTimelineToFit()) beep();
}

// MARK: Keys

bool EditorWindowController::handleKey(const QKeyEvent& event) {
    NORVALE_ASSERT_MAIN_THREAD();
    EditorKeyCommand::Key key = editorKey(event);
    // A command the model refuses still counts as taken: it beeps and returns true, so the key
    // doesn't go on to a menu shortcut. Only a key with no command at all, held or not, returns
    // false.
    if (const std::optional<EditorKeyCommand> command = EditorKeyCommand::fromKey(key)) {
        if (!m_model->handle(*command)) beep();
        return true;
    }
    // A held key whose command acts only on its first press is swallowed without a beep.
    key.isRepeat = false;
    return EditorKeyCommand::fromKey(key).has_value();
}

// MARK: Exports

bool EditorWindowController::hasActiveExport() const {
    const ExportModel* exportModel = m_model->exportModel();
    // An export model alone isn't enough, as it can be in a phase other than exporting while its
    // sheet is open.
    return exportModel && exportModel->phase().kind == ExportModel::Phase::Kind::exporting;
}

QCoro::Task<void> EditorWindowController::cancelExport() {
    // The export model can be deleted during the wait, so a guarded pointer is tested again after
    // each resumption.
    QPointer<ExportModel> exportModel = m_model->exportModel();
    if (!exportModel || exportModel->phase().kind != ExportModel::Phase::Kind::exporting) co_return;
    if (const auto& task = exportModel->task()) task->cancel();
    // Cancelling is only a request. The loop waits for phase changes until one leaves the
    // exporting phase, since a change may also come while it is still exporting.
    while (exportModel && exportModel->phase().kind == ExportModel::Phase::Kind::exporting)
        co_await qCoro(exportModel.data(), &ExportModel::phaseChanged);
}

std::filesystem::path EditorWindowController::frameExportFolder() const {
    // The folder chosen for exports comes first, then the current recordings folder, then the
    // system's folder for movies.
    const ExportFolderBookmark::Resolution resolution = ExportFolderBookmark::resolve(*m_services.settings);
    if (resolution.kind == ExportFolderBookmark::Resolution::Kind::chosen) return resolution.url;
    if (const std::optional<std::filesystem::path> recordings = currentRecordingsFolder()) return *recordings;
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
}

void EditorWindowController::exportFrame() {
    NORVALE_ASSERT_MAIN_THREAD();
    // Without a window no exporter is asked for, so one null test covers both a missing window and
    // a model that has no frame to give.
    std::shared_ptr<FrameExporter> exporter = m_window ? m_model->makeFrameExporter() : nullptr;
    if (!exporter) {
        beep();
        return;
    }
    runFrameExport(this, std::move(exporter));
}

QCoro::Task<> EditorWindowController::runFrameExport(QPointer<EditorWindowController> self,
                                                     std::shared_ptr<FrameExporter> exporter) {
    // The coroutine is static and can outlive the controller, so self is tested after each
    // co_await before it is used. QCoro runs it at once up to its first wait and lets it go on
    // though exportFrame drops the task. Each way out with the controller alive must take this
    // count back, or isExportingFrame stays true.
    ++self->m_frameExports;
    // The render runs while the user picks the file.
    std::stop_source stop;
    auto render = exporter->render(stop.get_token());
    FrameFileChooser* chooser = self->m_services.frameChooser;
    if (!chooser) {
        if (!self->m_ownChooser) self->m_ownChooser = std::make_unique<FrameFileDialog>();
        chooser = self->m_ownChooser.get();
    }
    const std::optional<std::filesystem::path> file =
        co_await chooser->chooseFile(self->m_window, self->frameExportFolder(), exporter->suggestedFileName());
    if (!self) {
        stop.request_stop();
        co_return;
    }
    // No file means the user cancelled: the render is told to stop and nothing is reported.
    if (!file) {
        stop.request_stop();
        --self->m_frameExports;
        co_return;
    }
    std::optional<FrameExporter::RenderResult> rendered = co_await render;
    if (!self) co_return;
    // No value: the render was stopped, which only a cancel does.
    std::optional<QString> failure;
    // The result has three states: no value when stopped, a value holding an error, or a value
    // holding the frame. An error that is itself a cancellation is left silent; another one
    // becomes the failure text.
    if (rendered && !*rendered && !rendered->error().isCancelled()) {
        failure = description(*rendered->error().renderError);
    } else if (rendered && *rendered) {
        // The frame is moved out of the result, so rendered can't be used after this.
        std::optional<FrameExporter::SaveResult> saved = co_await exporter->save(std::move(**rendered), *file);
        if (!self) co_return;
        if (saved && !*saved) failure = description(saved->error());
    }
    if (failure) self->showFrameExportFailure(*failure);
    --self->m_frameExports;
}

void EditorWindowController::showFrameExportFailure(const QString& text) {
    platform::logError(lcEditor(), QStringLiteral("Couldn’t export the frame: %1").arg(text));
    AppAlert{QStringLiteral("The frame couldn’t be saved."), text}.present(m_window);
}

// MARK: Closing and quitting

void EditorWindowController::windowDidClose() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_closed) return;
    // Set before the rest, so that a second call, the destructor and a later quit don't close the
    // model again.
    m_closed = true;
    // A move in the last 300 ms may still be waiting on the timer, so the timer is stopped and the
    // frame is written now.
    m_frameSave.stop();
    saveFrame();
    if (m_terminationObserver) {
        platform::NotificationCenter& center = m_services.center ? *m_services.center : platform::NotificationCenter::defaultCenter();
        center.removeObserver(*m_terminationObserver);
        m_terminationObserver.reset();
    }
    // Closing writes what is pending and waits for it; a write that failed would otherwise be
    // lost with nothing but a log line, so the user is told.
    if (const std::optional<QString> failure = m_model->close())
        AppAlert{saveFailureText(*failure), std::nullopt}.present();
    // Called last, when the frame and the edits have been dealt with.
    if (onClose) onClose();
}

void EditorWindowController::applicationWillTerminate() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_closed) return;
    // The order matters: saveNow hands over the pending edits, drain waits until the writer's
    // queue is empty, and only then does lastWriteFailure tell how those writes ended.
    m_model->saveNow();
    // The quit path drains every writer after this; this editor's own writes are awaited here
    // so that a failed one can be told before the process ends.
    m_model->writer().queue().drain();
    const std::optional<QString> failure = m_model->lastWriteFailure();
    if (!failure) return;
    // The process ends once this returns: the alert is waited for here.
    QPointer<QMessageBox> alert = AppAlert{saveFailureText(*failure), std::nullopt}.present();
    if (!alert) return;
    // A nested event loop keeps the alert working while this call waits. It ends when the message
    // box is destroyed, so an alert that was closed but not deleted would hold up the quit.
    QEventLoop loop;
    connect(alert.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace norvale
