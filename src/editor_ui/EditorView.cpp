/*
 * Builds the three pages of the editor once, in the constructor, then switches between them and
 * keeps one export sheet in step with the model. Two model signals drive it: a phase change picks
 * the page and fills in the failure texts, and an export change opens, replaces or drops the
 * sheet. The sheet goes either because the user finished it or because the model let its export
 * go, and in the first case alone the model is told. Both ways clear m_sheet before they go on, so
 * a nested call finds no sheet.
 */
#include "editor_ui/EditorView.h"

#include "editor/EditorBubbleOverlay.h"
#include "editor/EditorModel.h"
#include "editor/PreviewArea.h"
#include "editor/SpeedControl.h"
#include "editor/TimelineWidget.h"
#include "editor_ui/TransportBar.h"
#include "export/ExportModel.h"
#include "export/ExportSheet.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/CentredLayout.h"
#include "platform/desktop/Symbols.h"
#include "platform/desktop/Workspace.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace norvale {

namespace {

constexpr int kSymbolSize = 48;

}  // namespace

EditorView::EditorView(EditorModel& model, const EditorViewServices& services, QWidget* parent)
    : QStackedWidget(parent), m_model(model), m_workspace(services.workspace) {
    // Loading.
    m_loading = new QWidget(this);
    auto* loading = new QVBoxLayout(m_loading);
    loading->addStretch(1);
    auto* busy = new QProgressBar(m_loading);
    // An empty range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    busy->setAccessibleName(QStringLiteral("Opening recording…"));
    loading->addWidget(busy, 0, Qt::AlignHCenter);
    loading->addWidget(new QLabel(QStringLiteral("Opening recording…"), m_loading), 0, Qt::AlignHCenter);
    loading->addStretch(1);
    addWidget(m_loading);

    // Failed.
    m_failed = new QWidget(this);
    auto* failed = new QVBoxLayout(m_failed);
    failed->setSpacing(10);
    failed->addStretch(1);
    auto* symbol = new QLabel(m_failed);
    symbol->setObjectName(QStringLiteral("failureSymbol"));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);
    symbol->setPixmap(platform::symbolIcon(platform::Symbol::warningFill, QColor()).pixmap(kSymbolSize, kSymbolSize));
    failed->addWidget(symbol, 0, Qt::AlignHCenter);
    m_failureTitle = new QLabel(m_failed);
    QFont title = m_failureTitle->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.3);
    m_failureTitle->setFont(title);
    m_failureTitle->setWordWrap(true);
    m_failureTitle->setAlignment(Qt::AlignHCenter);
    platform::addCentred(failed, m_failureTitle);
    m_failureReason = new QLabel(m_failed);
    m_failureReason->setWordWrap(true);
    m_failureReason->setAlignment(Qt::AlignHCenter);
    platform::addCentred(failed, m_failureReason);
    m_reveal = new QPushButton(QStringLiteral("Show in File Manager"), m_failed);
    // Without focus the button can't take Space or other keys from the window's key handling.
    m_reveal->setFocusPolicy(Qt::NoFocus);
    failed->addWidget(m_reveal, 0, Qt::AlignHCenter);
    failed->addStretch(1);
    addWidget(m_failed);
    connect(m_reveal, &QPushButton::clicked, this,
            [this] { m_workspace.revealInFileManager(QString::fromStdString(m_model.folder().url.string())); });

    // Editing: preview, divider, transport bar, timeline.
    m_editing = new QWidget(this);
    auto* editing = new QVBoxLayout(m_editing);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(0);
    m_preview = new PreviewArea(model, services.beeper, m_editing);
    m_overlay = new EditorBubbleOverlay(model, services.haptics, services.prefs);
    m_preview->setBubbleLayer(m_overlay);
    auto* divider = new QFrame(m_editing);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    m_speed = new SpeedControl(model, services.scheduler, services.haptics, services.beeper, services.prefs);
    m_transport = new TransportBar(model, m_speed, m_editing);
    m_timeline = new TimelineWidget(model, services.prefs, m_editing);
    // The preview has the one stretch factor, so the height gained when the window grows goes to
    // it.
    editing->addWidget(m_preview, 1);
    editing->addWidget(divider);
    editing->addWidget(m_transport);
    editing->addWidget(m_timeline);
    addWidget(m_editing);

    connect(&m_model, &EditorModel::phaseChanged, this, &EditorView::phaseChanged);
    connect(&m_model, &EditorModel::exportChanged, this, &EditorView::exportChanged);
    // Connecting doesn't replay an earlier signal, so the page for the model's present phase is
    // set here.
    phaseChanged();
}

EditorView::~EditorView() {
    // The sheet's parent is the window, not this view, so it isn't deleted with the view's
    // children. It is disconnected first so that nothing it emits on its way out reaches a
    // half-destroyed view. If the window deleted it earlier, the QPointer is null.
    if (m_sheet) {
        m_sheet->disconnect(this);
        delete m_sheet;
    }
}

ExportSheet* EditorView::exportSheet() const { return m_sheet.data(); }

QString EditorView::failureTitle(const EditorError& error) {
    return error.code == EditorError::Code::screenMissing ? QStringLiteral("The screen recording is missing.")
                                                          : QStringLiteral("This recording can’t be opened.");
}

void EditorView::phaseChanged() {
    NORVALE_ASSERT_MAIN_THREAD();
    const EditorModel::Phase& phase = m_model.phase();
    switch (phase.kind) {
    case EditorModel::Phase::Kind::loading: setCurrentWidget(m_loading); break;
    case EditorModel::Phase::Kind::failed: {
        // A failed phase that carries no error is shown as a default EditorError.
        const EditorError error = phase.error.value_or(EditorError{});
        m_failureTitle->setText(failureTitle(error));
        const QString reason = failureReason(error);
        m_failureReason->setText(reason);
        // A hidden label takes no room in the layout, so an empty reason leaves no gap above the
        // button.
        m_failureReason->setVisible(!reason.isEmpty());
        setCurrentWidget(m_failed);
        break;
    }
    case EditorModel::Phase::Kind::ready: setCurrentWidget(m_editing); break;
    }
}

void EditorView::exportChanged() {
    NORVALE_ASSERT_MAIN_THREAD();
    ExportModel* exportModel = m_model.exportModel();
    // The models are compared by address. With a sheet open for A, a change that leaves A in place
    // keeps the sheet, no export model drops it, and a new model B drops it and goes on to open
    // another below.
    if (m_sheet && (!exportModel || &m_sheet->model() != exportModel)) {
        // The model dropped the export (or replaced it) without the sheet being dismissed.
        ExportSheet* old = m_sheet;
        m_sheet = nullptr;
        // Disconnected before it is hidden, so that this removal isn't reported to the model as a
        // dismissal by the user.
        old->disconnect(this);
        old->hide();
        old->deleteLater();
    }
    if (!exportModel || m_sheet) return;
    m_sheet = new ExportSheet(*exportModel, m_workspace, window());
    connect(m_sheet, &QDialog::finished, this, [this] {
        if (!m_sheet) return;
        ExportSheet* sheet = m_sheet;
        // Cleared before the model is told, so an exportChanged arriving during that call doesn't
        // handle this sheet a second time. The sheet is still emitting finished here, which is why
        // it is deleted later and not at once.
        m_sheet = nullptr;
        sheet->deleteLater();
        m_model.exportSheetDidDismiss();
    });
    // open() makes the sheet modal to its window and returns at once, unlike exec().
    m_sheet->open();
}

}  // namespace norvale
