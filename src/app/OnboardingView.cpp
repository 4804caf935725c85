/*
 * Lays out the welcome checklist: a row per permission, a row for the recordings folder, a note
 * about the tray, and a footer with the Relaunch and Done buttons. The view stores no status of
 * its own: Permissions and RecordingsFolder hold it, and their change signals rerun small update
 * functions that read it again and rewrite texts and visibility. Each update also runs once as
 * soon as its widgets exist, so the view is right before the first signal. Clicks go the other
 * way, into request(), choose() and relaunch(), and no result is read there.
 */
#include "app/OnboardingView.h"

#include "app/AccessGuidance.h"
#include "app/Hotkeys.h"
#include "library/RecordingsFolder.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/Symbols.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvale {

namespace {

// Green marks what is done.
const QColor kGreen(0x28, 0xa7, 0x45);

// Plain UTF-8 literals, turned into QString where the row is built; the curly apostrophe in one of
// them is why fromUtf8() is used there.
struct KindTexts {
    platform::Symbol symbol;
    const char* name;
    const char* caption;
    const char* description;
};

KindTexts texts(Permissions::Kind kind) {
    switch (kind) {
    case Permissions::Kind::screen:
        return {platform::Symbol::screenRecord, "Screen Recording", "Required", "Records what’s on your screen."};
    case Permissions::Kind::microphone:
        return {platform::Symbol::mic, "Microphone", "Optional", "Records your voice."};
    case Permissions::Kind::camera:
        return {platform::Symbol::video, "Camera", "Optional", "Shows you in a bubble."};
    }
    // Reached only by a value outside the cases above, which would give a row with blank texts.
    // The switch has no default, so compilers can warn when a new kind lacks its texts.
    return {platform::Symbol::display, "", "", ""};
}

QString caseName(Permissions::Kind kind) { return Permissions::caseName(kind); }

// Wraps by default, as descriptions need; callers with a short text beside other widgets turn that
// off. The colour is a palette role, so it follows a change of theme.
QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A coloured mark and a title, as rows show a state that needs no action.
QWidget* statusLabel(const QString& objectName, QWidget* parent, QLabel** mark, QLabel** title) {
    // Both out pointers must be given. They receive labels owned by the box, which stay empty
    // until setStatus() fills them.
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    *mark = new QLabel(box);
    *title = secondary(QString(), box);
    (*title)->setWordWrap(false);
    (*title)->setObjectName(QStringLiteral("statusTitle"));
    layout->addWidget(*mark);
    layout->addWidget(*title);
    return box;
}

void setStatus(QLabel* mark, QLabel* title, const QString& text, platform::Symbol symbol, const QColor& tint) {
    // The mark is as tall as a line of the title, so it grows with the font: a line height of 17
    // gives a mark of 17 by 17.
    const int side = title->fontMetrics().height();
    mark->setFixedSize(side, side);
    mark->setPixmap(platform::symbolIcon(symbol, tint).pixmap(side, side));
    title->setText(text);
}

// The frame every checklist row shares: symbol, text block, space, trailing part.
struct RowParts {
    // Owned by the parent given to makeRow(); the two pointers below it live as long as this
    // widget does.
    QWidget* row;
    // Kept for rows whose text changes later, as the folder row's does.
    QLabel* description;
    // Starts empty; each row adds its status and buttons here, from left to right.
    QHBoxLayout* trailing;
};

RowParts makeRow(QWidget* parent, const QString& objectName, platform::Symbol symbolName, const QString& name,
                 const QString& caption, const QString& description) {
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 10, 6, 10);
    layout->setSpacing(14);
    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedSize(32, 32);
    symbol->setAlignment(Qt::AlignCenter);
    // Drawn once in the highlight colour of the moment, so unlike the labels it does not follow a
    // later palette change.
    symbol->setPixmap(platform::symbolIcon(symbolName, parent->palette().color(QPalette::Highlight)).pixmap(24, 24));
    layout->addWidget(symbol);

    auto* text = new QWidget(row);
    auto* textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(2);
    auto* firstLine = new QHBoxLayout();
    firstLine->setSpacing(6);
    auto* nameLabel = new QLabel(name, text);
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    nameLabel->setObjectName(QStringLiteral("name"));
    firstLine->addWidget(nameLabel);
    auto* captionLabel = secondary(caption, text);
    captionLabel->setWordWrap(false);
    captionLabel->setObjectName(QStringLiteral("caption"));
    firstLine->addWidget(captionLabel);
    // Takes up the spare width, so the caption stays right beside the name.
    firstLine->addStretch();
    textLayout->addLayout(firstLine);
    auto* descriptionLabel = secondary(description, text);
    descriptionLabel->setObjectName(QStringLiteral("description"));
    textLayout->addWidget(descriptionLabel);
    // Lets assistive tools announce the text block by the row's name.
    text->setAccessibleName(name);
    // The only part of the row that stretches, which pushes the trailing part to the right edge.
    layout->addWidget(text, 1);
    layout->addSpacing(12);

    auto* trailing = new QHBoxLayout();
    trailing->setSpacing(6);
    layout->addLayout(trailing);
    return {row, descriptionLabel, trailing};
}

}  // namespace

// The rule behind Done. A granted screen permission that still needs a relaunch does not count,
// and neither does a chosen folder that can't be reached now; microphone and camera are not asked
// about because they are optional.
bool OnboardingView::isReady(const Permissions& permissions, const RecordingsFolder& folder) {
    return permissions.screen() == Permissions::Status::granted && !permissions.needsRelaunchForScreenRecording() &&
           folder.isAvailable();
}

OnboardingView::OnboardingView(Permissions& permissions, RecordingsFolder& folder,
                               platform::GlobalShortcuts* shortcuts, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), m_permissions(permissions), m_folder(folder), m_shortcuts(shortcuts) {
    // With the width fixed, a longer wrapped text can only make the view taller.
    setFixedWidth(kWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(28, 36, 28, 24);
    stack->setSpacing(20);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(platform::applicationIcon().pixmap(64, 64));
    icon->setFixedSize(64, 64);
    header->addWidget(icon);
    auto* headerText = new QVBoxLayout();
    headerText->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Welcome to Norvale"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    // Relative to the user's own font: a base of 10 points gives a title of 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName(title->text());
    headerText->addWidget(title);
    headerText->addWidget(secondary(QStringLiteral("Norvale needs screen recording and a folder for your recordings. "
                                                   "The microphone and camera are optional."),
                                    this));
    header->addLayout(headerText, 1);
    stack->addLayout(header);

    // Checklist.
    auto* checklist = new QGroupBox(this);
    auto* rows = new QVBoxLayout(checklist);
    rows->setSpacing(0);
    // Puts dividers between rows and none above the first: three kinds give two here, and the one
    // after the loop sets off the folder row.
    bool first = true;
    for (Permissions::Kind kind : Permissions::kAllKinds) {
        if (!first) rows->addWidget(divider(checklist));
        first = false;
        rows->addWidget(makePermissionRow(kind));
    }
    rows->addWidget(divider(checklist));
    rows->addWidget(makeFolderRow());
    stack->addWidget(checklist);

    // Note on where Norvale lives.
    auto* noteRow = new QHBoxLayout();
    noteRow->setSpacing(10);
    auto* noteSymbol = new QLabel(this);
    noteSymbol->setObjectName(QStringLiteral("trayNoteSymbol"));
    noteSymbol->setFixedSize(20, 20);
    noteSymbol->setPixmap(platform::symbolIcon(platform::Symbol::trayBar, palette().color(QPalette::PlaceholderText)).pixmap(20, 20));
    noteRow->addWidget(noteSymbol, 0, Qt::AlignTop);
    m_note = secondary(QString(), this);
    m_note->setObjectName(QStringLiteral("trayNote"));
    noteRow->addWidget(m_note, 1);
    stack->addLayout(noteRow);
    // The facility may be null, and the note then names no key. The connection goes through a
    // lambda, so whatever the signal carries is ignored and the text is built anew.
    if (m_shortcuts) connect(m_shortcuts, &platform::GlobalShortcuts::shortcutChanged, this, [this] { updateNote(); });
    updateNote();

    // Footer.
    auto* footer = new QHBoxLayout();
    footer->setSpacing(12);
    m_footerMessage = new QLabel(this);
    m_footerMessage->setObjectName(QStringLiteral("footerMessage"));
    m_footerMessage->setWordWrap(true);
    footer->addWidget(m_footerMessage, 1);
    footer->addStretch();   // keeps the buttons at their own width when there is no message
    m_relaunch = new QPushButton(QStringLiteral("Relaunch Norvale"), this);
    m_relaunch->setObjectName(QStringLiteral("relaunch"));
    connect(m_relaunch, &QPushButton::clicked, this, [this] { m_permissions.relaunch(); });
    footer->addWidget(m_relaunch);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("done"));
    // Moved into the handler, which keeps it for the life of the button; an empty function makes
    // the click do nothing.
    connect(m_done, &QPushButton::clicked, this, [onDone = std::move(onDone)] {
        if (onDone) onDone();
    });
    footer->addWidget(m_done);
    stack->addLayout(footer);

    // The list works because these signals share one signature, so their member pointers have the
    // same type; one with other arguments would need its own connect().
    for (auto signal : {&Permissions::relaunchPromptChanged, &Permissions::relaunchErrorChanged,
                        &Permissions::isRelaunchingChanged, &Permissions::screenChanged,
                        &Permissions::needsRelaunchForScreenRecordingChanged})
        connect(&m_permissions, signal, this, [this] { updateFooter(); });
    // The folder matters to the footer because Done depends on its being available.
    connect(&m_folder, &RecordingsFolder::stateChanged, this, [this] { updateFooter(); });
    // Has to come after the footer widgets are made: updateFooter() uses the message label and
    // both buttons without checking them.
    updateFooter();
}

// Builds the row with all its possible endings side by side: a status, a Continue button and a
// refusal text. The update function at the end then shows the one that fits, so nothing is created
// or deleted when a permission changes.
QWidget* OnboardingView::makePermissionRow(Permissions::Kind kind) {
    const KindTexts t = texts(kind);
    const QString name = QString::fromUtf8(t.name);
    // The object name is made from the case name, so each kind's row can be found by its own name
    // although the parts inside are named alike.
    RowParts parts = makeRow(this, caseName(kind) + QStringLiteral("Row"), t.symbol, name,
                             QString::fromUtf8(t.caption), QString::fromUtf8(t.description));
    QLabel *mark = nullptr, *statusTitle = nullptr;
    QWidget* status = statusLabel(QStringLiteral("status"), parts.row, &mark, &statusTitle);
    parts.trailing->addWidget(status);

    auto* request = new QPushButton(QStringLiteral("Continue"), parts.row);
    request->setObjectName(QStringLiteral("continue"));
    // The visible text is the same on each row; the accessible name tells the buttons apart.
    request->setAccessibleName(QStringLiteral("Continue to ") + name + QStringLiteral(" access"));
    request->setAccessibleDescription(QStringLiteral("Shows the system’s request for ") + name +
                                      QStringLiteral(" access."));
    connect(request, &QPushButton::clicked, this, [this, kind] { m_permissions.request(kind); });
    parts.trailing->addWidget(request);

    // Refused: no settings page grants access here, so the row says what to do instead.
    auto* refused = new QWidget(parts.row);
    refused->setObjectName(QStringLiteral("refused"));
    auto* refusedLayout = new QVBoxLayout(refused);
    refusedLayout->setContentsMargins(0, 0, 0, 0);
    refusedLayout->setSpacing(2);
    auto* guidance = secondary(accessGuidance(kind), refused);
    guidance->setObjectName(QStringLiteral("guidance"));
    guidance->setAlignment(Qt::AlignRight);
    // Keeps a long guidance text from squeezing the description; it wraps at this width instead.
    guidance->setMaximumWidth(200);
    refusedLayout->addWidget(guidance, 0, Qt::AlignRight);
    auto* notAllowed = secondary(QStringLiteral("Not allowed"), refused);
    notAllowed->setObjectName(QStringLiteral("notAllowed"));
    refusedLayout->addWidget(notAllowed, 0, Qt::AlignRight);
    parts.trailing->addWidget(refused);

    // The captured pointers are children of the row, and the row is also the context of the
    // connections below, so the function is no longer called once they are gone.
    auto update = [this, kind, status, mark, statusTitle, request, refused] {
        const Permissions::Status s = m_permissions.status(kind);
        // Only screen recording has this state, so the other kinds must not react to it.
        const bool relaunch = kind == Permissions::Kind::screen && m_permissions.needsRelaunchForScreenRecording();
        // Comes before the granted test: a screen permission that is granted but needs a relaunch
        // has to read "Relaunch needed", not "Allowed".
        if (relaunch)
            setStatus(mark, statusTitle, QStringLiteral("Relaunch needed"), platform::Symbol::arrowClockwiseCircle,
                      QColor(0xff, 0x95, 0x00));
        else if (s == Permissions::Status::granted)
            setStatus(mark, statusTitle, QStringLiteral("Allowed"), platform::Symbol::checkmarkCircle, kGreen);
        // At most one of the three shows. Granted screen access that needs a relaunch gives true,
        // false, false; a denied microphone gives false, false, true. A hidden status may keep its
        // old text, which is harmless because it is set again before it shows.
        status->setVisible(relaunch || s == Permissions::Status::granted);
        request->setVisible(!relaunch && s == Permissions::Status::notDetermined);
        refused->setVisible(!relaunch && s == Permissions::Status::denied);
    };
    // Each row listens to the signals of all kinds and reads only its own, so an extra call just
    // repeats the same result.
    for (auto signal : {&Permissions::screenChanged, &Permissions::microphoneChanged, &Permissions::cameraChanged,
                        &Permissions::needsRelaunchForScreenRecordingChanged})
        connect(&m_permissions, signal, parts.row, update);
    update();
    return parts.row;
}

QWidget* OnboardingView::makeFolderRow() {
    RowParts parts = makeRow(this, QStringLiteral("folderRow"), platform::Symbol::folder, QStringLiteral("Recordings folder"),
                             QStringLiteral("Required"), QString());
    QLabel *mark = nullptr, *statusTitle = nullptr;
    QWidget* status = statusLabel(QStringLiteral("status"), parts.row, &mark, &statusTitle);
    // Set once, because this text does not change; the update below only shows or hides it.
    setStatus(mark, statusTitle, QStringLiteral("Chosen"), platform::Symbol::checkmarkCircle, kGreen);
    parts.trailing->addWidget(status);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), parts.row);
    choose->setObjectName(QStringLiteral("choose"));
    choose->setAccessibleName(QStringLiteral("Choose recordings folder"));
    // window() is looked up at the click, since the view may be placed in a window after it was
    // built.
    connect(choose, &QPushButton::clicked, this, [this] { m_folder.choose(window()); });
    parts.trailing->addWidget(choose);

    // Copied out of parts so that the lambda can capture a plain pointer.
    QLabel* description = parts.description;
    auto update = [this, description, status, choose] {
        const auto& state = m_folder.state();
        QString text;
        // A failed choice outranks the folder's state, so its message shows even while an earlier
        // folder is still in use. The call below names the namespace because the local label hides
        // the function description(). Without an error, a folder in use is shown by its last two
        // names: /srv/media/Takes becomes "media › Takes".
        if (const auto& error = m_folder.choiceError())
            text = norvale::description(*error) + QLatin1Char(' ') + recoverySuggestion(*error);
        else if (state.kind == RecordingsFolder::State::Kind::notChosen)
            text = QStringLiteral("Where your recordings and exported videos are saved.");
        else if (state.kind == RecordingsFolder::State::Kind::unavailable)
            text = QStringLiteral("The folder you chose can’t be found. Choose it again, or choose another one.");
        else
            text = QFileInfo(QString::fromStdString(state.url.parent_path().string())).fileName() +
                   QStringLiteral(" › ") + QFileInfo(QString::fromStdString(state.url.string())).fileName();
        description->setText(text);
        // Exact opposites, so the row ends in either the mark or the button. An unavailable folder
        // brings the button back.
        status->setVisible(m_folder.isAvailable());
        choose->setVisible(!m_folder.isAvailable());
    };
    connect(&m_folder, &RecordingsFolder::stateChanged, parts.row, update);
    // A choice can fail without the state changing, so the error has a signal of its own to listen
    // to.
    connect(&m_folder, &RecordingsFolder::choiceErrorChanged, parts.row, update);
    update();
    return parts.row;
}

// Composes the sentence from its parts and adds the full stop last, so it ends properly both ways:
// "click ● there." without a shortcut, "click ● there or press Ctrl+F9." when that is its display
// text.
void OnboardingView::updateNote() {
    QString text = QStringLiteral("Norvale lives in the system tray. To record, click ● there");
    const QString shortcut = m_shortcuts ? m_shortcuts->displayText(kToggleRecordingShortcut) : QString();
    if (!shortcut.isEmpty()) text += QStringLiteral(" or press ") + shortcut;
    m_note->setText(text + QLatin1Char('.'));
}

// Derives the whole footer from the current state, so it can be called at any time and in any
// order. A relaunch error goes before the prompts, since the user has to learn why the last
// attempt failed.
void OnboardingView::updateFooter() {
    const Permissions::RelaunchPrompt prompt = m_permissions.relaunchPrompt();
    QString message;
    if (const auto& error = m_permissions.relaunchError())
        message = description(*error) + QLatin1Char(' ') + recoverySuggestion(*error);
    else if (prompt == Permissions::RelaunchPrompt::required)
        message = QStringLiteral("Screen recording is on. Relaunch Norvale to start using it.");
    else if (prompt == Permissions::RelaunchPrompt::offered)
        message = QStringLiteral("Turned it on in system settings? Relaunch to finish.");
    m_footerMessage->setText(message);
    // Hidden when empty, so the stretch beside it alone takes the free space.
    m_footerMessage->setVisible(!message.isEmpty());

    // With no prompt only Done shows. When a relaunch is offered both buttons show and Done is the
    // default. When it is required Done disappears and Relaunch becomes the default.
    m_relaunch->setVisible(prompt != Permissions::RelaunchPrompt::none);
    // Off while a relaunch is under way, so a second click can't start another.
    m_relaunch->setEnabled(!m_permissions.isRelaunching());
    m_relaunch->setDefault(prompt == Permissions::RelaunchPrompt::required);
    m_done->setVisible(prompt != Permissions::RelaunchPrompt::required);
    m_done->setDefault(prompt != Permissions::RelaunchPrompt::required);
    // Checked on each update, so Done goes grey again if the folder disappears while the view is
    // open.
    m_done->setEnabled(isReady(m_permissions, m_folder));
}

}  // namespace norvale
