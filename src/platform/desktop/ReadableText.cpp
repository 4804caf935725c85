/*
 * Computes WCAG contrast from relative luminance and uses it to strengthen dimmed text only as far
 * as needed. readableColor first flattens the text's alpha onto the background, because contrast
 * is defined for opaque colours, then tries blends toward the strong colour until one passes.
 */
#include "platform/desktop/ReadableText.h"

#include <algorithm>
#include <cmath>

namespace norvale::platform {

namespace {

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Ordering by luminance makes the argument order irrelevant; white against black gives (1 +
    // 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColor(const QColor& text, const QColor& strong, const QColor& background, double ratio) {
    const QColor opaque = mix(background, QColor(text.red(), text.green(), text.blue()), text.alphaF());
    if (contrastRatio(opaque, background) >= ratio) return opaque;
    // Twenty steps toward the strong colour are finer than a person can tell apart.
    for (int step = 1; step <= 20; ++step) {
        const QColor candidate = mix(opaque, strong, step / 20.0);
        if (contrastRatio(candidate, background) >= ratio) return candidate;
    }
    // Even the strong colour, tried as step 20, misses the ratio, so a caller can get less
    // contrast than it asked for.
    return strong;
}

QPalette withReadableSecondaryText(QPalette palette) {
    // The Disabled group keeps the colours it came with.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::PlaceholderText,
                         readableColor(palette.color(group, QPalette::PlaceholderText), palette.color(group, QPalette::WindowText),
                                       palette.color(group, QPalette::Window)));
    }
    return palette;
}

}  // namespace norvale::platform
