#pragma once
// Paints the recordings list: a day's title, or a recording's row of thumbnail, title (cut in the
// middle), detail line and status badge; and makes the rename field of the row being renamed.
// The field reports to the window model itself: Return and losing the focus commit, Escape
// cancels. GUI thread.

#include "library/RecordingSummary.h"

#include <QImage>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace norvale {

class RecordingsWindowModel;

class RecordingRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kThumbnailWidth = 64;
    static constexpr int kThumbnailHeight = 36;
    static constexpr int kSpacing = 12;
    static constexpr int kVerticalPadding = 4;
    static constexpr int kHeaderHeight = 30;

    // The picture to show for a recording, when there is one yet; asked on every paint.
    using ThumbnailSource = std::function<std::optional<QImage>(const RecordingSummary&)>;

    // `model` is not owned and outlives the delegate.
    RecordingRowDelegate(RecordingsWindowModel& model, ThumbnailSource thumbnail, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Time, duration as a clock and source, the absent ones left out, joined by " · ".
    static QString detailText(const RecordingSummary& recording);
    // The badge's rectangle in a row's rectangle; empty without a status.
    static QRect badgeRect(const QRect& row, const RecordingSummary& recording, const QFont& font);
    static QRect thumbnailRect(const QRect& row);

protected:
    // The rename field handles its own keys and focus.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    RecordingsWindowModel& m_model;   // not owned; outlives this
    const ThumbnailSource m_thumbnail;
};

}  // namespace norvale
