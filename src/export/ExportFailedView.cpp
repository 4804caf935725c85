/*
 * Builds the failure page of the export sheet and routes its keys through its two buttons, so a
 * shortcut and a click take the same path. Closing calls the dismiss callback directly, while
 * trying again is queued on the model and moves it back to the configuring phase.
 */
#include "export/ExportFailedView.h"

#include "export/ExportModel.h"
#include "export/ExportSymbols.h"
#include "platform/core/SerialQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace norvale {

ExportFailedView::ExportFailedView(ExportModel& model, QString message, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_model(model), m_dismiss(std::move(dismiss)) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = new QHBoxLayout();
    title->setSpacing(6);
    auto* symbol = new QLabel(this);
    // Drawn for the device pixel ratio at construction, so it stays sharp on a high-density
    // screen.
    symbol->setPixmap(exportSymbol(ExportSymbol::warning, kSymbolSize, devicePixelRatioF()));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);
    auto* headline = new QLabel(QStringLiteral("Export failed"), this);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    title->addWidget(symbol);
    title->addWidget(headline, 1);
    layout->addLayout(title);

    m_message = new QLabel(message, this);
    // Plain text keeps a message containing angle brackets or tags from being interpreted as rich
    // text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    // Selectable so the user can copy it, from the keyboard too (Tab to it, then select).
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow the interaction flags, because setting those makes QLabel choose a click-only
    // focus policy, which would leave the message out of the Tab order.
    m_message->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_message);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    // In a dialog, an auto-default button becomes the default while it has focus; this leaves that
    // role with the other button.
    m_close->setAutoDefault(false);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_close, &QPushButton::click);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_dismiss) m_dismiss();
    });
    m_tryAgain = new QPushButton(QStringLiteral("Try again"), this);
    m_tryAgain->setDefault(true);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, m_tryAgain, &QPushButton::click);
    connect(m_tryAgain, &QPushButton::clicked, this, &ExportFailedView::tryAgain);
    buttons->addWidget(m_close);
    buttons->addWidget(m_tryAgain);
    layout->addLayout(buttons);
}

// The queued call captures the model rather than the view, which may be gone by the time it runs.
// With the model as context object, Qt drops the call if the model is destroyed first.
void ExportFailedView::tryAgain() {
    // After the click has been handled: the sheet replaces this view as soon as the phase changes.
    QMetaObject::invokeMethod(
        &m_model,
        [model = &m_model] {
            model->setPhase(ExportModel::Phase::configuring());
            // The planned name may have changed while the export ran.
            model->refreshPlannedName();
        },
        Qt::QueuedConnection);
}

}  // namespace norvale
