/*
 * Builds the widgets of a running export once and afterwards changes their values in place. The
 * owner pushes each newer fraction and stage through setProgress, which is also how the first
 * values get in. Cancelling goes the other way, straight to the task held by the model, and the
 * view itself neither closes nor changes its text then.
 */
#include "export/ExportProgressView.h"

#include "export/ExportModel.h"
#include "export/LineLimitedLabel.h"
#include "platform/core/SerialQueue.h"
#include "session/Formatters.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvale {

ExportProgressView::ExportProgressView(ExportModel& model, double fraction, ExportProgress::Stage stage, QWidget* parent)
    : QWidget(parent), m_model(model) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    m_headline = new LineLimitedLabel(2, this);
    QFont headlineFont = m_headline->font();
    headlineFont.setBold(true);
    m_headline->setFont(headlineFont);
    // The name is read here and not again, so the model must have set it before this view is made.
    m_headline->setText(QStringLiteral("Exporting “") + m_model.exportingFileName() + QStringLiteral("”"));
    layout->addWidget(m_headline);

    // The bar with its label above and its value below.
    auto* progress = new QVBoxLayout();
    progress->setSpacing(4);
    m_stage = new QLabel(this);
    m_stage->setForegroundRole(QPalette::PlaceholderText);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_percent = new QLabel(this);
    m_percent->setForegroundRole(QPalette::PlaceholderText);
    // Digits of one width, so the text does not jitter as it counts.
    QFont digits = m_percent->font();
    digits.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    m_percent->setFont(digits);
    progress->addWidget(m_stage);
    progress->addWidget(m_bar);
    progress->addWidget(m_percent);
    layout->addLayout(progress);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Inside a dialog a push button is auto-default, and Return could then cancel the export.
    m_cancel->setAutoDefault(false);
    // Escape goes through the button's click, so key and mouse share one path and a disabled
    // button ignores both.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_cancel, &QPushButton::click);
    connect(m_cancel, &QPushButton::clicked, this, &ExportProgressView::cancel);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    setProgress(fraction, stage);
}

void ExportProgressView::setProgress(double fraction, ExportProgress::Stage stage) {
    // NaN would pass through std::clamp unchanged and has no usable rounding, so every non-finite
    // value counts as 0, infinity included. A fraction of 0.4567 puts the bar at 457 of 1000
    // steps, and 1.2 is held at 1000.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    m_stage->setText(label(stage));
    m_bar->setValue(static_cast<int>(std::lround(clamped * kBarSteps)));
    const QString percent = formatPercent(static_cast<float>(clamped));
    m_percent->setText(percent);
    m_bar->setAccessibleName(label(stage));
    m_bar->setAccessibleDescription(percent);
}

QString ExportProgressView::headline() const { return m_headline->text(); }
QString ExportProgressView::stageText() const { return m_stage->text(); }
QString ExportProgressView::percentText() const { return m_percent->text(); }

void ExportProgressView::cancel() {
    // The model has no task outside a run, so a click that comes after the run has ended does
    // nothing.
    if (const auto& task = m_model.task()) task->cancel();
}

}  // namespace norvale
