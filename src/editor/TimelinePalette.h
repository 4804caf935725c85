#pragma once
// The timeline's colours, one per meaning, in a light and a dark variant, and the opacity of
// every translucent fill and stroke at normal and increased contrast. A plain value made for
// one paint from the widget's palette (its Highlight is the accent) and the contrast preference.

#include <QColor>
#include <QPalette>

namespace norvale {

struct TimelinePalette {
    enum class Role { suggestedCut, cut, speed, volume, trimHandle, playhead, noiseMarker, camera, trimmed };

    // Translucent elements whose opacity depends on the contrast preference.
    enum class Element {
        hatchFill, hatchStroke, suggestedOutline, speedFill, speedStroke, speedBadge, trimmedFill,
        volumeFill, trimOutline, cameraTransition, scrollerTrack, scrollerKnob,
    };

    bool dark = false;
    bool increasedContrast = false;
    QColor accent;      // the selection and the volume handle
    QColor primary;     // text and scroller
    QColor secondary;   // ruler and waveform
    QColor quaternary;  // lane tracks

    static TimelinePalette make(const QPalette& palette, bool increasedContrast);

    QColor color(Role role) const;
    static double opacity(Element element, bool increasedContrast);
    double opacity(Element element) const { return opacity(element, increasedContrast); }
    // `role`'s colour at `element`'s opacity.
    QColor color(Role role, Element element) const;

    friend bool operator==(const TimelinePalette&, const TimelinePalette&) = default;
};

}  // namespace norvale
