#pragma once
// The recordings window's content: a spinner until the library has loaded, an empty state
// without recordings, a no-results state when the search finds nothing, else the list grouped
// by day with its context menu, the delete confirmation and the alerts. Everything it shows or
// changes is the window model's; the view keeps only the rows' loaded pictures. GUI thread.

#include "library/RecordingsWindowModel.h"

#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QLabel;
class QStackedWidget;

namespace norvale {

class RecordingRowDelegate;
class RecordingsListModel;

// The list: the Delete key asks to delete the selection the search shows.
class RecordingsListView final : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    std::function<void()> onDelete;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class RecordingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 640;
    static constexpr int kMinimumHeight = 420;
    enum class Content { loading, empty, noResults, list };

    // `model` is not owned and outlives the view. `shortcutText` gives the start/stop
    // shortcut's text, empty without one.
    RecordingsView(RecordingsWindowModel& model, std::function<QString()> shortcutText, QWidget* parent = nullptr);
    ~RecordingsView() override;

    // The empty state's text (rich text with the tray icon inline); `shortcut` empty: none.
    static QString emptyDescription(const QString& shortcut);

    Content content() const { return m_content; }
    RecordingsListView* list() const { return m_list; }
    RecordingsListModel* rows() const { return m_rows; }
    // The context menu last opened, while it is open.
    QMenu* contextMenu() const { return m_menu; }
    QMessageBox* confirmation() const { return m_confirmation; }
    QMessageBox* alertBox() const { return m_alertBox; }
    // Sections again with the current time, e.g. after midnight.
    void refresh();

private:
    void showContextMenu(const QPoint& at);
    std::optional<QImage> thumbnail(const RecordingSummary& recording);
    void forgetThumbnailsBut(const std::vector<std::string>& ids);
    void selectionFromView();
    void selectionToView();
    void renamingChanged();
    void deletionChanged();
    void alertChanged();
    RecordingsWindowModel::IDs idsAt(const QModelIndex& index) const;

    struct Thumbnail {
        std::optional<QImage> image;
        std::stop_source stop;
    };

    RecordingsWindowModel& m_model;   // not owned; outlives this
    const std::function<QString()> m_shortcutText;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_emptyText = nullptr;
    QLabel* m_noResultsTitle = nullptr;
    RecordingsListView* m_list = nullptr;
    RecordingsListModel* m_rows = nullptr;
    RecordingRowDelegate* m_delegate = nullptr;
    Content m_content = Content::loading;
    std::map<std::string, Thumbnail> m_thumbnails;
    QPointer<QMenu> m_menu;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_alertBox;
    std::optional<std::string> m_editing;   // the row whose rename field is open
    bool m_syncingSelection = false;
};

}  // namespace norvale
