/*
 * Keeps the status item in step with the control bar's phase and clock. A change of either is
 * turned into a mode for apply, which gives the view its menu or takes it away, then shows a fixed
 * appearance or starts a chain of one-shot timers for the running time. Opening the menu reloads
 * the library and pauses the hotkey; the recent submenu is filled when it is about to show. User
 * actions leave through the callbacks.
 */
#include "app/StatusItemController.h"

#include "app/DesktopStatusItemView.h"
#include "app/Hotkeys.h"
#include "app/RecentRecordingEntry.h"
#include "hud/ControlBarModel.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMenuImage.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "session/Formatters.h"

#include <QAction>
#include <QMenu>

#include <cmath>

namespace norvale {

namespace {

// Past the next whole second, so the text changes just after the second turns.
constexpr double kTickSlackSeconds = 0.01;

}  // namespace

// m_hotkeyPausing is built from m_shortcuts, so the header must go on declaring m_shortcuts first.
StatusItemController::StatusItemController(Dependencies deps)
    : m_model(deps.model),
      m_library(deps.library),
      m_shortcuts(deps.shortcuts ? *deps.shortcuts : platform::GlobalShortcuts::shared()),
      m_scheduler(deps.scheduler ? *deps.scheduler : platform::MainThreadScheduler::shared()),
      m_view(deps.view ? std::move(deps.view) : std::make_unique<DesktopStatusItemView>()),
      m_hotkeyPausing(m_shortcuts, {kToggleRecordingShortcut}),
      m_menu(std::make_unique<QMenu>()) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_view->onClick = [this] { stopRecording(); };
    // The menu has to exist before the first apply, which enables or disables its New Recording
    // item.
    buildMenu(deps.checkForUpdatesItem);
    apply(StatusItemMode::idle());
    const auto follow = [this] { apply(statusItemMode(m_model.phase(), m_model.clock())); };
    connect(&m_model, &ControlBarModel::phaseChanged, this, follow);
    connect(&m_model, &ControlBarModel::clockChanged, this, follow);
    // Picks up a take that already runs at construction; if the mode is still idle, apply returns
    // at once.
    follow();
}

StatusItemController::~StatusItemController() {
    m_elapsedClock.cancel();
    cancelThumbnailLoads();
    // m_menu is declared after m_view and so destroyed before it; the view must let go of the menu
    // first.
    m_view->setMenu(nullptr);
}

void StatusItemController::buildMenu(QAction* checkForUpdatesItem) {
    QMenu& menu = *m_menu;
    m_newRecordingItem = menu.addAction(QStringLiteral("New Recording"), this, &StatusItemController::newRecording);
    m_shortcuts.bindMenuItem(m_newRecordingItem, kToggleRecordingShortcut);

    m_recentMenu = menu.addMenu(QStringLiteral("Recent Recordings"));
    m_recentMenu->setToolTipsVisible(true);
    connect(m_recentMenu, &QMenu::aboutToShow, this, &StatusItemController::rebuildRecentMenu);

    menu.addSeparator();
    // The lambda reads onOpenSettings when triggered, so the callback may be set after the menu is
    // built.
    m_settingsItem = menu.addAction(QStringLiteral("Settings…"), this, [this] { onOpenSettings(); });
    m_settingsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Adding an existing action does not make the menu its owner.
    if (checkForUpdatesItem) menu.addAction(checkForUpdatesItem);
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("Quit Norvale"), this, [this] { onQuit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    connect(&menu, &QMenu::aboutToShow, this, &StatusItemController::menuWillOpen);
    connect(&menu, &QMenu::aboutToHide, this, &StatusItemController::menuDidClose);
}

void StatusItemController::setWindows(const Windows& windows) {
    m_windows = windows;
    // Only this item changes at once; the editor and recordings flags are read at the next
    // rebuildRecentMenu.
    m_settingsItem->setEnabled(windows.settings);
}

void StatusItemController::stopRecording() {
    if (m_mode && m_mode->isTakeRunning()) onStop();
}

void StatusItemController::openRecent(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_recentFolders.size()) return;
    onOpenSession(m_recentFolders[static_cast<size_t>(index)]);
}

StatusItemAppearance StatusItemController::recordingAppearance(double seconds, const QLocale& locale) {
    return {StatusIcon::recording, false, formatClock(seconds, true), QStringLiteral("Stop recording"),
            QStringLiteral("Recording, ") + formatDurationUnits(seconds, locale) + QStringLiteral(". Click to stop.")};
}

StatusItemAppearance StatusItemController::appearance(const StatusItemMode& mode, const QLocale& locale) {
    switch (mode.state) {
    case StatusItemMode::Case::idle: return {StatusIcon::idle, true, {}, std::nullopt, QStringLiteral("Norvale")};
    // Used for a recording without a clock, which stands at zero; with a clock, apply goes to
    // showElapsed instead.
    case StatusItemMode::Case::recording: return recordingAppearance(0, locale);
    case StatusItemMode::Case::paused:
        return {StatusIcon::paused, false, formatClock(mode.elapsedSeconds, true), QStringLiteral("Stop recording"),
                QStringLiteral("Recording paused at ") + formatDurationUnits(mode.elapsedSeconds, locale) +
                    QStringLiteral(". Click to stop.")};
    case StatusItemMode::Case::finalising:
        return {StatusIcon::idle, false, QStringLiteral("Saving…"), std::nullopt, QStringLiteral("Saving the recording")};
    }
    return {};
}

void StatusItemController::apply(const StatusItemMode& mode) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_mode && *m_mode == mode) return;
    m_mode = mode;
    // A tick left from the old mode would run showElapsed with no clock to read, or put recording
    // text over the new mode's.
    m_elapsedClock.cancel();
    m_elapsedClock = {};

    // While a take runs there is no menu, so any click stops it.
    m_view->setMenu(mode.isTakeRunning() ? nullptr : m_menu.get());
    // While a recording is being saved the menu is back, but this item stays disabled until the
    // mode is idle.
    m_newRecordingItem->setEnabled(mode.state == StatusItemMode::Case::idle);
    if (mode.state == StatusItemMode::Case::recording && mode.clock) {
        showElapsed();
        return;
    }
    m_appearance = appearance(mode, QLocale());
    m_view->setAppearance(m_appearance);
}

void StatusItemController::showElapsed() {
    Q_ASSERT_X(m_mode && m_mode->clock, Q_FUNC_INFO, "the elapsed time needs a running take's clock");
    const platform::MediaTime now = platform::MediaTime::fromNanoseconds(m_scheduler.nowNs());
    // The time is read from the take's clock at each tick, not counted up, so late ticks do not
    // add up to an error.
    const double s = m_mode->clock->elapsedSeconds(now);
    m_appearance = recordingAppearance(s, QLocale());
    m_view->setAppearance(m_appearance);
    // At 12.3 s the delay is 13 - 12.3 + 0.01 = 0.71 s, and at exactly 12 s it is 1.01 s. A time
    // that is not finite would spoil the sum, so it is looked at again after one second.
    const double delay = std::isfinite(s) ? std::floor(s) + 1 - s + kTickSlackSeconds : 1.0;
    // The QPointer turns a tick that runs after the controller's end into nothing.
    QPointer<StatusItemController> self(this);
    m_elapsedClock = m_scheduler.after(platform::secondsToNs(delay), [self] {
        if (self) self->showElapsed();
    });
}

void StatusItemController::cancelThumbnailLoads() {
    for (std::stop_source& load : m_thumbnailLoads) load.request_stop();
    m_thumbnailLoads.clear();
}

void StatusItemController::rebuildRecentMenu() {
    NORVALE_ASSERT_MAIN_THREAD();
    // The loads were started for the old rows' actions, so they are stopped before clear() deletes
    // those actions.
    cancelThumbnailLoads();
    m_recentMenu->clear();
    m_recentFolders.clear();

    const std::vector<RecordingSummary>& recordings = m_library.recordings();
    // The rows are the library's first entries, not the list of recently opened names.
    const size_t rows = std::min(recordings.size(), kRecentRows);
    for (size_t i = 0; i < rows; ++i) {
        const RecordingSummary& summary = recordings[i];
        const RecentRecordingEntry entry = RecentRecordingEntry::make(summary);
        // Pushed in step with the rows, so row i opens m_recentFolders[i]; leaving out a row must
        // leave out its folder too.
        m_recentFolders.push_back(entry.folder);
        // The badge stands in the column where shortcuts stand, which these rows do not have.
        const QString text = entry.badge ? entry.title + QLatin1Char('\t') + *entry.badge : entry.title;
        QAction* item = m_recentMenu->addAction(text, this, [this, i] { openRecent(static_cast<int>(i)); });
        item->setData(static_cast<int>(i));
        item->setEnabled(m_windows.editor);
        item->setToolTip(entry.subtitle);
        item->setStatusTip(entry.subtitle);
        // A returned stop source is kept so that the next rebuild or the destructor can stop the
        // load.
        if (std::optional<std::stop_source> load = setRecordingMenuImage(*item, summary, m_library.thumbnails(), kThumbnailHeight))
            m_thumbnailLoads.push_back(std::move(*load));
    }
    if (rows == 0) {
        // The text is chosen at this moment: a library that finishes loading while the submenu is
        // open shows only after the next rebuild.
        QAction* none = m_recentMenu->addAction(m_library.isLoaded() ? QStringLiteral("No Recordings")
                                                                     : QStringLiteral("Loading…"));
        none->setEnabled(false);
    }
    // clear() removed these fixed items as well, so they are added anew each time.
    m_recentMenu->addSeparator();
    QAction* all = m_recentMenu->addAction(QStringLiteral("All Recordings…"), this, [this] { onShowRecordings(); });
    all->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    all->setEnabled(m_windows.recordings);
}

void StatusItemController::menuWillOpen() {
    // Reloading when the outer menu opens gives the library a head start on the submenu, which
    // reads it only when about to show.
    m_library.reload();
    m_hotkeyPausing.menuWillOpen();
}

// Ends the pause begun in menuWillOpen, so the two connections belong together.
void StatusItemController::menuDidClose() { m_hotkeyPausing.menuDidClose(); }

}  // namespace norvale
