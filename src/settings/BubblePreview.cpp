#include "settings/BubblePreview.h"

#include "platform/media/FrameScaler.h"
#include "settings/BubblePreviewGeometry.h"
#include "settings/SettingsCameraPreview.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kCornerRadius = 8;

// The fraction is of the shorter side and stops at 0.5, where a square becomes a circle. A 36-wide
// square with 0.25 gets a radius of 9.
QPainterPath bubbleOutline(const QRectF& rect, double cornerFraction) {
    QPainterPath path;
    const double radius = std::clamp(cornerFraction, 0.0, 0.5) * std::min(rect.width(), rect.height());
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A soft shadow: the shape's alpha blurred by shrinking and growing it back smoothly.
QImage blurredShape(const QPainterPath& path, QSize size, double blur, QColor colour) {
    QImage shape(size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is returned or scaled; an image should
        // not be used as a source while a painter is still active on it.
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, colour);
    }
    if (blur < 1) return shape;
    // With a blur of 8 the factor is 4, so a 256 by 144 image shrinks to 64 by 36, bounces twice
    // through 128 by 72, and is stretched back to full size. The smooth resampling does the
    // blurring. The lower limits of 1 keep the image from growing here or losing a dimension.
    const double factor = std::max(1.0, blur / 2);
    const QSize small(std::max(1, int(size.width() / factor)), std::max(1, int(size.height() / factor)));
    QImage reduced = shape.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int i = 0; i < 2; ++i) {
        reduced = reduced.scaled(small * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void drawPersonFigure(QPainter& p, const QRectF& bubble) {
    // A head over shoulders, half the bubble tall, a little below the centre.
    const double s = bubble.width();
    const double h = s * 0.5;
    const QPointF c(bubble.center().x(), bubble.center().y() + s * 0.08);
    QPainterPath figure;
    // For a bubble 100 wide the figure is 50 tall: a head of 21, a gap of 3, and a body 26 tall
    // and 42 wide, running from 33 to 83 below the bubble's top.
    const double head = h * 0.42;
    figure.addEllipse(QPointF(c.x(), c.y() - h / 2 + head / 2), head / 2, head / 2);
    const QRectF body(c.x() - h * 0.42, c.y() - h / 2 + head + h * 0.06, h * 0.84, h - head - h * 0.06);
    figure.addRoundedRect(body, body.width() * 0.45, body.height() * 0.5);
    p.fillPath(figure, QColor::fromRgbF(1, 1, 1, 0.9f));
}

}  // namespace

BubblePreview::BubblePreview(SettingsCameraPreview& camera, QWidget* parent) : QWidget(parent), m_camera(camera) {
    setFixedSize(sizeHint());
    setAccessibleName(tr("Bubble preview"));
    connect(&m_camera, &SettingsCameraPreview::stateChanged, this, &BubblePreview::followPreview);
    // The preview may already be running when this view is created, and then no stateChanged would
    // come to start the observing.
    followPreview();
}

BubblePreview::~BubblePreview() {
    // The observer captures this, and the camera outlives the view, so it has to be detached
    // before the view goes.
    if (m_observing)
        if (CameraPreviewFrames* frames = m_camera.camera().frames()) frames->setObserver(nullptr);
}

QSize BubblePreview::sizeHint() const { return QSize(int(kMiniatureWidth), int(kMiniatureHeight)); }

void BubblePreview::setStyle(const BubbleStyle& style) {
    // The pane passes the style in on each of its updates, also when something else changed, so an
    // equal style must not cost a repaint.
    if (style == m_style) return;
    m_style = style;
    update();
}

QRectF BubblePreview::miniatureRect() const {
    return QRectF((width() - kMiniatureWidth) / 2, (height() - kMiniatureHeight) / 2, kMiniatureWidth, kMiniatureHeight);
}

QRectF BubblePreview::bubbleRect() const { return miniatureBubbleRect(m_style).translated(miniatureRect().topLeft()); }

// Can be called at any time and as often as wanted: m_observing makes attaching and detaching
// happen once per change. If the preview is on but has no frames object yet, nothing is attached
// and the next state change tries again.
void BubblePreview::followPreview() {
    const bool on = m_camera.state().kind == SettingsCameraPreview::State::Kind::on;
    setAccessibleName(on ? tr("Bubble preview, showing your camera") : tr("Bubble preview"));
    CameraPreviewFrames* frames = m_camera.camera().frames();
    if (on && frames && !m_observing) {
        m_observing = true;
        // Mirroring is drawn here, from the style, so the frames stay as the camera sends them.
        frames->setMirrored(false);
        frames->setObserver([this](const platform::PixelBuffer& picture) { showPicture(picture); });
    } else if (!on && m_observing) {
        m_observing = false;
        if (frames) frames->setObserver(nullptr);
        // Dropping the picture means a restarted preview begins with the figure instead of the
        // last picture of the previous run.
        m_picture = {};
    }
    update();
}

void BubblePreview::showPicture(const platform::PixelBuffer& picture) {
    if (picture.isNull()) return;
    // Converted no larger than the bubble shows it, never above the camera's own size.
    const double w = picture.width(), h = picture.height(), m = std::min(w, h);
    const double zoom = m_style.framing.clamped({w, h}).zoom;
    const double side = miniatureBubbleRect(m_style).width();
    // A 1280 by 720 picture for a bubble side of 36, at zoom 1 and pixel ratio 1, gives 36 * 2 /
    // 720 = 0.1 and so 128 by 72. Zoom raises the scale because a smaller part of the picture then
    // fills the bubble. Both target sizes are rounded to even numbers of at least 2.
    const double scale = std::min(1.0, std::max(side, 16.0) * zoom * devicePixelRatioF() * 2 / m);
    const int tw = std::max(2, int(std::lround(w * scale / 2)) * 2);
    const int th = std::max(2, int(std::lround(h * scale / 2)) * 2);
    platform::PixelBuffer bgra = platform::PixelBuffer::create(platform::PixelFormat::bgra, tw, th);
    static platform::FrameScaler scaler;   // GUI thread only
    // A failed conversion leaves the previous picture on show.
    if (!scaler.scale(picture, bgra, platform::ScaleFilter::bilinear)) return;
    // QImage wraps the pixel memory without copying it, so a heap-held PixelBuffer travels with it
    // and is deleted by the cleanup function when the last QImage sharing the data is gone. This
    // relies on the copy referring to the same memory as bgra, whose plane pointer is the one
    // handed over.
    auto* holder = new platform::PixelBuffer(bgra);
    m_picture = QImage(bgra.planeData(0), tw, th, bgra.bytesPerRow(0), QImage::Format_ARGB32_Premultiplied,
                       [](void* p) { delete static_cast<platform::PixelBuffer*>(p); }, holder);
    update();
}

void BubblePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The screen: a rounded rectangle in a faint fill with a hairline border.
    const QRectF screen = miniatureRect();
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.2f);
    QPainterPath screenPath;
    // The half-unit inset centres the one-wide border on pixel middles, so it stays crisp and
    // inside the widget at a pixel ratio of 1.
    screenPath.addRoundedRect(screen.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    p.fillPath(screenPath, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(screenPath);

    const QRectF bubble = bubbleRect();
    const double s = bubble.width();
    const QPainterPath outline = bubbleOutline(bubble, m_style.cornerRadius);

    // The shadow under the bubble: fully transparent while switched off.
    const BubbleShadow& shadow = m_style.shadow;
    const double opacity = shadow.enabled ? std::clamp(shadow.opacity, 0.0, 1.0) : 0.0;
    if (opacity > 0) {
        // Blur and offset are fractions of the bubble's side, so the shadow scales with the
        // bubble: a blur of 0.25 on a side of 36 is 9.
        const double blur = std::max(0.0, shadow.blur * s);
        QPainterPath moved = outline.translated(0, shadow.yOffset * s);
        const QImage soft = blurredShape(moved, size(), blur, QColor::fromRgbF(0, 0, 0, float(opacity)));
        p.drawImage(0, 0, soft);
    }

    p.save();
    // The picture usually reaches beyond the bubble, as a 16:9 one does sideways, and the clip
    // cuts it to the outline. It is set before the picture's transform, so it stays in widget
    // coordinates.
    p.setClipPath(outline);
    QLinearGradient gradient(bubble.topLeft(), bubble.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.66f, 0.66f, 0.66f));
    gradient.setColorAt(1, QColor::fromRgbF(0.46f, 0.46f, 0.46f));
    p.fillPath(outline, gradient);
    const SettingsCameraPreview::State& state = m_camera.state();
    if (state.kind == SettingsCameraPreview::State::Kind::on && !m_picture.isNull()) {
        // The framing is laid out in camera pixels, while m_picture is a reduced copy. Drawing the
        // copy into a rectangle of the camera's size makes up for the difference; the copy's own
        // size serves when the state has none.
        const QSizeF cameraSize = state.cameraSize.isValid() ? QSizeF(state.cameraSize) : QSizeF(m_picture.size());
        QTransform t = previewPictureTransform(m_style, cameraSize, s);
        // Multiplying on the right applies the move last, after the picture has been laid into a
        // square at the origin.
        t *= QTransform::fromTranslate(bubble.left(), bubble.top());
        p.setTransform(t, false);
        p.drawImage(QRectF(0, 0, cameraSize.width(), cameraSize.height()), m_picture);
        p.resetTransform();
    } else {
        drawPersonFigure(p, bubble);
    }
    p.restore();
}

}  // namespace norvale
