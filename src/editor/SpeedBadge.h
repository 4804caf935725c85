#pragma once
// The speed badge the compositor burns into the bottom-right corner of every frame of a sped-up
// stretch: a dark capsule with a two-triangle fast-forward icon, whose triangles light up in turn
// (`step`), and the speed text. Drawn pictures are kept in one process-wide cache shared by the
// compositors' render queues and the GUI thread; where a badge lies in a view showing the frame
// is a pure function, so the preview can put a clickable target exactly over it.

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

namespace norvale {

// A badge picture (premultiplied ARGB, transparent around the capsule) and where its top-left
// pixel goes in the frame (origin at the frame's top left).
struct PlacedSpeedBadge {
    QImage image;
    QPoint topLeft;
    friend bool operator==(const PlacedSpeedBadge&, const PlacedSpeedBadge&) = default;
};

struct SpeedBadge {
    static constexpr int kSteps = 4;
    static constexpr std::size_t kCacheLimit = 64;

    QString label;   // the speed text, SpeedRange::rateText of the rate
    int step = 0;    // phase of the icon, 0 ... kSteps - 1

    // Badge height and margin (from the right and bottom edges) for a frame of `frameHeight`.
    static int height(double frameHeight);
    static int margin(double frameHeight);
    // The width of the badge of `label` drawn `height` pixels high.
    static int width(const QString& label, int height);

    // The badge at `height`, origin at its top left; none when it cannot be drawn. Any thread.
    std::optional<QImage> renderImage(int height) const;
    // The badge for a frame of `frameSize`, placed `margin` from its right and bottom edges,
    // through the cache; none when it cannot be drawn. Any thread.
    std::optional<PlacedSpeedBadge> image(QSize frameSize) const;

    // The badge's rectangle in a view that shows frames of `renderSize` scaled to fit
    // `viewSize` (centred, aspect kept), in view coordinates; none unless both sizes are
    // positive.
    static std::optional<QRectF> rect(const QString& label, QSizeF renderSize, QSizeF viewSize);

    // The cache, for tests: how many pictures it holds, and emptying it.
    static std::size_t cachedCount();
    static void clearCache();

    friend bool operator==(const SpeedBadge&, const SpeedBadge&) = default;
};

// Where the compositor gets its badge pictures. Called on the compositor's render queue.
class SpeedBadgeImaging {
public:
    virtual ~SpeedBadgeImaging() = default;
    // The badge placed in a frame of `renderSize`; none when it cannot be drawn.
    virtual std::optional<PlacedSpeedBadge> image(const SpeedBadge& badge, QSize renderSize) const = 0;
};

// Draws no badge.
class NoSpeedBadgeImaging final : public SpeedBadgeImaging {
public:
    std::optional<PlacedSpeedBadge> image(const SpeedBadge&, QSize) const override { return std::nullopt; }
};

// The drawn badge, through the shared cache.
class DrawnSpeedBadgeImaging final : public SpeedBadgeImaging {
public:
    std::optional<PlacedSpeedBadge> image(const SpeedBadge& badge, QSize renderSize) const override {
        return badge.image(renderSize);
    }
    static std::shared_ptr<const SpeedBadgeImaging> shared();
};

}  // namespace norvale

template <>
struct std::hash<norvale::SpeedBadge> {
    std::size_t operator()(const norvale::SpeedBadge& badge) const noexcept {
        return qHash(badge.label) ^ (std::hash<int>()(badge.step) * 0x9e3779b97f4a7c15ull);
    }
};
