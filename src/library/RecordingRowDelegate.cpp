/*
 * Paints the rows of the recordings list and supplies the field in which a title is edited. A row
 * is either a header or a recording with thumbnail, title, detail line and optional badge; the
 * geometry helpers are shared by painting and by placing the editor, so that the field lands on
 * the title it replaces. The text being typed lives in the window model: the field writes the
 * draft there, and committing or cancelling goes to the model as well. The list model is only
 * read.
 */
#include "library/RecordingRowDelegate.h"

#include "library/RecordingsListModel.h"
#include "library/RecordingsWindowModel.h"
#include "session/Formatters.h"
#include "platform/desktop/Symbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace norvale {

namespace {

constexpr int kSideMargin = 8;
constexpr int kLineGap = 2;
constexpr int kBadgePaddingX = 7;
constexpr int kBadgePaddingY = 2;
constexpr int kMinimumBadgeGap = 8;
constexpr int kThumbnailRadius = 5;
const QColor kOrange{255, 149, 0};

QColor quaternaryFill(const QPalette& palette) {
    QColor c = palette.color(QPalette::Text);
    c.setAlphaF(0.1f);
    return c;
}

QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

// A font sized in pixels reports a point size of -1; it gets 9 points, whereas a 10-point font
// becomes 8.5.
QFont smallerFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return f;
}

void drawSymbol(QPainter* p, const QRect& r, platform::Symbol symbol, const QColor& colour) {
    platform::symbolIcon(symbol, colour).paint(p, r);
}

// The title field of the row being renamed, bound to the model's draft.
class RenameField final : public QLineEdit {
public:
    RenameField(RecordingsWindowModel& model, QWidget* parent) : QLineEdit(parent), m_model(&model) {
        setAccessibleName(QStringLiteral("Title"));
        setObjectName(QStringLiteral("renameField"));
        // textEdited is sent for the user's typing but not for setText, so filling the field from
        // the draft does not write back to the model.
        connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (m_model) m_model->setRenameDraft(text);
        });
    }

protected:
    // Return, Enter and Escape end here and do not reach QLineEdit; the rename is finished or
    // dropped by the model, not by the view's editing rules.
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: commit(); return;
        case Qt::Key_Escape:
            if (m_model) m_model->cancelRename();
            return;
        default: QLineEdit::keyPressEvent(event);
        }
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // The window going to the background or a menu opening keeps the field's focus.
        if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
        commit();
    }
    // Takes the focus so typing can start at once, and selects the whole title so that the first
    // key replaces it.
    void showEvent(QShowEvent* event) override {
        QLineEdit::showEvent(event);
        setFocus(Qt::OtherFocusReason);
        selectAll();
    }

private:
    void commit() {
        // Detached; the model makes the second of two commits of one rename do nothing.
        if (m_model) m_model->commitRename();
    }
    // Null once the model is gone; a field that outlives it then does nothing.
    QPointer<RecordingsWindowModel> m_model;
};

}  // namespace

RecordingRowDelegate::RecordingRowDelegate(RecordingsWindowModel& model, ThumbnailSource thumbnail, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_thumbnail(std::move(thumbnail)) {}

// Joins only the parts that exist, so a recording without a duration reads "time · source" with no
// stray separator.
QString RecordingRowDelegate::detailText(const RecordingSummary& r) {
    QStringList parts;
    if (!r.timeText.isEmpty()) parts << r.timeText;
    if (r.duration) parts << formatClock(*r.duration, false);
    if (!r.source.isEmpty()) parts << r.source;
    return parts.join(QStringLiteral(" · "));
}

// QRect::center() rounds down for an even height, which the 1 makes good: a thumbnail 36 high in a
// row 40 high at 0 starts at 19 - 18 + 1 = 2 and leaves 2 pixels above and below.
QRect RecordingRowDelegate::thumbnailRect(const QRect& row) {
    return QRect(row.left() + kSideMargin, row.center().y() - kThumbnailHeight / 2 + 1, kThumbnailWidth,
                 kThumbnailHeight);
}

// An empty rectangle means no badge, and callers test for that. The width follows the label in the
// smaller font, so the font passed in must be the row's own.
QRect RecordingRowDelegate::badgeRect(const QRect& row, const RecordingSummary& r, const QFont& font) {
    if (!r.status) return {};
    const QFontMetrics metrics(smallerFont(font));
    const int width = metrics.horizontalAdvance(label(*r.status)) + 2 * kBadgePaddingX;
    const int height = metrics.height() + 2 * kBadgePaddingY;
    return QRect(row.right() - kSideMargin - width, row.center().y() - height / 2 + 1, width, height);
}

QSize RecordingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.data(RecordingsListModel::isHeaderRole).toBool()) return QSize(option.rect.width(), kHeaderHeight);
    // The same two fonts and gap as in paint(); a change to the text lines there has to be made
    // here too, or rows get too low for their text.
    const QFontMetrics title(option.font), detail(smallerFont(option.font));
    const int text = title.height() + kLineGap + detail.height();
    return QSize(option.rect.width(), std::max(kThumbnailHeight, text) + 2 * kVerticalPadding + 4);
}

void RecordingRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Null when the index belongs to another kind of model, such as a proxy; such a row is left
    // unpainted.
    const auto* list = qobject_cast<const RecordingsListModel*>(index.model());
    const QPalette& palette = option.palette;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (const auto header = list ? list->header(index) : std::nullopt) {
        QFont bold = option.font;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(secondaryText(palette));
        p->drawText(option.rect.adjusted(kSideMargin, 0, -kSideMargin, 0), Qt::AlignLeft | Qt::AlignBottom,
                    *header);
        // Every early return has to undo the save() above, or the pen, font and hints leak into
        // the next row.
        p->restore();
        return;
    }
    const RecordingSummary* r = list ? list->recording(index) : nullptr;
    if (!r) {
        p->restore();
        return;
    }
    // The selection and hover background as the style draws it.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The title is drawn by hand further down, so the style gets no text of its own.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, p, widget);
    const bool selected = option.state & QStyle::State_Selected;

    const QRect thumb = thumbnailRect(option.rect);
    QPainterPath clip;
    clip.addRoundedRect(thumb, kThumbnailRadius, kThumbnailRadius);
    // The fill lies under the picture too and shows as strips beside one of another shape than the
    // thumbnail.
    p->fillPath(clip, quaternaryFill(palette));
    // Asked again at each paint, so a picture that arrives later appears with the next repaint. An
    // empty source function counts as no picture.
    const std::optional<QImage> image = m_thumbnail ? m_thumbnail(*r) : std::nullopt;
    if (image && !image->isNull()) {
        p->save();
        p->setClipPath(clip);
        const QSize fitted = image->size().scaled(thumb.size(), Qt::KeepAspectRatio);
        const QRect target(thumb.center().x() - fitted.width() / 2 + 1, thumb.center().y() - fitted.height() / 2 + 1,
                           fitted.width(), fitted.height());
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(target, *image);
        p->restore();
    } else {
        // A recording whose screen is missing gets the warning sign; the film symbol stands for a
        // picture that is merely not there.
        const bool missing = r->status == RecordingSummary::Status::missingScreen;
        const QRect symbol(thumb.center().x() - 8, thumb.center().y() - 8, 16, 16);
        drawSymbol(p, symbol, missing ? platform::Symbol::triangleWarning : platform::Symbol::film, secondaryText(palette));
    }

    const QRect badge = badgeRect(option.rect, *r, option.font);
    // QRect::right() is the last pixel inside the rectangle, hence the 1 before the spacing.
    const int textLeft = thumb.right() + 1 + kSpacing;
    const int textRight = (badge.isEmpty() ? option.rect.right() - kSideMargin : badge.left() - kMinimumBadgeGap);
    const QFontMetrics titleMetrics(option.font);
    const QFont detailFont = smallerFont(option.font);
    const QFontMetrics detailMetrics(detailFont);
    const int textHeight = titleMetrics.height() + kLineGap + detailMetrics.height();
    const int top = option.rect.center().y() - textHeight / 2 + 1;
    // In a very narrow row the badge can push the right edge past the left one; the width then
    // stays at zero instead of going negative.
    const int width = std::max(0, textRight - textLeft);
    const QColor textColour = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    // The editor covers the title while it is being renamed, so the title is left out; the detail
    // line and the badge are still painted.
    const bool renaming = m_model.renamingID() == r->id();
    if (!renaming) {
        p->setFont(option.font);
        p->setPen(textColour);
        // Elided in the middle, which keeps both the start and the end of a long title readable.
        p->drawText(QRect(textLeft, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics.elidedText(r->title, Qt::ElideMiddle, width));
    }
    p->setFont(detailFont);
    p->setPen(selected ? textColour : secondaryText(palette));
    p->drawText(QRect(textLeft, top + titleMetrics.height() + kLineGap, width, detailMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detailText(*r), Qt::ElideRight, width));

    if (!badge.isEmpty()) {
        const bool missing = r->status == RecordingSummary::Status::missingScreen;
        p->setPen(Qt::NoPen);
        p->setBrush(quaternaryFill(palette));
        // Half the height as radius rounds the ends fully.
        p->drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
        // Orange is kept on a selected row as well; other badges follow the selection's text
        // colour.
        p->setPen(missing ? kOrange : (selected ? textColour : secondaryText(palette)));
        p->drawText(badge, Qt::AlignCenter, label(*r->status));
    }
    p->restore();
}

QWidget* RecordingRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* field = new RenameField(m_model, parent);
    const auto* list = qobject_cast<const RecordingsListModel*>(index.model());
    // The placeholder shows through when the field is emptied and names the default title that a
    // blank one brings back.
    if (const RecordingSummary* r = list ? list->recording(index) : nullptr)
        field->setPlaceholderText(defaultTitle(r->createdAt, RecordingDateFormat::current()));
    return field;
}

void RecordingRowDelegate::setEditorData(QWidget* editor, const QModelIndex&) const {
    auto* field = static_cast<QLineEdit*>(editor);
    // Set only when different: setText moves the cursor to the end and clears the selection and
    // undo history, which would disturb the user in the middle of typing.
    if (field->text() != m_model.renameDraft()) field->setText(m_model.renameDraft());
}

// The field writes the model's draft as it is typed; the list's data are never edited.
void RecordingRowDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void RecordingRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
    const auto* list = qobject_cast<const RecordingsListModel*>(index.model());
    const RecordingSummary* r = list ? list->recording(index) : nullptr;
    // Repeats the horizontal limits of paint(), badge included; the two must stay alike or the
    // field shifts against the title.
    const QRect thumb = thumbnailRect(option.rect);
    const QRect badge = r ? badgeRect(option.rect, *r, option.font) : QRect();
    const int left = thumb.right() + 1 + kSpacing;
    const int right = badge.isEmpty() ? option.rect.right() - kSideMargin : badge.left() - kMinimumBadgeGap;
    const int height = editor->sizeHint().height();
    const QFontMetrics titleMetrics(option.font), detailMetrics(smallerFont(option.font));
    const int textTop = option.rect.center().y() - (titleMetrics.height() + kLineGap + detailMetrics.height()) / 2 + 1;
    // Centres the field on the title line rather than on the row: with a title 16 high and a field
    // 24 high it starts 4 pixels above the title. The maximum keeps it from starting above the
    // row.
    const int top = std::max(option.rect.top(), textTop + titleMetrics.height() / 2 - height / 2);
    editor->setGeometry(left, top, std::max(0, right - left), height);
}

// The base call returns false, so every event goes on to the field, whose own handlers decide
// about keys and focus.
bool RecordingRowDelegate::eventFilter(QObject* object, QEvent* event) {
    // Not QStyledItemDelegate's handling: its Return, Escape and focus rules would edit the
    // list's data and close the field behind the window model's back.
    return QObject::eventFilter(object, event);
}

}  // namespace norvale
