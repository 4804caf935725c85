/*
 * Turns frames into a painted picture: the engine's frame sink calls setFrame, which stores a
 * QImage and schedules a repaint, and paintEvent draws it centred. While the view holds its
 * picture, setFrame parks the frame instead, and ending the hold feeds the parked one back through
 * setFrame. The sink captures the view, so it must be removed before the view dies.
 */
#include "platform/desktop/PlayerView.h"

#include "platform/media/PlaybackEngine.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace norvale::platform {

namespace {

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

QImage convertedNv12(const PixelBuffer& frame) {
    QImage image(frame.width(), frame.height(), QImage::Format_RGB32);
    const uint8_t* luma = frame.planeData(0);
    const uint8_t* chroma = frame.planeData(1);
    for (int y = 0; y < frame.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * frame.bytesPerRow(0);
        const uint8_t* uv = chroma + static_cast<ptrdiff_t>(y / 2) * frame.bytesPerRow(1);
        for (int x = 0; x < frame.width(); ++x) {
            // Video-range luma runs from 16 to 235, so 1.164383 (255/219) stretches it: 16 gives 0
            // and 235 gives 255. One Cb/Cr pair serves a 2×2 block; columns 4 and 5 both read
            // bytes 4 and 5 of the chroma row.
            const double yy = 1.164383 * (row[x] - 16);
            const double cb = uv[(x / 2) * 2] - 128;
            const double cr = uv[(x / 2) * 2 + 1] - 128;
            out[x] = qRgb(clampByte(yy + 1.792741 * cr), clampByte(yy - 0.213249 * cb - 0.532909 * cr),
                          clampByte(yy + 2.112402 * cb));
        }
    }
    return image;
}

}  // namespace

QImage imageOf(const PixelBuffer& frame) {
    if (frame.isNull()) return {};
    if (frame.format() == PixelFormat::nv12) return convertedNv12(frame);
    // The image holds a reference to the planes for as long as it (or a copy) lives.
    auto* keep = new PixelBuffer(frame);
    return QImage(frame.planeData(0), frame.width(), frame.height(), frame.bytesPerRow(0), QImage::Format_RGB32,
                  [](void* info) { delete static_cast<PixelBuffer*>(info); }, keep);
}

PlayerView::PlayerView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Preview"));
}

PlayerView::~PlayerView() { setEngine(nullptr); }

void PlayerView::setEngine(PlaybackEngine* engine) {
    if (m_engine == engine) return;
    if (m_engine) m_engine->setFrameSink(nullptr);
    m_engine = engine;
    if (m_engine) m_engine->setFrameSink([this](const PixelBuffer& frame) { setFrame(frame); });
    else setFrame(PixelBuffer());
}

void PlayerView::setFrame(const PixelBuffer& frame) {
    if (m_holds) {
        m_held = frame;
        return;
    }
    m_image = imageOf(frame);
    update();
}

void PlayerView::setHoldsPicture(bool holds) {
    if (holds == m_holds) return;
    m_holds = holds;
    if (m_holds) return;
    // An empty optional means no frame came and the picture stays; a parked null frame still has
    // to blank the view. m_holds is already false here, so setFrame shows the frame instead of
    // parking it again.
    if (std::optional<PixelBuffer> held = std::exchange(m_held, std::nullopt)) setFrame(*held);
}

QRect PlayerView::pictureRect() const {
    if (m_image.isNull()) return {};
    // A 1920×1080 picture in an 800×600 view becomes 800×450 at (0, 75).
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // WA_OpaquePaintEvent stops Qt from clearing the widget, so the bars must be filled here.
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

}  // namespace norvale::platform
