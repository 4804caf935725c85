#pragma once
// The File menu's "Open Recent" submenu: the recordings most recently opened in an editor (the
// `recentlyOpenedRecordings` setting), each with its picture and, in its tool tip, date and
// length; then "Clear Menu". Rebuilt each time it is about to show; a chosen row calls onOpen.
// GUI thread only.

#include "session/SessionFolder.h"

#include <QObject>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class QMenu;

namespace norvale {

class AppSettings;
class RecordingLibrary;

class OpenRecentMenu final : public QObject {
    Q_OBJECT
public:
    static constexpr int kThumbnailHeight = 16;   // points

    // Both not owned; they outlive this.
    OpenRecentMenu(RecordingLibrary& library, AppSettings& settings);
    ~OpenRecentMenu() override;

    QMenu* menu() const { return m_menu.get(); }
    // Does nothing until set.
    std::function<void(const SessionFolder&)> onOpen = [](const SessionFolder&) {};

    // The folders of the rows now shown, in row order.
    const std::vector<SessionFolder>& folders() const { return m_folders; }
    void rebuild();
    // The row's index into folders(); out of range does nothing.
    void openRecording(int index);
    // Empties the stored list.
    void clear();

private:
    void cancelThumbnailLoads();

    const std::unique_ptr<QMenu> m_menu;
    RecordingLibrary& m_library;   // not owned; outlives this
    AppSettings& m_settings;       // not owned; outlives this
    std::vector<SessionFolder> m_folders;
    std::vector<std::stop_source> m_thumbnailLoads;
};

}  // namespace norvale
