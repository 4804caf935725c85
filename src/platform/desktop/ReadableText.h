#pragma once
// Text colours that stay readable: a secondary (dimmed) text colour taken toward the primary
// text colour until it reads at the contrast the WCAG's AA level asks of body text. GUI thread.

#include <QColor>
#include <QPalette>

namespace norvale::platform {

inline constexpr double kReadableContrast = 4.5;

// WCAG's contrast ratio of two opaque colours (1 … 21).
double contrastRatio(const QColor& a, const QColor& b);

// `text` drawn over `background` (its alpha blended in), moved toward `strong` just far enough
// to read at `ratio` against `background`; `text` itself when it already does.
QColor readableColor(const QColor& text, const QColor& strong, const QColor& background, double ratio = kReadableContrast);

// The palette with its placeholder (secondary) text made readable on its window colour, for a
// window whose dimmed texts are meant to be read.
QPalette withReadableSecondaryText(QPalette palette);

}  // namespace norvale::platform
