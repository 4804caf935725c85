/*
 * Builds a fixed column of widgets in the constructor and afterwards changes only two of them: the
 * note, which follows the model's clean-up signal, and the Copy button's text, which follows the
 * outcome of the last copy. The name shown, the path revealed and the URL put on the clipboard all
 * come from the one path given at construction. Keyboard shortcuts click the buttons instead of
 * calling the actions, so both routes run the same code. Closing is left to the dismiss callback.
 */
#include "export/ExportFinishedView.h"

#include "export/ExportModel.h"
#include "export/ExportSymbols.h"
#include "export/LineLimitedLabel.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/Workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace norvale {

namespace {

// File managers of GNOME's lineage paste files from this type ("copy" and the URIs, one a line).
constexpr const char* kCopiedFilesType = "x-special/gnome-copied-files";

}  // namespace

ExportFinishedView::ExportFinishedView(ExportModel& model, std::filesystem::path file, platform::Workspace& workspace,
                                       std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_model(model), m_file(std::move(file)), m_workspace(workspace), m_dismiss(std::move(dismiss)) {
    NORVALE_ASSERT_MAIN_THREAD();
    // One element for assistive technologies, holding the texts and buttons.
    platform::markAccessible(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("Export finished"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setPixmap(exportSymbol(ExportSymbol::checkmarkCircle, kSymbolSize, devicePixelRatioF()));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* headline = new QLabel(QStringLiteral("Export finished"), this);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline, 0, Qt::AlignHCenter);

    m_name = new LineLimitedLabel(3, this);
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setForegroundRole(QPalette::PlaceholderText);
    m_name->setText(QString::fromStdString(m_file.filename().string()));
    layout->addWidget(m_name);

    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setAlignment(Qt::AlignHCenter);
    m_note->setForegroundRole(QPalette::PlaceholderText);
    QFont callout = m_note->font();
    // Scaled from the inherited size, so the note follows the font in use: 10 pt becomes 9.2 pt.
    callout.setPointSizeF(callout.pointSizeF() * 0.92);
    m_note->setFont(callout);
    layout->addWidget(m_note);
    // The signal tells only of later changes, so the state the model already has is read once
    // here.
    updateNote();
    connect(&m_model, &ExportModel::sessionCleanupChanged, this, &ExportFinishedView::updateNote);

    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout();
    m_show = new QPushButton(QStringLiteral("Show in File Manager"), this);
    // In a dialog an auto-default button becomes the default while it has focus, and Return would
    // then press it instead of Done.
    m_show->setAutoDefault(false);
    connect(m_show, &QPushButton::clicked, this,
            [this] { m_workspace.revealInFileManager(QString::fromStdString(m_file.string())); });
    m_copy = new QPushButton(QStringLiteral("Copy"), this);
    m_copy->setAutoDefault(false);
    // Shortcuts of their own: a button's text change would drop a shortcut set on the button.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), this), &QShortcut::activated, m_copy, &QPushButton::click);
    m_copy->setToolTip(QStringLiteral("Copy the file, to paste into Mail, Slack or File Manager"));
    connect(m_copy, &QPushButton::clicked, this, &ExportFinishedView::copy);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    // Qt gives the main Return key and the keypad's Enter separate codes, so each needs its own
    // shortcut.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, m_done, &QPushButton::click);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_dismiss) m_dismiss();
    });
    buttons->addWidget(m_show);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_done);
    layout->addLayout(buttons);
}

QString ExportFinishedView::cleanupNote() const { return m_note->text(); }
QString ExportFinishedView::shownName() const { return m_name->text(); }

void ExportFinishedView::updateNote() {
    switch (m_model.sessionCleanup()) {
    case ExportModel::SessionCleanup::kept: m_note->clear(); break;
    case ExportModel::SessionCleanup::deleted:
        m_note->setText(QStringLiteral("The original recording was deleted, as set in Settings."));
        break;
    case ExportModel::SessionCleanup::deletionFailed:
        m_note->setText(QStringLiteral("The original recording couldn’t be deleted. You can delete it in File Manager."));
        break;
    }
    // An empty note is hidden, since a visible empty label would still take a row and its spacing
    // in the layout.
    m_note->setVisible(!m_note->text().isEmpty());
}

void ExportFinishedView::copy() {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(m_file.string()));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Emptied first, so that the same URL left by an earlier copy is not taken for success in the
    // read-back below.
    clipboard->clear();
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QString::fromLatin1(kCopiedFilesType), QByteArray("copy\n") + url.toEncoded());
    // The clipboard takes ownership of the data, so it is neither deleted nor used here
    // afterwards.
    clipboard->setMimeData(data);
    // The clipboard reports no failure: the copy counts only when the clipboard gives our URL back.
    const QMimeData* back = clipboard->mimeData();
    m_didCopy = back && back->urls() == QList<QUrl>{url};
    // Set on both outcomes, so a failed second copy takes "Copied" back.
    m_copy->setText(m_didCopy ? QStringLiteral("Copied") : QStringLiteral("Copy"));
}

}  // namespace norvale
