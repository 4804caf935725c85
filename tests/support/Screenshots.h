#pragma once
// Reading screenshots of our windows: whether a slot of a picture holds a drawing (a symbol, not
// an empty square or one flat colour), the contrast between a text's colour and its background
// as WCAG measures it, and keeping a screenshot under $NORVALE_TEST_KEEP_DIR for a person to
// look at.

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace norvale::testing {

// The colour most pixels of the image have.
inline QRgb dominantColor(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) best = it.key(), bestCount = it.value();
    return best;
}

inline int colorDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The first and last rows that hold ink (a pixel clearly apart from the image's main colour);
// -1 for both when none does.
inline std::pair<int, int> inkRows(const QImage& image) {
    const QRgb background = dominantColor(image);
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colorDistance(image.pixel(x, y), background) > 120) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// How many pixels stand clearly apart from the image's main colour.
inline int markedPixels(const QImage& image) {
    const QRgb background = dominantColor(image);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) marked += colorDistance(image.pixel(x, y), background) > 90;
    return marked;
}

// A drawn symbol: a fair share of the slot stands apart from its background, and the slot is
// not filled with one colour either (a flat square or a dot counts as not drawn).
inline bool looksDrawn(const QImage& slot) {
    const int area = slot.width() * slot.height();
    const int marked = markedPixels(slot);
    return area > 0 && marked >= std::max(12, area / 20) && marked <= area * 9 / 10;
}

// WCAG's relative luminance and contrast ratio.
inline double relativeLuminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text drawn in a region: its background is the region's main colour, its
// text the pixel that differs most from it (the core of a glyph stroke).
inline std::pair<QRgb, QRgb> textAndBackground(const QImage& region) {
    const QRgb background = dominantColor(region);
    QRgb text = background;
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            if (colorDistance(region.pixel(x, y), background) > colorDistance(text, background)) text = region.pixel(x, y);
    return {text, background};
}

inline double textContrast(const QImage& region) {
    const auto [text, background] = textAndBackground(region);
    return contrastRatio(text, background);
}

// Saves the screenshot as <$NORVALE_TEST_KEEP_DIR>/screenshots/<name>.png when that is set.
inline void keepScreenshot(const QImage& image, const QString& name) {
    const char* keep = std::getenv("NORVALE_TEST_KEEP_DIR");
    if (!keep || !*keep) return;
    QDir dir(QString::fromLocal8Bit(keep));
    dir.mkpath(QStringLiteral("screenshots"));
    image.save(dir.filePath(QStringLiteral("screenshots/%1.png").arg(name)));
}

}  // namespace norvale::testing
