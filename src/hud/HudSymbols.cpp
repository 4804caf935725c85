/*
 * Maps the bar's own symbol names to the platform's drawings and has the platform build the icon
 * in the requested colour. Callers depend only on HudSymbol, so a drawing can be swapped here
 * without touching them.
 */
#include "hud/HudSymbols.h"

#include "platform/desktop/Symbols.h"

namespace norvale {

namespace {

// The switch has no default, which lets a compiler warn when a new HudSymbol is not mapped.
platform::Symbol drawing(HudSymbol symbol) {
    using platform::Symbol;
    switch (symbol) {
    case HudSymbol::xmark: return Symbol::xmark;
    case HudSymbol::stop: return Symbol::stop;
    case HudSymbol::pause: return Symbol::pause;
    case HudSymbol::play: return Symbol::play;
    case HudSymbol::video: return Symbol::video;
    case HudSymbol::videoSlash: return Symbol::videoSlash;
    case HudSymbol::trash: return Symbol::trash;
    case HudSymbol::checkmark: return Symbol::checkmark;
    case HudSymbol::ellipsis: return Symbol::ellipsis;
    case HudSymbol::headphones: return Symbol::headphones;
    case HudSymbol::mic: return Symbol::mic;
    case HudSymbol::micSlash: return Symbol::micSlash;
    // The one entry whose two names differ.
    case HudSymbol::waveformWarning: return Symbol::waveformExclamation;
    case HudSymbol::driveWarning: return Symbol::driveWarning;
    case HudSymbol::rectanglesSlash: return Symbol::rectanglesSlash;
    case HudSymbol::triangleWarning: return Symbol::triangleWarning;
    case HudSymbol::waveformSlash: return Symbol::waveformSlash;
    }
    // Reached only by a value outside the enumeration; the function still has to return a drawing.
    return Symbol::xmark;
}

}  // namespace

QIcon hudSymbol(HudSymbol symbol, const QColor& color) {
    // The button fades a disabled symbol itself, so every mode draws in `color`.
    return platform::symbolIcon(drawing(symbol), color);
}

}  // namespace norvale
