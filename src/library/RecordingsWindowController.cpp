/*
 * Wires the window, the search field and the model together. The window's hooks call back into
 * this object, while edits in the field go to the model, whose signal writes a differing text
 * back. The commands ask the model for its visible selection at the moment they run, so a selected
 * recording the search hides is left out. The frame is stored as a JSON object on moves, resizes
 * and closing, and read back once in the constructor; without a usable one the first showWindow()
 * centres the window.
 */
#include "library/RecordingsWindowController.h"

#include "library/RecordingsView.h"
#include "library/RecordingsWindow.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QToolBar>

namespace norvale {

namespace {

constexpr const char* kToggleRecordingShortcut = "toggleRecording";

}  // namespace

RecordingsWindowController::RecordingsWindowController(std::unique_ptr<RecordingsWindowModel> model, Services services,
                                                       QObject* parent)
    : QObject(parent), m_model(std::move(model)), m_services(std::move(services)) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::function<QString()> shortcutText = m_services.shortcutText;
    if (!shortcutText)
        shortcutText = [] { return platform::GlobalShortcuts::shared().displayText(kToggleRecordingShortcut); };

    m_window = new RecordingsWindow;
    m_window->setObjectName(QStringLiteral("recordingsWindow"));
    m_window->setWindowTitle(QStringLiteral("Recordings"));
    m_view = new RecordingsView(*m_model, std::move(shortcutText), m_window);
    m_window->setCentralWidget(m_view);
    m_window->resize(kWidth, kHeight);

    m_toolbar = new QToolBar(QStringLiteral("Recordings"), m_window);
    m_toolbar->setObjectName(QStringLiteral("RecordingsToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    // An empty expanding widget takes up the spare width and so pushes the search field to the far
    // end of the toolbar.
    auto* space = new QWidget(m_toolbar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(space);
    m_searchField = new QLineEdit(m_toolbar);
    m_searchField->setObjectName(QStringLiteral("search"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setAccessibleName(QStringLiteral("Search recordings"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedWidth(kSearchFieldWidth);
    // Filled before the connections below exist, so taking over the model's text doesn't send it
    // back.
    m_searchField->setText(m_model->searchText());
    m_toolbar->addWidget(m_searchField);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);   // no toolbar customisation

    // Every edit filters at once, not only Return.
    connect(m_searchField, &QLineEdit::textChanged, m_model.get(),
            [model = m_model.get()](const QString& text) { model->setSearchText(text); });
    connect(m_model.get(), &RecordingsWindowModel::searchTextChanged, m_searchField, [this] {
        // setText() moves the cursor to the end. While the user types, the field already matches
        // the model, so it is left alone and the cursor stays in place.
        if (m_searchField->text() != m_model->searchText()) m_searchField->setText(m_model->searchText());
    });

    m_window->onFind = [this] {
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    };
    m_window->onActivate = [this] { windowDidBecomeKey(); };
    m_window->onClose = [this] { windowWillClose(); };
    m_window->onFrameChange = [this] { saveFrame(); };
    // Comes after the hooks are set, yet saves nothing, since the window is still hidden.
    m_needsCentering = !restoreFrame();
}

// The hooks go first, so that tearing the window down can't call saveFrame() or the owner's
// onClose. The window is deleted here in the body, before the members are destroyed, because its
// view holds a reference to the model.
RecordingsWindowController::~RecordingsWindowController() {
    m_window->onClose = nullptr;
    m_window->onFrameChange = nullptr;
    delete m_window;
}

void RecordingsWindowController::showWindow() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_window->isVisible() && m_needsCentering) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // With an available area of 1920 x 1040 at the origin the centre is (959, 519), so a
            // 760 x 540 window goes to (579, 249).
            m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
        // Cleared even without a screen: later shows leave the window where it is.
        m_needsCentering = false;
    }
    m_window->show();
    // A window that is already visible but behind others needs more than show() to come forward.
    m_window->raise();
    m_window->activateWindow();
}

bool RecordingsWindowController::canRenameRecording() const { return m_model->canRename(m_model->visibleSelection()); }
bool RecordingsWindowController::canShowInFileManager() const { return !m_model->visibleSelection().empty(); }
bool RecordingsWindowController::canOpenExportedVideo() const {
    return m_model->canOpenExport(m_model->visibleSelection());
}
bool RecordingsWindowController::canDeleteRecordings() const {
    return !m_model->recordings(m_model->visibleSelection()).empty();
}
// The model checks its preconditions again in these four commands, so one called while its
// can-test is false does nothing.
void RecordingsWindowController::renameRecording() { m_model->beginRename(m_model->visibleSelection()); }
void RecordingsWindowController::showInFileManager() { m_model->showInFinder(m_model->visibleSelection()); }
void RecordingsWindowController::openExportedVideo() { m_model->openExport(m_model->visibleSelection()); }
void RecordingsWindowController::deleteRecordings() { m_model->requestDelete(m_model->visibleSelection()); }

void RecordingsWindowController::windowDidBecomeKey() {
    // Detached: sessions that appeared, changed or went while the window was behind others.
    m_model->library().reload();
}

// The rename's state is cleared before onClose runs, because the coroutine starts at once; its
// write may still be going on then.
void RecordingsWindowController::windowWillClose() {
    saveFrame();
    m_model->commitRename();   // detached; a title being typed is kept
    if (onClose) onClose();
}

void RecordingsWindowController::saveFrame() {
    if (!m_services.defaults) return;
    // geometry() leaves out the window decorations, which matches the setGeometry() in
    // restoreFrame(); mixing in frameGeometry() would shift the window at each restore.
    const QRect frame = m_window->geometry();
    const platform::Json value = {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
    // An unchanged frame isn't written again, for instance on closing right after a move.
    if (m_services.defaults->jsonValue(kFrameKey) == value) return;
    m_services.defaults->set(kFrameKey, platform::UserDefaults::JsonValue{value});
}

bool RecordingsWindowController::restoreFrame() {
    if (!m_services.defaults) return false;
    const auto frame = m_services.defaults->jsonValue(kFrameKey);
    if (!frame || !frame->is_object()) return false;
    int numbers[4] = {};
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto it = frame->find(keys[i]);
        // One missing or non-integer number rejects the whole frame, before the window has been
        // touched.
        if (it == frame->end() || !it->is_number_integer()) return false;
        numbers[i] = it->get<int>();
    }
    // Sizes are raised to the window's minimum hint, so a stored width of 0 becomes the hint's
    // width.
    m_window->setGeometry(numbers[0], numbers[1], std::max(numbers[2], m_window->minimumSizeHint().width()),
                          std::max(numbers[3], m_window->minimumSizeHint().height()));
    return true;
}

}  // namespace norvale
