/*
 * Builds the window list's widgets and ties them to the model. Typing sets the model's query, keys
 * in the field move or choose the highlight, and a click on a window row chooses it. Changes come
 * back as signals: a reset of the rows or a new problem picks the page to show, and a moved
 * highlight scrolls the list and is announced. The view itself holds no query or highlight, so the
 * model stays the one source for both.
 */
#include "picker/WindowListView.h"

#include "capture/DisplayIdentity.h"
#include "picker/PickerSymbols.h"
#include "picker/WindowListModel.h"
#include "picker/WindowListRows.h"
#include "picker/WindowSearchField.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/ReadableText.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace norvale {

QString WindowListView::noMatchText(const QString& query) {
    return QStringLiteral("No windows match “") + query + QStringLiteral("”");
}

WindowListView::WindowListView(WindowListModel& model, platform::Beeper& beeper, platform::Announcer& announcer,
                               platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent), m_model(model), m_beeper(beeper), m_announcer(announcer) {
    // The rows' details and the empty list's text are dimmed, yet read at 4.5:1.
    setPalette(platform::withReadableSecondaryText(palette()));
    m_field = new WindowSearchField(
        {[this](int step) { m_model.moveHighlight(step); },
         [this] {
             // With nothing highlighted, as when the query matches no window, Return has nothing
             // to choose and beeps instead.
             if (const auto id = m_model.highlightedID()) {
                 m_model.onChoose(*id);
             } else {
                 m_beeper.beep();
             }
         },
         [this] { m_model.onClose(); }},
        this);
    m_rows = new WindowListRows(m_model, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(12, 12, 12, 12);
    fieldRow->addWidget(m_field);
    column->addLayout(fieldRow);

    m_stack = new QStackedWidget(this);
    m_list = new QListView;
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new WindowListRows::Delegate(prefs, m_list));
    // The highlight lives in the model, so the view's own selection is off. Without focus on the
    // list, the keyboard stays with the search field, which handles the arrows.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A heading row stands for no window, so a click on it must not reach onChoose().
        if (index.data(WindowListRows::isHeadingRole).toBool()) return;
        m_model.onChoose(index.data(WindowListRows::windowIDRole).toUInt());
    });
    auto* listPage = new QWidget(m_stack);
    auto* listMargins = new QVBoxLayout(listPage);
    listMargins->setContentsMargins(8, 0, 8, 8);
    listMargins->addWidget(m_list);
    m_listPage = listPage;
    m_stack->addWidget(listPage);

    m_empty = new QWidget(m_stack);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch();
    m_emptyIcon = new QLabel(m_empty);
    m_emptyIcon->setPixmap(pickerSymbol(PickerSymbol::warning).pixmap(32, 32));
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyDetail = new QLabel(m_empty);
    m_emptyDetail->setWordWrap(true);
    m_emptyDetail->setAlignment(Qt::AlignCenter);
    QPalette secondary = m_emptyDetail->palette();
    // A label draws its text with the WindowText role, so the dimmed placeholder colour is copied
    // into it. The colour comes from the palette set on this view at the top of the constructor.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_emptyDetail->setPalette(secondary);
    emptyColumn->addWidget(m_emptyIcon);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addWidget(m_emptyDetail);
    emptyColumn->addStretch();
    emptyColumn->setContentsMargins(20, 0, 20, 20);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    // The field edits the query; the query never needs to write the field back except when
    // something else changes it.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_model.setQuery(text); });
    connect(&m_model, &WindowListModel::queryChanged, this, [this] {
        // The comparison ends the round trip: typing sets the query, whose signal finds the text
        // already equal. Calling setText() regardless would throw the cursor to the end and drop
        // the undo history on each keystroke.
        if (m_field->text() != m_model.query()) m_field->setText(m_model.query());
    });
    // The reset signal comes after the rows are replaced, so showContent() sees the new isEmpty().
    connect(m_rows, &QAbstractItemModel::modelReset, this, &WindowListView::showContent);
    connect(&m_model, &WindowListModel::problemChanged, this, &WindowListView::showContent);
    connect(&m_model, &WindowListModel::highlightedIDChanged, this, &WindowListView::followHighlight);
    // The signals report later changes only, so the first page is set by hand. A highlight that
    // already exists is scrolled to but not announced.
    showContent();
    if (const auto id = m_model.highlightedID()) {
        if (auto row = m_rows->row(*id)) m_list->scrollTo(m_rows->index(*row));
    }
}

bool WindowListView::showsList() const { return m_stack->currentWidget() == m_listPage; }
QString WindowListView::emptyText() const { return m_emptyText->text(); }
// isVisible() also needs the ancestors to be shown, so this is empty while the list page is up or
// the window is hidden. emptyShowsWarning() reads the icon's own flag instead, which keeps its
// last value meanwhile.
QString WindowListView::emptyDetail() const { return m_emptyDetail->isVisible() ? m_emptyDetail->text() : QString(); }
bool WindowListView::emptyShowsWarning() const { return !m_emptyIcon->isHidden(); }

// Rows win over everything, even a problem. Without rows the order is: a problem while the query
// is empty, the query that matched nothing, then no windows. The labels are left alone while the
// list shows, so emptyText() then returns the last message set.
void WindowListView::showContent() {
    if (!m_rows->isEmpty()) {
        m_stack->setCurrentWidget(m_listPage);
        return;
    }
    const auto& problem = m_model.problem();
    const bool showsProblem = problem && m_model.query().isEmpty();
    m_emptyIcon->setVisible(showsProblem);
    m_emptyDetail->setVisible(showsProblem);
    QPalette text = m_emptyText->palette();
    // A problem is in full text colour, the other two messages are dimmed. The colours are read
    // from this view's palette because the label's own WindowText is overwritten on each pass.
    text.setColor(QPalette::WindowText, palette().color(showsProblem ? QPalette::WindowText : QPalette::PlaceholderText));
    m_emptyText->setPalette(text);
    if (showsProblem) {
        m_emptyText->setText(description(*problem));
        m_emptyDetail->setText(recoverySuggestion(*problem));
    } else if (!m_model.query().isEmpty()) {
        m_emptyText->setText(noMatchText(m_model.query()));
    } else {
        m_emptyText->setText(kNoWindows);
    }
    m_stack->setCurrentWidget(m_empty);
}

void WindowListView::followHighlight() {
    const auto id = m_model.highlightedID();
    if (!id) return;
    // EnsureVisible scrolls only when the row is out of view, so stepping through visible rows
    // leaves the list still.
    if (auto row = m_rows->row(*id)) m_list->scrollTo(m_rows->index(*row), QAbstractItemView::EnsureVisible);
    if (const auto window = m_model.highlightedWindow()) {
        // The announcement is made on the field because the list takes no focus.
        m_announcer.announce(m_field, norvale::windowTitle(window->appName, window->title));
    }
}

}  // namespace norvale
