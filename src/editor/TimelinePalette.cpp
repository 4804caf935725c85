/*
 * Answers colour questions from two constant tables, one giving each role a light and a dark
 * colour, the other giving each element two opacities. make() fixes the variant and the contrast
 * once from the widget's palette, and the lookups then depend on those two flags alone. A palette
 * made earlier does not follow a later theme change, so it has to be made anew.
 */
#include "editor/TimelinePalette.h"

#include <array>
#include <utility>

namespace norvale {

namespace {

// One role's colour in both variants; the alpha comes separately from ElementOpacity.
struct RoleColours {
    TimelinePalette::Role role;
    QRgb light;
    QRgb dark;
};

// The desktop-neutral system colours, a touch brighter in the dark variant so that they keep
// their contrast against a dark window.
constexpr std::array<RoleColours, 9> kRoles{{
    {TimelinePalette::Role::suggestedCut, qRgb(0, 122, 255), qRgb(10, 132, 255)},
    {TimelinePalette::Role::cut, qRgb(142, 142, 147), qRgb(152, 152, 157)},
    {TimelinePalette::Role::speed, qRgb(48, 176, 199), qRgb(64, 200, 224)},
    {TimelinePalette::Role::volume, qRgb(52, 199, 89), qRgb(48, 209, 88)},
    {TimelinePalette::Role::trimHandle, qRgb(255, 204, 0), qRgb(255, 214, 10)},
    {TimelinePalette::Role::playhead, qRgb(255, 59, 48), qRgb(255, 69, 58)},
    {TimelinePalette::Role::noiseMarker, qRgb(255, 149, 0), qRgb(255, 159, 10)},
    {TimelinePalette::Role::camera, qRgb(175, 82, 222), qRgb(191, 90, 242)},
    {TimelinePalette::Role::trimmed, qRgb(0, 0, 0), qRgb(0, 0, 0)},
}};

struct ElementOpacity {
    TimelinePalette::Element element;
    double normal;
    double increased;
};

// Increased contrast raises every value. A new Element needs its own row and a larger array count;
// without a row it is drawn fully opaque.
constexpr std::array<ElementOpacity, 12> kOpacities{{
    {TimelinePalette::Element::hatchFill, 0.32, 0.5},
    {TimelinePalette::Element::hatchStroke, 0.75, 1.0},
    {TimelinePalette::Element::suggestedOutline, 0.7, 1.0},
    {TimelinePalette::Element::speedFill, 0.22, 0.4},
    {TimelinePalette::Element::speedStroke, 0.8, 1.0},
    {TimelinePalette::Element::speedBadge, 0.9, 1.0},
    {TimelinePalette::Element::trimmedFill, 0.48, 0.62},
    {TimelinePalette::Element::volumeFill, 0.2, 0.32},
    {TimelinePalette::Element::trimOutline, 0.5, 0.8},
    {TimelinePalette::Element::cameraTransition, 0.75, 1.0},
    {TimelinePalette::Element::scrollerTrack, 0.06, 0.14},
    {TimelinePalette::Element::scrollerKnob, 0.3, 0.6},
}};

// Replaces the alpha instead of multiplying it, so any translucency `c` already had is lost. The
// colour is passed by value, which leaves the caller's untouched.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

TimelinePalette TimelinePalette::make(const QPalette& palette, bool increasedContrast) {
    TimelinePalette p;
    // Lightness runs from 0 to 255, so a window background in the lower half selects the dark
    // column of the role table.
    p.dark = palette.color(QPalette::Window).lightness() < 128;
    p.increasedContrast = increasedContrast;
    p.accent = palette.color(QPalette::Highlight);
    p.primary = palette.color(QPalette::WindowText);
    // Both greys are the text colour at reduced alpha, so they follow the desktop theme and let
    // the background show through.
    p.secondary = withAlpha(p.primary, increasedContrast ? 0.7 : 0.5);
    p.quaternary = withAlpha(p.primary, increasedContrast ? 0.16 : 0.1);
    return p;
}

QColor TimelinePalette::color(Role role) const {
    for (const RoleColours& r : kRoles)
        if (r.role == role) return QColor::fromRgb(dark ? r.dark : r.light);
    // Reached only by a role without a row in the table.
    return Qt::black;
}

double TimelinePalette::opacity(Element element, bool increasedContrast) {
    for (const ElementOpacity& e : kOpacities)
        if (e.element == element) return increasedContrast ? e.increased : e.normal;
    return 1;
}

QColor TimelinePalette::color(Role role, Element element) const { return withAlpha(color(role), opacity(element)); }

}  // namespace norvale
