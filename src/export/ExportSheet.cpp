/*
 * Shows one export as a dialog whose content follows the model's phase: options, progress, success
 * or failure, one view at a time. A phase of a new kind replaces the view, while a newer fraction
 * or stage is passed to the progress view already there. In the options, a click or a typed letter
 * calls a setter of the model, whose change signal then makes the view copy all the model's values
 * back into its widgets. The model therefore holds the choices, and the widgets merely mirror
 * them. While an export runs, the dialog refuses to close.
 */
#include "export/ExportSheet.h"

#include "export/ExportFailedView.h"
#include "export/ExportFinishedView.h"
#include "export/ExportModel.h"
#include "export/ExportProgressView.h"
#include "export/FolderLabel.h"
#include "platform/core/SerialQueue.h"
#include "session/Formatters.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvale {

namespace {

constexpr int kPadding = 20;
constexpr int kSpacing = 16;
constexpr int kRowSpacing = 8;

// A wrapping label in dimmed text. Lowering the alpha of the palette's own text colour to 160 of
// 255, instead of naming a grey, keeps it readable on light and dark themes.
QLabel* note(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QPalette p = label->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlpha(160);
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
    return label;
}

// Checkable buttons side by side, one of them checked: a segmented picker. Each button carries
// its value as its group id.
QButtonGroup* segments(QWidget* parent, QHBoxLayout* row, const std::vector<std::pair<QString, int>>& choices) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    auto* box = new QHBoxLayout;
    box->setSpacing(0);
    for (const auto& [title, value] : choices) {
        auto* button = new QPushButton(title, parent);
        button->setCheckable(true);
        button->setAutoDefault(false);
        // The id is what idClicked reports and what button(id) finds, so 60 goes straight to
        // setFrameRate and comes back from frameRate(). Values must differ within a group and must
        // not be -1, which Qt replaces with an id of its own.
        group->addButton(button, value);
        box->addWidget(button);
    }
    row->addLayout(box);
    return group;
}

// Takes the system's fixed-width font at the base font's point size, so figures keep their place
// as they change and the text still matches the rows around it.
QFont tabularDigits(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF());
    return font;
}

}  // namespace

// Builds the widgets without values, connects them, and leaves the filling to one refresh at the
// end.
ExportOptionsView::ExportOptionsView(ExportModel& model, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    auto* title = new QLabel(QStringLiteral("Export recording"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("Name"));
    form->addRow(QStringLiteral("Name"), m_name);
    m_plannedNote = note(this);
    form->addRow(QString(), m_plannedNote);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(kRowSpacing);
    m_folder = new FolderLabel(std::nullopt, this);
    m_choose = new QPushButton(QStringLiteral("Choose…"), this);
    m_choose->setAutoDefault(false);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_choose);
    form->addRow(QStringLiteral("Save to"), folderRow);
    m_folderError = note(this);
    form->addRow(QString(), m_folderError);

    auto* rateRow = new QHBoxLayout;
    m_frameRates = segments(this, rateRow, {{QStringLiteral("60 fps"), 60}, {QStringLiteral("30 fps"), 30}});
    rateRow->addStretch(1);
    form->addRow(QStringLiteral("Frame rate"), rateRow);

    auto* qualityRow = new QHBoxLayout;
    m_qualities = segments(this, qualityRow,
                           {{QStringLiteral("Standard"), int(ExportQuality::standard)}, {QStringLiteral("High"), int(ExportQuality::high)}});
    qualityRow->addStretch(1);
    form->addRow(QStringLiteral("Quality"), qualityRow);

    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(kRowSpacing);
    m_codecs = segments(this, formatRow, {{QStringLiteral("H.264"), int(ExportCodec::h264)}, {QStringLiteral("HEVC"), int(ExportCodec::hevc)}});
    m_codecNote = note(this);
    m_codecNote->setWordWrap(false);
    formatRow->addWidget(m_codecNote);
    formatRow->addStretch(1);
    form->addRow(QStringLiteral("Format"), formatRow);

    auto* loudness = new QVBoxLayout;
    loudness->setSpacing(2);
    m_loudness = new QCheckBox(QStringLiteral("Normalise loudness"), this);
    m_loudnessNote = note(this);
    loudness->addWidget(m_loudness);
    loudness->addWidget(m_loudnessNote);
    form->addRow(QString(), loudness);

    m_size = new QLabel(this);
    m_size->setFont(tabularDigits(m_size->font()));
    form->addRow(QStringLiteral("Size"), m_size);
    m_estimate = new QLabel(this);
    m_estimate->setFont(tabularDigits(m_estimate->font()));
    form->addRow(QStringLiteral("Estimated file size"), m_estimate);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_export = new QPushButton(QStringLiteral("Export"), this);
    // Return starts the export from the name field. The other buttons turn auto-default off so
    // that none of them takes this role when it gets the focus.
    m_export->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_export);
    layout->addLayout(buttons);

    // textEdited reports typing but not setText, so the text that refresh writes is not sent back
    // to the model as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setFileName(text); });
    // idClicked likewise stays silent when refresh checks a button from code.
    connect(m_frameRates, &QButtonGroup::idClicked, this, [this](int rate) { m_model.setFrameRate(rate); });
    connect(m_qualities, &QButtonGroup::idClicked, this, [this](int q) { m_model.setQuality(ExportQuality(q)); });
    connect(m_codecs, &QButtonGroup::idClicked, this, [this](int c) { m_model.setCodec(ExportCodec(c)); });
    // toggled does fire for changes made from code, which is why refresh compares before it sets
    // the box. When it does set it, the model just receives the value it already has.
    connect(m_loudness, &QCheckBox::toggled, this, [this](bool on) { m_model.setNormalisesLoudness(on); });
    connect(m_cancel, &QPushButton::clicked, this, [dismiss] { dismiss(); });
    connect(m_export, &QPushButton::clicked, this, [this] { m_model.start(); });
    connect(m_choose, &QPushButton::clicked, this, [this] {
        NORVALE_ASSERT_MAIN_THREAD();
        // The chooser attaches to the sheet this view is in.
        m_model.chooseFolder(window());
    });
    // These signals share one signature, so a single loop can connect them. A new field shown by
    // refresh needs its signal in this list, or the view will go stale.
    for (auto signal : {&ExportModel::fileNameChanged, &ExportModel::frameRateChanged, &ExportModel::qualityChanged,
                        &ExportModel::codecChanged, &ExportModel::normalisesLoudnessChanged, &ExportModel::folderChanged,
                        &ExportModel::plannedNameChanged, &ExportModel::folderErrorChanged})
        connect(&m_model, signal, this, &ExportOptionsView::refresh);
    refresh();
}

QString ExportOptionsView::plannedNameText(const QString& plannedName) {
    return QStringLiteral("A file with this name already exists, so this will be saved as “") + plannedName +
           QStringLiteral("”.");
}

// Rewrites every value whichever field changed, because some depend on several: the estimate, for
// one, follows frame rate, quality and codec.
void ExportOptionsView::refresh() {
    NORVALE_ASSERT_MAIN_THREAD();
    // setText moves the cursor to the end. During typing the model's signal returns here with the
    // same text, and without this test an edit in the middle of the name would throw the cursor
    // out of place.
    if (m_name->text() != m_model.fileName()) m_name->setText(m_model.fileName());
    const std::optional<QString>& planned = m_model.plannedName();
    m_plannedNote->setText(planned ? plannedNameText(*planned) : QString());
    m_plannedNote->setVisible(planned.has_value());
    m_folder->setPath(QString::fromStdString(m_model.folder().url.string()));
    const std::optional<QString>& folderError = m_model.folderError();
    m_folderError->setText(folderError.value_or(QString()));
    m_folderError->setVisible(folderError.has_value());
    // button() gives null for a value that has no segment, and the row then keeps its earlier
    // selection. Checking one button unchecks the others, as the group is exclusive.
    if (QAbstractButton* b = m_frameRates->button(m_model.frameRate())) b->setChecked(true);
    if (QAbstractButton* b = m_qualities->button(int(m_model.quality()))) b->setChecked(true);
    if (QAbstractButton* b = m_codecs->button(int(m_model.codec()))) b->setChecked(true);
    m_codecNote->setText(m_model.codec() == ExportCodec::hevc ? QStringLiteral("Smaller file")
                                                              : QStringLiteral("Most compatible"));
    if (m_loudness->isChecked() != m_model.normalisesLoudness()) m_loudness->setChecked(m_model.normalisesLoudness());
    m_loudnessNote->setText(QStringLiteral("Evens out the volume at ") + formatLoudness(m_model.loudnessTarget()) +
                            QLatin1Char('.'));
    const platform::Size size = m_model.outputSize();
    m_size->setText(QStringLiteral("%1 × %2").arg(qRound64(size.width)).arg(qRound64(size.height)));
    m_estimate->setText(QStringLiteral("About ") + formatByteCount(m_model.estimatedBytes()));
}

ExportSheet::ExportSheet(ExportModel& model, platform::Workspace& workspace, QWidget* parent)
    : QDialog(parent), m_model(model), m_workspace(workspace) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Export"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The layout holds the dialog at its size hint, so the height follows each view and its notes
    // as they appear or hide, and the user can't resize the sheet.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(&m_model, &ExportModel::phaseChanged, this, &ExportSheet::showPhase);
    // Builds the first view from whatever phase the model is already in. This needs m_shownKind to
    // start with a value that matches no kind, or nothing would be shown.
    showPhase();
}

ExportSheet::~ExportSheet() = default;

bool ExportSheet::isExporting() const { return m_model.phase().kind == ExportModel::Phase::Kind::exporting; }

void ExportSheet::showPhase() {
    NORVALE_ASSERT_MAIN_THREAD();
    const ExportModel::Phase& phase = m_model.phase();
    using Kind = ExportModel::Phase::Kind;
    // Progress reports change the phase many times without changing its kind. Going from 0.41 to
    // 0.42 updates the existing bar; rebuilding the view would lose the focus and could swallow a
    // click on Cancel.
    if (int(phase.kind) == m_shownKind) {
        if (auto* progress = qobject_cast<ExportProgressView*>(m_view)) progress->setProgress(phase.fraction, phase.stage);
        return;
    }
    m_shownKind = int(phase.kind);
    // The callbacks are handed to the views and may be held for longer than the sheet lives;
    // through the QPointer a late call does nothing.
    QPointer<ExportSheet> self(this);
    const auto dismiss = [self] {
        if (self) self->accept();
    };
    QWidget* view = nullptr;
    switch (phase.kind) {
    // Cancel in the options ends the dialog as rejected, while the finished and failed views end
    // it as accepted.
    case Kind::configuring: view = new ExportOptionsView(m_model, [self] { if (self) self->reject(); }, this); break;
    case Kind::exporting: view = new ExportProgressView(m_model, phase.fraction, phase.stage, this); break;
    case Kind::finished: view = new ExportFinishedView(m_model, phase.url, m_workspace, dismiss, this); break;
    case Kind::failed: view = new ExportFailedView(m_model, phase.message, dismiss, this); break;
    }
    // One view at a time, so that only its keys (Escape, Return) are live.
    if (m_view) {
        m_view->hide();
        // The phase can change from inside a click on the old view, as when Export calls start().
        // Deleting the view at once would destroy the button while its signal is still being
        // delivered, so it is hidden now and deleted from the event loop.
        m_view->deleteLater();
    }
    m_view = view;
    m_view->setFixedWidth(kWidth);
    m_layout->addWidget(m_view);
    m_view->show();
    // With the options open the user can type a name straight away. The other views take the focus
    // themselves, which moves it off the view being removed.
    if (auto* options = qobject_cast<ExportOptionsView*>(m_view)) options->nameField()->setFocus();
    else m_view->setFocus();
}

// Reached from the options' Cancel and from QDialog's own handling of Escape. During an export it
// asks the task to stop and keeps the sheet open, so the model's next phase still has a place to
// be shown.
void ExportSheet::reject() {
    if (isExporting()) {
        if (const auto& task = m_model.task()) task->cancel();
        return;
    }
    QDialog::reject();
}

void ExportSheet::closeEvent(QCloseEvent* event) {
    // Closing the window during an export is ignored without stopping the run, unlike reject(), so
    // a stray click on the title bar doesn't throw away the work done. At other times QDialog
    // closes by way of reject().
    if (isExporting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace norvale
