#pragma once
// Norvale's own pictures: every symbol a window, panel, menu or the tray draws, as SVG drawings in
// the application's resources. Most are one-colour drawings painted in the colour a caller asks
// for (or the palette's text colour), sharp at any size; a few (the application icon, the tray's
// recording mark, the filled warning sign, the generic application picture) keep their own colours. A symbol that has a
// standard freedesktop icon name may be taken from the icon theme instead, when the theme has
// it. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace norvale::platform {

enum class Symbol {
    // Controls.
    xmark,
    stop,
    pause,
    play,
    playSlash,
    trash,
    checkmark,
    checkmarkCircle,
    ellipsis,
    recordCircle,
    circleFill,
    arrowClockwiseCircle,
    triangleWarning,
    zoomIn,
    zoomOut,
    resetFraming,
    // Devices and places.
    mic,
    micSlash,
    video,
    videoSlash,
    headphones,
    display,
    screenRecord,
    window,
    region,
    space,
    moreWindows,
    dashedRectangle,
    rectanglesSlash,
    folder,
    drive,
    driveWarning,
    trayBar,
    photo,
    film,
    share,
    // Sound and the noise kinds the microphone chip names.
    waveform,
    waveformSlash,
    waveformMinus,
    waveformExclamation,
    speakerLow,
    car,
    beacon,
    dog,
    keyboard,
    fan,
    wind,
    cloudRain,
    voices,
    musicNote,
    plug,
    stroller,
    // The tray's marks, with the margin a tray icon keeps.
    trayIdle,
    trayPaused,
    // Pictures in their own colours.
    warningFill,
    trayRecording,
    genericApplication,
    applicationIcon,
};

// Every symbol, for tests and tools that go through the whole set.
inline constexpr Symbol kAllSymbols[] = {
    Symbol::xmark, Symbol::stop, Symbol::pause, Symbol::play, Symbol::playSlash, Symbol::trash, Symbol::checkmark,
    Symbol::checkmarkCircle, Symbol::ellipsis, Symbol::recordCircle, Symbol::circleFill, Symbol::arrowClockwiseCircle,
    Symbol::triangleWarning, Symbol::zoomIn, Symbol::zoomOut, Symbol::resetFraming, Symbol::mic, Symbol::micSlash,
    Symbol::video, Symbol::videoSlash, Symbol::headphones, Symbol::display, Symbol::screenRecord, Symbol::window, Symbol::region,
    Symbol::space, Symbol::moreWindows, Symbol::dashedRectangle, Symbol::rectanglesSlash, Symbol::folder,
    Symbol::drive, Symbol::driveWarning, Symbol::trayBar, Symbol::photo, Symbol::film, Symbol::share, Symbol::waveform,
    Symbol::waveformSlash, Symbol::waveformMinus, Symbol::waveformExclamation, Symbol::speakerLow, Symbol::car,
    Symbol::beacon, Symbol::dog, Symbol::keyboard, Symbol::fan, Symbol::wind, Symbol::cloudRain, Symbol::voices,
    Symbol::musicNote, Symbol::plug, Symbol::stroller, Symbol::trayIdle, Symbol::trayPaused, Symbol::warningFill, Symbol::trayRecording, Symbol::genericApplication,
    Symbol::applicationIcon,
};

// The resource path of the symbol's drawing (":/symbols/<name>.svg").
QString symbolResource(Symbol symbol);

// The standard freedesktop icon name that means the same thing, or empty when there is none.
QString symbolThemeName(Symbol symbol);

// Whether the drawing keeps its own colours rather than taking the caller's.
bool isMulticolour(Symbol symbol);

// Our drawing in `color` (a multicolour symbol ignores it), at any size the icon is asked for.
// Used where the colour carries meaning (a red warning, a light mark on a dark bar).
QIcon symbolIcon(Symbol symbol, const QColor& color);

// The symbol for an ordinary control: the icon theme's picture when the symbol has a standard
// name and the theme has it, otherwise our drawing in the application palette's text colour
// (its disabled text colour for a disabled control), taken when the icon is drawn so that it
// follows a light or dark palette.
QIcon symbolIcon(Symbol symbol);

// Our drawing as an image `side` pixels square, in `color`.
QImage symbolImage(Symbol symbol, int side, const QColor& color = QColor());

// An <img> of the symbol for rich text, `side` pixels square in `color`, carried in the tag itself.
QString symbolHtmlImage(Symbol symbol, int side, const QColor& color);

// The application's icon at the sizes desktops ask for.
QIcon applicationIcon();

}  // namespace norvale::platform
