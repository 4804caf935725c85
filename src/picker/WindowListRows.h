#pragma once
// The window list's sections as the rows of a list view: a heading row before each section's
// windows (not selectable), one row per window carrying what its row shows. Follows the
// WindowListModel: rebuilt when the windows or the query change, repainted when the chosen
// window or the highlight moves. Also paints the rows (WindowListRows::Delegate). GUI thread.

#include "picker/WindowListSection.h"

#include <QAbstractListModel>
#include <QImage>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class WindowListModel;

class WindowListRows final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        isHeadingRole = Qt::UserRole + 1,
        windowIDRole,
        appNameRole,
        isChosenRole,
        isHighlightedRole,
        iconRole,
    };
    static QString heading(WindowListSection::Kind kind);

    // `model` is not owned and outlives the rows.
    explicit WindowListRows(WindowListModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The row of a window, or none.
    std::optional<int> row(uint32_t windowID) const;
    bool isEmpty() const { return m_rows.empty(); }

    class Delegate final : public QStyledItemDelegate {
    public:
        // `prefs` is not owned and outlives the delegate.
        explicit Delegate(platform::AccessibilityPrefs& prefs, QObject* parent = nullptr);
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    private:
        platform::AccessibilityPrefs& m_prefs;
    };

private:
    struct Row {
        std::optional<WindowListSection::Kind> heading;   // a heading row, else a window row
        WindowInfo window;
        QImage icon;
    };
    void rebuild();
    void repaintAll();

    WindowListModel& m_model;
    std::vector<Row> m_rows;
};

}  // namespace norvale
