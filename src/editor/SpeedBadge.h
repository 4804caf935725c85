#pragma once
// The speed badge of a sped-up stretch in one frame (its text and animation step), and where
// the compositor gets its picture: a badge image already placed in a frame of the render size,
// or none.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace norvale {

struct SpeedBadge {
    QString label;
    int step = 0;
    friend bool operator==(const SpeedBadge&, const SpeedBadge&) = default;
};

class SpeedBadgeImaging {
public:
    virtual ~SpeedBadgeImaging() = default;
    // Premultiplied ARGB of `renderSize`, transparent outside the badge; none when it cannot be
    // drawn. Called on the compositor's render queue.
    virtual std::optional<QImage> image(const SpeedBadge& badge, QSize renderSize) const = 0;
};

// Draws no badge.
class NoSpeedBadgeImaging final : public SpeedBadgeImaging {
public:
    std::optional<QImage> image(const SpeedBadge&, QSize) const override { return std::nullopt; }
};

}  // namespace norvale
