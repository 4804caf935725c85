/*
 * Flattens the model's sections into one list of rows, a heading followed by its windows, and
 * draws them. A new window list or query resets the rows; a moved highlight or choice just
 * repaints them, because data() reads both IDs from the model when asked. The delegate learns
 * about a row through the roles. Its sizeHint() and paint() rest on the same fonts and margins, so
 * a change to one must be matched in the other.
 */
#include "picker/WindowListRows.h"

#include "capture/DisplayIdentity.h"
#include "picker/PickerSymbols.h"
#include "picker/WindowListModel.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/AppIconView.h"

#include <QPainter>
#include <QPainterPath>

namespace norvale {

namespace {

constexpr int kIconSize = 24;
constexpr int kRowMarginX = 10;
constexpr int kRowMarginY = 6;
constexpr int kRowGap = 2;   // between items of the list
constexpr int kSpacing = 10;

QFont captionFont(QFont f) {
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

QFont headingFont(QFont f) {
    f.setPointSizeF(f.pointSizeF() * 0.92);
    f.setWeight(QFont::DemiBold);
    return f;
}

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

}  // namespace

QString WindowListRows::heading(WindowListSection::Kind kind) {
    switch (kind) {
    case WindowListSection::Kind::thisSpace: return QStringLiteral("This Space");
    case WindowListSection::Kind::fullScreen: return QStringLiteral("Full-screen apps");
    case WindowListSection::Kind::otherSpaces: return QStringLiteral("Other Spaces & hidden");
    }
    return {};
}

WindowListRows::WindowListRows(WindowListModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {
    connect(&m_model, &WindowListModel::windowsChanged, this, &WindowListRows::rebuild);
    connect(&m_model, &WindowListModel::queryChanged, this, &WindowListRows::rebuild);
    connect(&m_model, &WindowListModel::chosenIDChanged, this, &WindowListRows::repaintAll);
    connect(&m_model, &WindowListModel::highlightedIDChanged, this, &WindowListRows::repaintAll);
    // The signals report later changes alone, so the first rows are built here.
    rebuild();
}

void WindowListRows::rebuild() {
    beginResetModel();
    m_rows.clear();
    for (const WindowListSection& section : WindowListSection::sections(m_model.windows(), m_model.query())) {
        // A set heading marks a heading row; its window part is merely default-constructed and
        // carries no meaning.
        m_rows.push_back({section.kind, {}, {}});
        for (const WindowInfo& w : section.windows) {
            // The icon's image is taken here and kept in the row, so painting doesn't look it up
            // again. A pid of 0 counts as unknown, which leaves the bundle ID to go by.
            const platform::AppIconView icon(w.pid ? std::optional<int32_t>(w.pid) : std::nullopt, w.bundleID,
                                             kIconSize);
            m_rows.push_back({std::nullopt, w, icon.image()});
        }
    }
    endResetModel();
}

void WindowListRows::repaintAll() {
    // Covers the whole list, as a move changes both the row left and the row entered. An empty
    // list would give a last index of -1, so nothing is sent for it.
    if (!m_rows.empty()) emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1));
}

int WindowListRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

std::optional<int> WindowListRows::row(uint32_t windowID) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Headings are passed over because the ID in their unused window could otherwise match.
        if (!m_rows[i].heading && m_rows[i].window.id == windowID) return static_cast<int>(i);
    }
    return std::nullopt;
}

Qt::ItemFlags WindowListRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Nothing is selectable: the highlight is the model's own, drawn by the delegate.
    return Qt::ItemIsEnabled;
}

QVariant WindowListRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const Row& r = m_rows[static_cast<size_t>(index.row())];
    if (r.heading) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return heading(*r.heading);
        case isHeadingRole: return true;
        // A heading has no window, so roles such as the chosen mark or the icon get an invalid
        // variant, which reads as false or null.
        default: return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole: return r.window.title.isEmpty() ? r.window.appName : r.window.title;
    case Qt::AccessibleTextRole: return windowTitle(r.window.appName, r.window.title);
    case isHeadingRole: return false;
    case windowIDRole: return r.window.id;
    case appNameRole: return r.window.appName;
    // An optional without a value equals no ID, so without a choice no row is marked.
    case isChosenRole: return m_model.chosenID() == r.window.id;
    case isHighlightedRole: return m_model.highlightedID() == r.window.id;
    case iconRole: return r.icon;
    default: return {};
    }
}

WindowListRows::Delegate::Delegate(platform::AccessibilityPrefs& prefs, QObject* parent)
    : QStyledItemDelegate(parent), m_prefs(prefs) {}

QSize WindowListRows::Delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics body(option.font);
    if (index.data(isHeadingRole).toBool()) {
        return QSize(option.rect.width(), 10 + QFontMetrics(headingFont(option.font)).height() + 2);
    }
    // Two text lines with a pixel between them, as paint() lays them out. With lines of 17 and 14
    // pixels this is 32, taller than the icon's 24, so the row is 12 + 32 + 2 = 46 high.
    const int text = body.height() + 1 + QFontMetrics(captionFont(option.font)).height();
    return QSize(option.rect.width(), kRowMarginY * 2 + std::max(kIconSize, text) + kRowGap);
}

void WindowListRows::Delegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (index.data(isHeadingRole).toBool()) {
        p->setFont(headingFont(option.font));
        p->setPen(secondary(option.palette));
        p->drawText(r.adjusted(kRowMarginX, 10, -kRowMarginX, -2), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
        // Each way out must undo the save() above, or the heading's font and pen would carry over
        // to whatever is painted next.
        p->restore();
        return;
    }
    // The gap is left free at the bottom, so the tints of neighbouring rows stay 2 pixels apart.
    const QRect row = r.adjusted(0, 0, 0, -kRowGap);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(row), 8, 8);
    // The highlight wins over the pointer: a highlighted row under the mouse gets just the one
    // tint.
    if (index.data(isHighlightedRole).toBool()) {
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlphaF(m_prefs.increaseContrast() ? 0.35f : 0.18f);
        p->fillPath(shape, fill);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = option.palette.color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        p->fillPath(shape, fill);
    }
    const QRect content = row.adjusted(kRowMarginX, kRowMarginY, -kRowMarginX, -kRowMarginY);
    const QImage icon = index.data(iconRole).value<QImage>();
    const QRect iconRect(content.left(), content.center().y() - kIconSize / 2, kIconSize, kIconSize);
    if (!icon.isNull()) p->drawImage(iconRect, icon);

    // `right` is the limit of the text. A checkmark takes 16 pixels at the edge and 10 of spacing,
    // so a limit of 369 becomes 343. QRect::right() is the last pixel inside, hence the + 1: the
    // mark covers 354 to 369.
    int right = content.right();
    if (index.data(isChosenRole).toBool()) {
        const int check = 16;
        pickerSymbol(PickerSymbol::checkmark)
            .paint(p, QRect(right - check + 1, content.center().y() - check / 2, check, check));
        right -= check + kSpacing;
    }
    const int textLeft = iconRect.right() + 1 + kSpacing;
    // Clamped so that a very narrow row gives an empty rectangle and not a negative width.
    const int textWidth = std::max(0, right - textLeft);
    const QFontMetrics body(option.font);
    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    const int textHeight = body.height() + 1 + captionMetrics.height();
    const int top = content.center().y() - textHeight / 2;
    p->setFont(option.font);
    p->setPen(option.palette.color(QPalette::Text));
    // The title is cut in the middle, which keeps its beginning and end; the application's name
    // below loses its end.
    p->drawText(QRect(textLeft, top, textWidth, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                body.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
    p->setFont(caption);
    p->setPen(secondary(option.palette));
    p->drawText(QRect(textLeft, top + body.height() + 1, textWidth, captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                captionMetrics.elidedText(index.data(appNameRole).toString(), Qt::ElideRight, textWidth));
    p->restore();
}

}  // namespace norvale
