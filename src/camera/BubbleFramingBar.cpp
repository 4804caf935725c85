/*
 * Builds a zoom bar and keeps its slider and reset button in step with a model. A slider move goes
 * out through the model's onZoom; the bar changes nothing in the model itself and waits for the
 * owner to set the new zoom there. The model's signals then run syncFromModel, which writes the
 * slider back under m_syncing so that this write is not reported as a user's move. The painted
 * capsule reads only the palette and the contrast flag.
 */
#include "camera/BubbleFramingBar.h"

#include "camera/BubbleFramingBarModel.h"
#include "platform/desktop/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr int kSliderWidth = 112;
constexpr int kIconSize = 16;

QLabel* symbol(platform::Symbol drawing, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(platform::symbolIcon(drawing).pixmap(kIconSize, kIconSize));
    label->setAccessibleName(QString());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

}  // namespace

QString BubbleFramingBar::zoomText(double zoom) { return QString::number(zoom, 'f', 1) + QStringLiteral("×"); }

BubbleFramingBar::BubbleFramingBar(BubbleFramingBarModel& model, bool increasesContrast, QWidget* parent)
    : QWidget(parent), m_model(model), m_increasesContrast(increasesContrast) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(14, 6, 6, 6);
    row->addWidget(symbol(platform::Symbol::zoomOut, this));
    m_slider = new QSlider(Qt::Horizontal, this);
    // Whole steps of 0.01 zoom: 100 stands for 1.0× and 300 for 3.0×.
    m_slider->setRange(kSliderSteps, 3 * kSliderSteps);
    m_slider->setFixedWidth(kSliderWidth);
    m_slider->setAccessibleName(QStringLiteral("Zoom"));
    row->addWidget(m_slider);
    row->addWidget(symbol(platform::Symbol::zoomIn, this));
    m_reset = new QToolButton(this);
    m_reset->setIcon(platform::symbolIcon(platform::Symbol::resetFraming));
    m_reset->setAutoRaise(true);
    m_reset->setAccessibleName(QStringLiteral("Reset Framing"));
    m_reset->setToolTip(QStringLiteral("Show the whole camera picture"));
    row->addWidget(m_reset);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    row->addWidget(m_done);

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_slider->setAccessibleDescription(zoomText(double(value) / kSliderSteps));
        // setValue in syncFromModel also lands here. Without the flag, a model zoom of 1.234 would
        // come back to the owner as 1.23, the slider's nearest step.
        if (!m_syncing) m_model.onZoom(double(value) / kSliderSteps);
    });
    // Press and release bracket a drag of the handle, so the owner can treat the values between
    // them as one edit.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_model.onZoomEditingChanged(true); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_model.onZoomEditingChanged(false); });
    connect(m_reset, &QToolButton::clicked, this, [this] { m_model.onReset(); });
    connect(m_done, &QPushButton::clicked, this, [this] { m_model.onDone(); });
    connect(&m_model, &BubbleFramingBarModel::zoomChanged, this, &BubbleFramingBar::syncFromModel);
    connect(&m_model, &BubbleFramingBarModel::canResetChanged, this, &BubbleFramingBar::syncFromModel);
    // The signals tell only of later changes; this call picks up what the model already holds.
    syncFromModel();
}

void BubbleFramingBar::syncFromModel() {
    m_syncing = true;
    const double zoom = std::clamp(m_model.zoom(), 1.0, 3.0);
    m_slider->setValue(int(std::lround(zoom * kSliderSteps)));
    // Set here as well, because valueChanged stays silent when the rounded step is the same as
    // before.
    m_slider->setAccessibleDescription(zoomText(zoom));
    m_syncing = false;
    m_reset->setEnabled(m_model.canReset());
}

void BubbleFramingBar::setIncreasesContrast(bool on) {
    if (on == m_increasesContrast) return;
    m_increasesContrast = on;
    update();
}

void BubbleFramingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline, which is centred on the path, inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, palette().color(QPalette::Window));
    if (m_increasesContrast) {
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.6f);
        p.strokePath(capsule, QPen(line, 1));
    }
}

}  // namespace norvale
