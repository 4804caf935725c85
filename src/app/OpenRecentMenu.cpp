/*
 * Fills the submenu anew from the stored recent list and the library each time it is about to
 * show. Rows find their recording by index: rebuild() adds one action and one folder per recording
 * in the same pass, and openRecording() looks the index up again. Picture loads still running
 * belong to the current rows, so they are stopped before those rows go and again at destruction.
 */
#include "app/OpenRecentMenu.h"

#include "app/RecentList.h"
#include "app/RecentRecordingEntry.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMenuImage.h"
#include "platform/core/SerialQueue.h"
#include "session/AppSettings.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace norvale {

OpenRecentMenu::OpenRecentMenu(RecordingLibrary& library, AppSettings& settings)
    : m_menu(std::make_unique<QMenu>(QStringLiteral("Open Recent"))), m_library(library), m_settings(settings) {
    m_menu->setToolTipsVisible(true);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &OpenRecentMenu::rebuild);
    rebuild();   // so "Clear Menu" is there before the first show
}

OpenRecentMenu::~OpenRecentMenu() { cancelThumbnailLoads(); }

void OpenRecentMenu::cancelThumbnailLoads() {
    for (std::stop_source& load : m_thumbnailLoads) load.request_stop();
    m_thumbnailLoads.clear();
}

void OpenRecentMenu::rebuild() {
    NORVALE_ASSERT_MAIN_THREAD();
    // Stop requests go out before clear() deletes the actions the loads were started for.
    cancelThumbnailLoads();
    m_menu->clear();
    m_folders.clear();
    const std::vector<RecordingSummary> recent =
        recentRecordings(m_settings.recentlyOpenedRecordings(), m_library.recordings());
    for (size_t i = 0; i < recent.size(); ++i) {
        const RecordingSummary& summary = recent[i];
        m_folders.push_back(summary.folder);
        // The row captures its index by value; the third row holds 2 and opens m_folders[2].
        // Folders must therefore be pushed in row order, with no recording skipped.
        QAction* item = m_menu->addAction(summary.title, this, [this, i] { openRecording(static_cast<int>(i)); });
        item->setData(static_cast<int>(i));
        item->setToolTip(recordingDateAndLength(summary));
        // A stop source comes back only in some cases; an empty result leaves nothing to cancel
        // later.
        if (std::optional<std::stop_source> load = setRecordingMenuImage(*item, summary, m_library.thumbnails(), kThumbnailHeight))
            m_thumbnailLoads.push_back(std::move(*load));
    }
    if (!recent.empty()) m_menu->addSeparator();
    QAction* clearItem = m_menu->addAction(QStringLiteral("Clear Menu"), this, &OpenRecentMenu::clear);
    clearItem->setEnabled(!recent.empty());
}

void OpenRecentMenu::openRecording(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_folders.size()) return;
    onOpen(m_folders[static_cast<size_t>(index)]);
}

// Changes the setting alone; the rows themselves go at the next rebuild.
void OpenRecentMenu::clear() { m_settings.setRecentlyOpenedRecordings({}); }

}  // namespace norvale
