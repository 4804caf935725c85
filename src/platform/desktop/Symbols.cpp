/*
 * Turns a symbol into an image, an icon or an HTML tag, using SVG drawings from the program's
 * resources. Requests for these drawings meet in cachedRender, which calls render on a miss;
 * render takes the parsed drawing from renderer, which locates it through names. A symbol icon
 * holds an engine that goes this way whenever it is painted, so pixel size and palette colour are
 * settled late. Only symbolIcon without a colour argument can leave this path and return a theme
 * icon. Parsed drawings and finished images stay in two static tables shared by all callers.
 */
#include "platform/desktop/Symbols.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

// Q_INIT_RESOURCE declares a function of the resource file, which lives in the global namespace,
// so the macro cannot be used inside norvale::platform.
static void initSymbols() { Q_INIT_RESOURCE(symbols); }

namespace norvale::platform {

namespace {

struct Names {
    const char* file;
    const char* theme;   // a standard freedesktop name, or empty
};

// Without a default case, a compiler that checks enum switches can report a symbol that has no
// row. The file name need not follow the enumerator: genericApplication maps to "application" and
// applicationIcon to "norvale".
Names names(Symbol symbol) {
    switch (symbol) {
    case Symbol::xmark: return {"xmark", "window-close"};
    case Symbol::stop: return {"stop", "media-playback-stop"};
    case Symbol::pause: return {"pause", "media-playback-pause"};
    case Symbol::play: return {"play", "media-playback-start"};
    case Symbol::playSlash: return {"play-slash", ""};
    case Symbol::trash: return {"trash", "edit-delete"};
    case Symbol::checkmark: return {"checkmark", ""};
    case Symbol::checkmarkCircle: return {"checkmark-circle", ""};
    case Symbol::ellipsis: return {"ellipsis", ""};
    case Symbol::recordCircle: return {"record-circle", "media-record"};
    case Symbol::circleFill: return {"circle-fill", ""};
    case Symbol::arrowClockwiseCircle: return {"arrow-clockwise-circle", ""};
    case Symbol::triangleWarning: return {"triangle-warning", "dialog-warning"};
    case Symbol::zoomIn: return {"zoom-in", "zoom-in"};
    case Symbol::zoomOut: return {"zoom-out", "zoom-out"};
    case Symbol::resetFraming: return {"reset-framing", "zoom-original"};
    case Symbol::mic: return {"mic", "audio-input-microphone"};
    case Symbol::micSlash: return {"mic-slash", ""};
    case Symbol::video: return {"video", "camera-web"};
    case Symbol::videoSlash: return {"video-slash", ""};
    case Symbol::headphones: return {"headphones", ""};
    case Symbol::display: return {"display", "video-display"};
    case Symbol::screenRecord: return {"screen-record", ""};
    case Symbol::window: return {"window", ""};
    case Symbol::region: return {"region", ""};
    case Symbol::space: return {"space", ""};
    case Symbol::moreWindows: return {"more-windows", ""};
    case Symbol::dashedRectangle: return {"dashed-rectangle", ""};
    case Symbol::rectanglesSlash: return {"rectangles-slash", ""};
    case Symbol::folder: return {"folder", "folder"};
    case Symbol::drive: return {"drive", "drive-harddisk"};
    case Symbol::driveWarning: return {"drive-warning", ""};
    case Symbol::trayBar: return {"tray-bar", ""};
    case Symbol::photo: return {"photo", ""};
    case Symbol::film: return {"film", ""};
    case Symbol::share: return {"share", ""};
    case Symbol::waveform: return {"waveform", ""};
    case Symbol::waveformSlash: return {"waveform-slash", ""};
    case Symbol::waveformMinus: return {"waveform-minus", ""};
    case Symbol::waveformExclamation: return {"waveform-exclamation", ""};
    case Symbol::speakerLow: return {"speaker-low", ""};
    case Symbol::car: return {"car", ""};
    case Symbol::beacon: return {"beacon", ""};
    case Symbol::dog: return {"dog", ""};
    case Symbol::keyboard: return {"keyboard", "input-keyboard"};
    case Symbol::fan: return {"fan", ""};
    case Symbol::wind: return {"wind", ""};
    case Symbol::cloudRain: return {"cloud-rain", ""};
    case Symbol::voices: return {"voices", ""};
    case Symbol::musicNote: return {"music-note", ""};
    case Symbol::plug: return {"plug", ""};
    case Symbol::stroller: return {"stroller", ""};
    case Symbol::trayIdle: return {"tray-idle", ""};
    case Symbol::trayPaused: return {"tray-paused", ""};
    case Symbol::warningFill: return {"warning-fill", ""};
    case Symbol::trayRecording: return {"tray-recording", ""};
    case Symbol::genericApplication: return {"application", "application-x-executable"};
    case Symbol::applicationIcon: return {"norvale", ""};
    }
    // Reached only by a value that is not an enumerator.
    return {"", ""};
}

// Parses each drawing once, on first use. The reference returned is to the renderer itself and not
// to its slot in the table, so it stays valid when the table grows.
QSvgRenderer& renderer(Symbol symbol) {
    static const bool loaded = [] {
        initSymbols();   // the resources of a static library must be registered by hand
        return true;
    }();
    (void)loaded;
    static auto* renderers = new QHash<int, std::shared_ptr<QSvgRenderer>>();   // lives with the process
    auto& slot = (*renderers)[static_cast<int>(symbol)];
    if (!slot) slot = std::make_shared<QSvgRenderer>(symbolResource(symbol));
    return *slot;
}

// Renders one element of the drawing at the place it has in the whole drawing.
void renderElement(QSvgRenderer& svg, QPainter& painter, const QString& id, const QTransform& toTarget) {
    // Drawings need not have every part; one that is absent is skipped.
    if (!svg.elementExists(id)) return;
    // QSvgRenderer stretches an element to fill the rectangle it is given, so the element's own
    // bounds are mapped first. At a scale of 2 with no offset, an element 12 by 6 at (6, 9) lands
    // at (12, 18), 24 by 12.
    svg.render(&painter, id, toTarget.mapRect(svg.boundsOnElement(id)));
}

QImage render(Symbol symbol, QSize size, const QColor& color) {
    // An image with no width or height cannot be painted on, so an empty size becomes one pixel by
    // one.
    size = size.expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer& svg = renderer(symbol);
    // A drawing that did not load gives a fully transparent image of the requested size.
    if (!svg.isValid()) return image;
    // A square drawing, centred in a target that is not square.
    const int side = std::min(size.width(), size.height());
    // For a target of 60 by 40 the side is 40 and the drawing starts at (10, 0).
    const QRectF target((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (svg.elementExists(QStringLiteral("cut"))) {
        // A drawing with cuts: the shape, then the cut punched out of it, then what the cut
        // frames (a slash, a badge), then the badge's own cut.
        const QRectF box = svg.viewBoxF();
        // The step added last acts first: move the view box to the origin, scale it, then move it
        // to the target. With a box 20 wide starting at (2, 2), a side of 40 and a target at (10,
        // 0), the point (12, 12) becomes (10, 10), (20, 20) and finally (30, 20).
        QTransform toTarget;
        toTarget.translate(target.x(), target.y());
        toTarget.scale(side / box.width(), side / box.height());
        toTarget.translate(-box.x(), -box.y());
        renderElement(svg, painter, QStringLiteral("shape"), toTarget);
        // DestinationOut erases what is already painted wherever the next element is opaque, and
        // adds no colour. Drawn after the slash, this cut would erase the slash as well.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        renderElement(svg, painter, QStringLiteral("cut"), toTarget);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        renderElement(svg, painter, QStringLiteral("slash"), toTarget);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        renderElement(svg, painter, QStringLiteral("cut2"), toTarget);
    } else {
        svg.render(&painter, target);
    }
    // SourceIn keeps the coverage already painted and replaces its colour, so soft edges and cuts
    // survive. It must come last, once all parts are in place. With an invalid colour the drawing
    // keeps the colours in its file.
    if (!isMulticolour(symbol) && color.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    return image;
}

QImage cachedRender(Symbol symbol, QSize size, const QColor& color) {
    static auto* cache = new QHash<QString, QImage>();   // lives with the process
    // The key holds everything that affects the pixels. Symbol::stop, whose value is 1, at 32 by
    // 32 in opaque red gives "1-32x32-4294901760".
    const QString key = QStringLiteral("%1-%2x%3-%4")
                            .arg(static_cast<int>(symbol))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.isValid() ? color.rgba() : 0u);
    if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
    QImage image = render(symbol, size, color);
    cache->insert(key, image);
    return image;
}

// Draws the symbol at the size asked for. Without a colour of its own it takes the palette's
// text colour when it is drawn.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(Symbol symbol, QColor color) : m_symbol(symbol), m_color(color) {}

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

    QString key() const override { return QStringLiteral("norvale-symbol"); }

    // Renders at the device's real pixel count and draws the result into the logical rectangle. A
    // 16 by 16 rectangle at a ratio of 1.5 uses a 24 by 24 image.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels(qRound(rect.width() * ratio), qRound(rect.height() * ratio));
        painter->drawImage(rect, cachedRender(m_symbol, pixels, colorFor(mode)));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels already; `scale` only marks the pixmap's density.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QPixmap pixmap = QPixmap::fromImage(cachedRender(m_symbol, size, colorFor(mode)));
        // A 32-pixel pixmap marked with a scale of 2 is laid out as 16 units wide and keeps its
        // full detail.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // The drawing scales freely, so the requested size is always available.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

private:
    QColor colorFor(QIcon::Mode mode) const {
        // An explicit colour wins even in disabled mode; only the palette colour changes with the
        // mode.
        if (m_color.isValid()) return m_color;
        // Read on each call and part of the cache key, so a palette change leads to a new image
        // instead of the old one.
        const QPalette palette = QGuiApplication::palette();
        return palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
    }

    Symbol m_symbol;
    QColor m_color;
};

}  // namespace

QString symbolResource(Symbol symbol) {
    return QStringLiteral(":/symbols/%1.svg").arg(QString::fromLatin1(names(symbol).file));
}

QString symbolThemeName(Symbol symbol) { return QString::fromLatin1(names(symbol).theme); }

// render skips the tint for these symbols. A new drawing with several colours must be listed here,
// or any valid colour would flatten it to a single one.
bool isMulticolour(Symbol symbol) {
    return symbol == Symbol::warningFill || symbol == Symbol::trayRecording || symbol == Symbol::genericApplication ||
           symbol == Symbol::applicationIcon;
}

// QIcon takes ownership of the engine.
QIcon symbolIcon(Symbol symbol, const QColor& color) { return QIcon(new SymbolIconEngine(symbol, color)); }

QIcon symbolIcon(Symbol symbol) {
    const QString theme = symbolThemeName(symbol);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    // The invalid colour tells the engine to use the palette.
    return QIcon(new SymbolIconEngine(symbol, QColor()));
}

QImage symbolImage(Symbol symbol, int side, const QColor& color) {
    return cachedRender(symbol, QSize(side, side), color);
}

QString symbolHtmlImage(Symbol symbol, int side, const QColor& color) {
    // Drawn at twice the size, so that it stays sharp on a dense screen.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    symbolImage(symbol, side * 2, color).save(&buffer, "PNG");
    // The single side argument fills both %2 places. For a side of 16 the data holds a 32 by 32
    // PNG shown at 16 by 16. Base64 text has no percent sign, so the second arg cannot match
    // inside the image data.
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(side);
}

QIcon applicationIcon() {
    QIcon icon;
    // Holds ready-made pixmaps at fixed sizes instead of an engine, so other sizes are derived
    // from these.
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(symbolImage(Symbol::applicationIcon, side)));
    return icon;
}

}  // namespace norvale::platform
