/*
 * Draws the capsule picture with QPainter and works out where it belongs, both in a frame and in a
 * view that shows the frame. Layout::make measures the label and sets the proportions for drawing,
 * width and placement alike, so they agree on the badge's size. image takes pictures from a
 * mutex-guarded cache and falls back on renderImage, while rect repeats image's height, margin and
 * rounding and then scales the result to the view. Without a GUI application there is no layout,
 * and so no picture, no rectangle and a width of 0.
 */
#include "editor/SpeedBadge.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace norvale {

namespace {

// Pictures are 72 dots per inch, so a font's point size is its size in pixels.
constexpr int kDotsPerMeter = 2835;

constexpr double kBodyOpacity = 0.62;
// The two triangles' opacities by step.
constexpr std::array<std::array<double, 2>, SpeedBadge::kSteps> kIconOpacity{{
    {0.35, 0.35},
    {1.0, 0.35},
    {0.6, 1.0},
    {0.35, 0.6},
}};

// Qt's fonts need a QGuiApplication; with a plain QCoreApplication, or no application object at
// all, the cast gives null.
bool canDrawText() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The emphasized interface font: the desktop's general font in bold.
const QFont& baseFont() {
    // Chosen once, on the first call; a desktop font changed later is not picked up, so cached
    // pictures and new measurements keep matching.
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        if (f.family().isEmpty()) f = QFont(QStringLiteral("Helvetica"));
        f.setWeight(QFont::Bold);
        f.setHintingPreference(QFont::PreferNoHinting);   // widths scale with the size
        return f;
    }();
    return font;
}

// The result is null when Qt cannot allocate the size, which renderImage checks for. The fill is
// needed because a new QImage holds uninitialised pixels.
QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::transparent);
    return image;
}

// The badge's proportions for a label at a height. Widths are measured with the font the
// picture is drawn with, on a device of the same density, so the width here is the drawn one.
struct Layout {
    QFont font;
    double ascent = 0;
    double descent = 0;
    double textWidth = 0;
    double padding = 0;
    double icon = 0;
    double gap = 0;
    int width = 0;

    // Lengths other than the text's are fixed fractions of the height, and the sum is rounded up
    // to whole pixels. At height 40 the font is 20 points, the padding 16.8, the icon 22.32 and
    // the gap 9.6; a text 30 wide gives 95.52, so the badge is 96 pixels wide.
    static std::optional<Layout> make(const QString& label, int height) {
        if (!canDrawText() || height <= 0) return std::nullopt;
        static const QImage device = blankImage(1, 1);
        Layout l;
        l.font = baseFont();
        l.font.setPointSizeF(0.5 * height);
        const QFontMetricsF metrics(l.font, &device);
        l.ascent = metrics.ascent();
        l.descent = metrics.descent();
        l.textWidth = metrics.horizontalAdvance(label);
        l.padding = 0.42 * height;
        l.icon = 0.558 * height;
        l.gap = 0.24 * height;
        l.width = static_cast<int>(std::ceil(l.padding + l.icon + l.gap + l.textWidth + l.padding));
        return l;
    }
};

// The assertion stops debug builds; elsewhere a step outside the range wraps round, 5 to 1 and -1
// to 3, so the opacity table is not read out of bounds.
int wrappedStep(int step) {
    Q_ASSERT_X(step >= 0 && step < SpeedBadge::kSteps, Q_FUNC_INFO, "a badge step lies from 0 to 3");
    return ((step % SpeedBadge::kSteps) + SpeedBadge::kSteps) % SpeedBadge::kSteps;
}

// The frame's width is left out because it only moves the badge; the picture depends on label,
// step and height.
struct CacheKey {
    SpeedBadge badge;
    int height = 0;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const noexcept {
        return std::hash<SpeedBadge>()(key.badge) ^ (static_cast<std::size_t>(key.height) << 20);
    }
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<CacheKey, QImage, CacheKeyHash> images;   // guarded by mutex
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

// A frame height of 1080 gives 48.6, so 49; 300 gives 13.5, which is raised to the minimum of 16.
// The upper limit keeps the cast within int.
int SpeedBadge::height(double frameHeight) {
    const double scaled = std::round(frameHeight * 0.045);
    if (!std::isfinite(scaled)) return 16;
    return static_cast<int>(std::max(16.0, std::min(scaled, 1e6)));
}

int SpeedBadge::margin(double frameHeight) { return static_cast<int>(std::round(0.8 * height(frameHeight))); }

int SpeedBadge::width(const QString& label, int height) {
    const auto layout = Layout::make(label, height);
    return layout ? layout->width : 0;
}

std::optional<QImage> SpeedBadge::renderImage(int height) const {
    const auto layout = Layout::make(label, height);
    if (!layout) return std::nullopt;
    const Layout& l = *layout;
    QImage image = blankImage(l.width, height);
    if (image.isNull()) return std::nullopt;
    const double h = height;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    QPainterPath body;
    body.setFillRule(Qt::WindingFill);
    body.addRoundedRect(QRectF(0, 0, l.width, h), h / 2, h / 2);
    painter.fillPath(body, QColor::fromRgbF(0, 0, 0, kBodyOpacity));

    // The icon is symmetric about the middle line, so it reads the same with y down.
    const double t = 0.62 * l.icon;
    // At height 40 the icon is 22.32 wide and 13.84 high: it runs from y 13.08 to 26.92, and each
    // triangle is 11.16 wide.
    const double y0 = (h - t) / 2;
    const double k = l.icon / 2;
    const auto& opacity = kIconOpacity[static_cast<std::size_t>(wrappedStep(step))];
    const auto triangle = [&](double left, double width, double alpha) {
        const QPolygonF points{QPointF(left, y0), QPointF(left + width, h / 2), QPointF(left, y0 + t)};
        painter.setBrush(QColor::fromRgbF(1, 1, 1, alpha));
        painter.drawPolygon(points);
    };
    triangle(l.padding, k, opacity[0]);
    triangle(l.padding + k, l.icon - k, opacity[1]);

    // The baseline sits (h - ascent - descent) / 2 + descent above the bottom edge, whole.
    const double baselineFromBottom = std::round((h - l.ascent - l.descent) / 2 + l.descent);
    painter.setFont(l.font);
    // Text is drawn with the pen, which was off for the shapes.
    painter.setPen(Qt::white);
    painter.drawText(QPointF(l.padding + l.icon + l.gap, h - baselineFromBottom), label);
    painter.end();
    return image;
}

std::optional<PlacedSpeedBadge> SpeedBadge::image(QSize frameSize) const {
    if (frameSize.width() <= 0 || frameSize.height() <= 0) return std::nullopt;
    const int h = height(frameSize.height());
    const int m = margin(frameSize.height());
    const CacheKey key{*this, h};

    std::optional<QImage> picture;
    {
        std::lock_guard lock(cache().mutex);
        // The copy is taken under the lock, since another thread may clear the map; QImage shares
        // its pixels, so copying is cheap.
        if (auto found = cache().images.find(key); found != cache().images.end()) picture = found->second;
    }
    if (!picture) {
        // Drawn outside the lock: two threads may draw the same badge, and the later one stays.
        picture = renderImage(h);
        if (!picture) return std::nullopt;
        std::lock_guard lock(cache().mutex);
        // A full cache is emptied whole. Pictures already handed out stay valid, because each
        // QImage holds its own reference to the pixels.
        if (cache().images.size() >= kCacheLimit) cache().images.clear();
        cache().images.insert_or_assign(key, *picture);
    }
    const int x = static_cast<int>(std::round(double(frameSize.width()) - picture->width() - m));
    return PlacedSpeedBadge{*picture, QPoint(x, frameSize.height() - m - h)};
}

// A 1920 × 1080 frame in a 960 × 600 view has scale 0.5 and starts at y 30. A badge 120 wide and
// 49 high with margin 39 lies at (1761, 992) in the frame, hence at (880.5, 526) in the view, 60
// by 24.5.
std::optional<QRectF> SpeedBadge::rect(const QString& label, QSizeF renderSize, QSizeF viewSize) {
    if (!(renderSize.width() > 0 && renderSize.height() > 0 && viewSize.width() > 0 && viewSize.height() > 0))
        return std::nullopt;
    const double s = std::min(viewSize.width() / renderSize.width(), viewSize.height() / renderSize.height());
    const QSizeF fitted = renderSize * s;
    const QPointF frameOrigin((viewSize.width() - fitted.width()) / 2, (viewSize.height() - fitted.height()) / 2);

    // Taken from the frame and not the view, as the badge was sized before the frame was scaled.
    const int h = height(renderSize.height());
    const int m = margin(renderSize.height());
    const auto layout = Layout::make(label, h);
    if (!layout) return std::nullopt;
    const double w = layout->width;
    const double x = std::round(renderSize.width() - w - m);
    return QRectF(frameOrigin.x() + x * s, frameOrigin.y() + (renderSize.height() - m - h) * s, w * s, h * s);
}

std::size_t SpeedBadge::cachedCount() {
    std::lock_guard lock(cache().mutex);
    return cache().images.size();
}

void SpeedBadge::clearCache() {
    std::lock_guard lock(cache().mutex);
    cache().images.clear();
}

std::shared_ptr<const SpeedBadgeImaging> DrawnSpeedBadgeImaging::shared() {
    static const auto imaging = std::make_shared<const DrawnSpeedBadgeImaging>();
    return imaging;
}

}  // namespace norvale
