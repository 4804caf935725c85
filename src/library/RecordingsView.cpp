/*
 * Shows the library as one of four stacked pages and keeps the list in step with the window model.
 * refresh() picks the page, rebuilds the rows and then puts back selection and rename field, since
 * a reset loses both. Selection travels both ways, with m_syncingSelection stopping the echo.
 * Rename, deletion and alerts start in the model: its signals open or close the field and boxes
 * here, and the user's answer goes back to it. Thumbnails load in the background and return to the
 * GUI thread, where a stop token tells whether their row is still wanted.
 */
#include "library/RecordingsView.h"

#include "library/RecordingRowDelegate.h"
#include "library/RecordingsListModel.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/CentredLayout.h"
#include "platform/desktop/Symbols.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

namespace norvale {

namespace {

constexpr int kSpinnerWidth = 120;

// A page with its widgets centred in all the space there is.
QWidget* centredPage(std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch();
    for (QWidget* w : widgets) platform::addCentred(column, w);
    column->addStretch();
    return page;
}

QLabel* wrappedLabel(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMaximumWidth(420);
    return label;
}

QString largeTitle(const QString& text) {
    // Escaped because the text can contain what the user typed in the search; a "<" must appear as
    // itself.
    return QStringLiteral("<span style=\"font-size:large; font-weight:600\">%1</span>").arg(text.toHtmlEscaped());
}

}  // namespace

void RecordingsListView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out so that the keypad's Delete works too. With any other
    // modifier, or without a handler, the key goes to the list as usual.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && onDelete) {
        onDelete();
        return;
    }
    QListView::keyPressEvent(event);
}

RecordingsView::RecordingsView(RecordingsWindowModel& model, std::function<QString()> shortcutText, QWidget* parent)
    : QWidget(parent), m_model(model), m_shortcutText(std::move(shortcutText)) {
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // refresh() selects pages by number, so the order in which they are added below matters: 0
    // loading, 1 empty, 2 no results, 3 list.
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(kSpinnerWidth);
    m_stack->addWidget(centredPage({spinner}));

    auto* emptyTitle = wrappedLabel(largeTitle(QStringLiteral("No recordings yet")), QStringLiteral("emptyTitle"));
    m_emptyText = wrappedLabel(QString(), QStringLiteral("emptyDescription"));
    // The description contains an inline image, so it is always read as markup.
    m_emptyText->setTextFormat(Qt::RichText);
    m_stack->addWidget(centredPage({emptyTitle, m_emptyText}));

    m_noResultsTitle = wrappedLabel(QString(), QStringLiteral("noResultsTitle"));
    auto* noResultsText =
        wrappedLabel(QStringLiteral("Check the spelling or try a new search."), QStringLiteral("noResultsDescription"));
    m_stack->addWidget(centredPage({m_noResultsTitle, noResultsText}));

    m_list = new RecordingsListView;
    m_list->setObjectName(QStringLiteral("recordingsList"));
    m_list->setAccessibleName(QStringLiteral("Recordings"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view starts no editing by itself, although the rows are editable. The field is opened by
    // renamingChanged(), so the model decides when a rename begins.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_rows = new RecordingsListModel(this);
    m_list->setModel(m_rows);
    m_delegate = new RecordingRowDelegate(
        m_model, [this](const RecordingSummary& r) { return thumbnail(r); }, this);
    m_list->setItemDelegate(m_delegate);
    m_stack->addWidget(m_list);

    // Takes the visible part of the selection, so recordings hidden by a search are not put up for
    // deletion.
    m_list->onDelete = [this] { m_model.requestDelete(m_model.visibleSelection()); };
    connect(m_list, &QWidget::customContextMenuRequested, this, &RecordingsView::showContextMenu);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A day's title has no recording and ignores the double click.
        if (m_rows->recording(index)) m_model.open(idsAt(index));
    });
    // Connected after setModel(), because that call gives the view a new selection model.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RecordingsView::selectionFromView);

    RecordingLibrary& library = m_model.library();
    connect(&library, &RecordingLibrary::recordingsChanged, this, [this] {
        // Tests the page shown before this change. On the other pages the selection is left as it
        // is.
        if (m_content == Content::list) {
            // Recordings gone from the library leave the selection.
            std::set<std::string> listed;
            for (const RecordingSummary& r : m_model.library().recordings()) listed.insert(r.id());
            RecordingsWindowModel::IDs kept;
            for (const std::string& id : m_model.selection())
                if (listed.count(id)) kept.insert(id);
            m_model.setSelection(kept);
        }
        refresh();
    });
    connect(&library, &RecordingLibrary::isLoadedChanged, this, &RecordingsView::refresh);
    connect(&m_model, &RecordingsWindowModel::searchTextChanged, this, &RecordingsView::refresh);
    connect(&m_model, &RecordingsWindowModel::selectionChanged, this, &RecordingsView::selectionToView);
    connect(&m_model, &RecordingsWindowModel::renamingChanged, this, &RecordingsView::renamingChanged);
    connect(&m_model, &RecordingsWindowModel::renameDraftChanged, this, [this] {
        // A draft matters only while a field is open; setEditorData() then brings the model's text
        // into it.
        if (!m_editing) return;
        if (QWidget* field = m_list->indexWidget(m_rows->indexOf(*m_editing)))
            m_delegate->setEditorData(field, m_rows->indexOf(*m_editing));
    });
    connect(&m_model, &RecordingsWindowModel::deletionChanged, this, &RecordingsView::deletionChanged);
    connect(&m_model, &RecordingsWindowModel::alertChanged, this, &RecordingsView::alertChanged);
    // The signals report later changes; this call shows what the library holds now.
    refresh();
}

RecordingsView::~RecordingsView() {
    // Loads still under way hold copies of these tokens, and their results are dropped on arrival.
    for (auto& [id, t] : m_thumbnails) t.stop.request_stop();
}

QString RecordingsView::emptyDescription(const QString& shortcut) {
    const QString icon = platform::symbolHtmlImage(platform::Symbol::recordCircle, 16,
                                                   QGuiApplication::palette().color(QPalette::PlaceholderText));
    const QString tail = QStringLiteral(" in the system tray. Your recordings appear here, ready to edit again.");
    // Without a shortcut the sentence names only the click, so no gap is left where the key would
    // be.
    if (shortcut.isEmpty()) return QStringLiteral("To record your screen, click ") + icon + tail;
    return QStringLiteral("To record your screen, press ") + shortcut.toHtmlEscaped() + QStringLiteral(" or click ") +
           icon + tail;
}

void RecordingsView::refresh() {
    NORVALE_ASSERT_MAIN_THREAD();
    const RecordingLibrary& library = m_model.library();
    Content content = Content::list;
    std::vector<RecordingSummary> visible;
    // Loading is tested first: before the library has loaded, an empty list does not mean that
    // there are no recordings. The search is applied last, so "no results" appears only when there
    // was something to search.
    if (!library.isLoaded()) content = Content::loading;
    else if (library.recordings().empty()) content = Content::empty;
    else if ((visible = m_model.visibleRecordings()).empty()) content = Content::noResults;

    switch (content) {
    case Content::loading: m_stack->setCurrentIndex(0); break;
    case Content::empty:
        // The shortcut is asked for at each refresh of this page, so a changed one appears the
        // next time it is shown.
        m_emptyText->setText(emptyDescription(m_shortcutText ? m_shortcutText() : QString()));
        m_stack->setCurrentIndex(1);
        break;
    case Content::noResults:
        m_noResultsTitle->setText(largeTitle(QStringLiteral("No Results for “%1”").arg(m_model.searchText())));
        m_stack->setCurrentIndex(2);
        break;
    case Content::list: {
        // Selection changes caused by replacing the rows are not the user's. Without the flag they
        // could overwrite the model's selection.
        m_syncingSelection = true;
        m_rows->setSections(m_model.sections(std::chrono::time_point_cast<std::chrono::seconds>(
            std::chrono::system_clock::now())));
        m_syncingSelection = false;
        forgetThumbnailsBut(m_rows->ids());
        // Must follow the reset of the flag, as selectionToView() returns at once while it is set,
        // and must follow the new rows, in which it looks up the identifiers.
        selectionToView();
        const bool appears = m_content != Content::list;
        m_stack->setCurrentIndex(3);
        // Focus is taken only when the list replaces another page; a refresh while it is already
        // showing leaves the focus where it is, for instance in a search field.
        if (appears) m_list->setFocus(Qt::OtherFocusReason);
        break;
    }
    }
    // Set before renamingChanged(), which opens a field only when this says that the list is
    // showing.
    m_content = content;
    // A rename field that went with its rows is opened again where its row now is.
    if (m_editing && !(content == Content::list && m_list->indexWidget(m_rows->indexOf(*m_editing))))
        m_editing.reset();
    renamingChanged();
}

RecordingsWindowModel::IDs RecordingsView::idsAt(const QModelIndex& index) const {
    const RecordingSummary* r = m_rows->recording(index);
    if (!r) return {};
    // An action on a selected row applies to the whole visible selection, on another row to that
    // row alone. With A and B selected, a click on A gives A and B, a click on C gives just C, and
    // the selection itself stays unchanged.
    if (m_model.selection().count(r->id())) return m_model.visibleSelection();
    return {r->id()};
}

void RecordingsView::showContextMenu(const QPoint& at) {
    // Fixed when the menu opens: the actions copy these identifiers, so a later change of
    // selection does not alter what they act on.
    const RecordingsWindowModel::IDs ids = idsAt(m_list->indexAt(at));
    if (ids.empty()) return;   // empty space or a day's title
    if (m_menu) m_menu->close();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("recordingsContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RecordingsView> self(this);
    auto act = [&](const QString& title, std::function<void()> run, bool enabled = true) {
        QAction* item = menu->addAction(title);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    };
    act(QStringLiteral("Open"), [this, ids] { m_model.open(ids); });
    act(QStringLiteral("Rename"), [this, ids] { m_model.beginRename(ids); }, m_model.canRename(ids));
    menu->addSeparator();
    act(QStringLiteral("Show in File Manager"), [this, ids] { m_model.showInFinder(ids); });
    act(QStringLiteral("Open Exported Video"), [this, ids] { m_model.openExport(ids); }, m_model.canOpenExport(ids));
    menu->addSeparator();
    act(QStringLiteral("Delete…"), [this, ids] { m_model.requestDelete(ids); });
    m_menu = menu;
    // popup() returns at once, so the menu has to live on the heap. The position arrives in
    // viewport coordinates.
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

std::optional<QImage> RecordingsView::thumbnail(const RecordingSummary& r) {
    const std::string id = r.id();
    // An entry without a picture also ends here: it is loading or has none to show. Repeated
    // painting therefore starts one load for each entry, not one for each paint.
    if (auto it = m_thumbnails.find(id); it != m_thumbnails.end()) return it->second.image;
    RecordingThumbnails& thumbnails = m_model.library().thumbnails();
    Thumbnail& entry = m_thumbnails[id];
    entry.image = thumbnails.cachedImage(r.folder);
    // Without a screen movie there is nothing to make a picture from. The empty entry stays and
    // answers the next call.
    if (entry.image || r.status == RecordingSummary::Status::missingScreen) return entry.image;
    QPointer<RecordingsView> self(this);
    const std::stop_token stop = entry.stop.get_token();
    // The callback may run on a pool thread or within this very call, so it does not touch the
    // view's members directly.
    thumbnails.thumbnail(r.folder, r.duration, stop, [self, id, stop](std::optional<QImage> image) {
        if (!image || stop.stop_requested()) return;
        // The application is the target because the view may be gone by then. Queuing also puts
        // off the repaint when the answer came at once, possibly in the middle of painting.
        QMetaObject::invokeMethod(
            qApp,
            [self, id, stop, image = std::move(*image)] {
                // Checked again, since the row may have gone while the call was queued. If the
                // same recording has come back with a new entry, the old token is still stopped,
                // so the late picture is not put into the new entry.
                if (!self || stop.stop_requested()) return;
                auto it = self->m_thumbnails.find(id);
                if (it == self->m_thumbnails.end()) return;
                it->second.image = image;
                // Looked up now, because rows may have moved since the load began.
                const QModelIndex row = self->m_rows->indexOf(id);
                if (row.isValid()) self->m_list->update(row);
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

void RecordingsView::forgetThumbnailsBut(const std::vector<std::string>& ids) {
    const std::set<std::string> keep(ids.begin(), ids.end());
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        it->second.stop.request_stop();   // the row went: its load is no longer wanted
        // erase() returns the next entry, so the loop must not advance in this case.
        it = m_thumbnails.erase(it);
    }
}

void RecordingsView::selectionFromView() {
    // The change was made by this class while it was bringing the list in step, not by the user.
    if (m_syncingSelection) return;
    const std::vector<std::string> shown = m_rows->ids();
    const std::set<std::string> shownSet(shown.begin(), shown.end());
    // Starts from the hidden part and adds what the list has selected. With A and B selected and B
    // hidden, a click on C alone gives B and C.
    RecordingsWindowModel::IDs selection;
    // Recordings the search hides stay selected.
    for (const std::string& id : m_model.selection())
        if (!shownSet.count(id)) selection.insert(id);
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes())
        if (const RecordingSummary* r = m_rows->recording(index)) selection.insert(r->id());
    m_model.setSelection(selection);
}

void RecordingsView::selectionToView() {
    if (m_syncingSelection) return;
    // Keeps selectionFromView() from writing this change back to the model.
    m_syncingSelection = true;
    QItemSelection selection;
    for (const std::string& id : m_model.selection()) {
        const QModelIndex row = m_rows->indexOf(id);
        // Identifiers without a row are skipped here but stay in the model, and are selected again
        // when their row returns.
        if (row.isValid()) selection.select(row, row);
    }
    QItemSelectionModel* model = m_list->selectionModel();
    // Compared first, so that an unchanged selection causes no signals. ClearAndSelect replaces
    // the old selection in one step.
    if (selection != model->selection()) model->select(selection, QItemSelectionModel::ClearAndSelect);
    // Gives the keyboard a row to start from; NoUpdate moves the current row without touching the
    // selection.
    if (!model->currentIndex().isValid() && !selection.isEmpty())
        model->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
    m_syncingSelection = false;
}

void RecordingsView::renamingChanged() {
    const std::optional<std::string>& id = m_model.renamingID();
    // First the old field is closed, then the new one opened below. When the rename moves from A
    // to B both halves run; when A is still being renamed neither does, so refresh() can call this
    // freely.
    if (m_editing && m_editing != id) {
        const QModelIndex row = m_rows->indexOf(*m_editing);
        // Cleared before the editor closes, so that anything set off by the closing finds no field
        // marked as open.
        m_editing.reset();
        if (row.isValid()) {
            m_list->closePersistentEditor(row);
            m_list->update(row);
        }
    }
    // While another page is showing, the rename stays pending in the model; refresh() calls again
    // once the list is back.
    if (!id || m_editing || m_content != Content::list) return;
    const QModelIndex row = m_rows->indexOf(*id);
    if (!row.isValid()) return;
    m_editing = id;
    m_list->scrollTo(row);
    m_list->openPersistentEditor(row);
    m_list->update(row);
}

void RecordingsView::deletionChanged() {
    const auto& deletion = m_model.deletion();
    if (!deletion) {
        // The request was withdrawn elsewhere, so its question goes too.
        if (m_confirmation) m_confirmation->close();
        return;
    }
    // A box already open is kept and just gets the new texts below.
    if (!m_confirmation) {
        auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, window());
        box->setObjectName(QStringLiteral("deleteConfirmation"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Return and Escape both cancel, so deleting takes a deliberate press of the other button.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        QPointer<QPushButton> removeButton(remove);
        connect(box, &QMessageBox::finished, this, [this, box, removeButton] {
            // Forgotten before the model is told, because the model's answer can lead back into
            // deletionChanged(), which must not find the finished box.
            if (m_confirmation == box) m_confirmation = nullptr;
            const bool confirmed = removeButton && box->clickedButton() == removeButton;
            // The request may have been withdrawn while the box was open, so it is confirmed only
            // if it still stands. Every other ending, closing the box included, clears it.
            if (confirmed && m_model.deletion()) m_model.confirmDelete();   // detached
            else m_model.setDeletion(std::nullopt);
        });
        m_confirmation = box;
    }
    m_confirmation->setText(deletion->title);
    m_confirmation->setInformativeText(deletion->message);
    // open() does not block; the answer comes through `finished`.
    if (!m_confirmation->isVisible()) m_confirmation->open();
}

void RecordingsView::alertChanged() {
    const auto& alert = m_model.alert();
    if (m_alertBox) {
        QMessageBox* old = m_alertBox;
        m_alertBox = nullptr;
        // Disconnected before closing, otherwise the old box's `finished` could clear the alert
        // that has just replaced it.
        old->disconnect(this);
        old->close();
    }
    if (!alert) return;
    QMessageBox* box = alert->present(window());
    // No box means nothing to wait for, and the alert stays set in the model.
    if (!box) return;
    box->setObjectName(QStringLiteral("recordingsAlert"));
    m_alertBox = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (m_alertBox != box) return;
        // Cleared first, so that the alertChanged() which follows from emptying the model finds no
        // box to close.
        m_alertBox = nullptr;
        m_model.setAlert(std::nullopt);
    });
}

}  // namespace norvale
