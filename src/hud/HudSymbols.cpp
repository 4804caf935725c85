#include "hud/HudSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace norvale {

namespace {

constexpr double kBox = 16;   // the drawings' own coordinates

QPainterPath slashed(QPainterPath shape) {
    QPainterPath slash;
    slash.moveTo(2, 2);
    slash.lineTo(14, 14);
    return shape.subtracted(QPainterPathStroker(QPen(Qt::black, 3)).createStroke(slash));
}

QPainterPath videoBody() {
    QPainterPath p;
    p.addRoundedRect(QRectF(1, 4, 10, 8), 2, 2);
    QPolygonF lens;
    lens << QPointF(11.5, 7) << QPointF(15, 4.5) << QPointF(15, 11.5) << QPointF(11.5, 9);
    p.addPolygon(lens);
    p.closeSubpath();
    return p;
}

QPainterPath micBody() {
    QPainterPath p;
    p.addRoundedRect(QRectF(5.5, 1, 5, 9), 2.5, 2.5);
    QPainterPath stand;
    stand.moveTo(3.5, 7);
    stand.arcTo(QRectF(3.5, 3, 9, 9), 180, 180);
    stand.moveTo(8, 12);
    stand.lineTo(8, 15);
    return p.united(QPainterPathStroker(QPen(Qt::black, 1.3)).createStroke(stand));
}

QPainterPath waveform() {
    QPainterPath p;
    const double heights[] = {4, 8, 12, 8, 4};
    for (int i = 0; i < 5; ++i) p.addRoundedRect(QRectF(1.5 + i * 2.8, 8 - heights[i] / 2, 1.6, heights[i]), 0.8, 0.8);
    return p;
}

QPainterPath badge() {
    QPainterPath p;
    p.addEllipse(QRectF(9.5, 9.5, 6, 6));
    return p;
}

// Filled shapes, or strokes when `stroked`.
struct Drawing {
    QPainterPath path;
    bool stroked = false;
    double width = 1.8;
};

Drawing drawing(HudSymbol symbol) {
    QPainterPath p;
    switch (symbol) {
    case HudSymbol::xmark:
        p.moveTo(4, 4), p.lineTo(12, 12), p.moveTo(12, 4), p.lineTo(4, 12);
        return {p, true, 2};
    case HudSymbol::stop: p.addRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5); return {p};
    case HudSymbol::pause:
        p.addRoundedRect(QRectF(3.5, 2.5, 3, 11), 1, 1);
        p.addRoundedRect(QRectF(9.5, 2.5, 3, 11), 1, 1);
        return {p};
    case HudSymbol::play: {
        QPolygonF t;
        t << QPointF(4, 2.5) << QPointF(13.5, 8) << QPointF(4, 13.5);
        p.addPolygon(t);
        p.closeSubpath();
        return {p};
    }
    case HudSymbol::video: return {videoBody()};
    case HudSymbol::videoSlash: return {slashed(videoBody())};
    case HudSymbol::trash:
        p.moveTo(2.5, 4), p.lineTo(13.5, 4);
        p.moveTo(6, 4), p.lineTo(6.5, 2), p.lineTo(9.5, 2), p.lineTo(10, 4);
        p.moveTo(4, 4), p.lineTo(5, 14), p.lineTo(11, 14), p.lineTo(12, 4);
        p.moveTo(7, 6.5), p.lineTo(7, 11.5), p.moveTo(9, 6.5), p.lineTo(9, 11.5);
        return {p, true, 1.4};
    case HudSymbol::checkmark:
        p.moveTo(3, 8.5), p.lineTo(6.5, 12), p.lineTo(13, 4.5);
        return {p, true, 2.2};
    case HudSymbol::ellipsis:
        for (double x : {2.0, 6.5, 11.0}) p.addEllipse(QRectF(x, 6.5, 3, 3));
        return {p};
    case HudSymbol::headphones:
        p.moveTo(2.5, 11), p.arcTo(QRectF(2.5, 2.5, 11, 11), 180, -180), p.lineTo(13.5, 11);
        p = QPainterPathStroker(QPen(Qt::black, 1.5)).createStroke(p);
        p.addRoundedRect(QRectF(1.5, 9, 3.5, 5.5), 1, 1);
        p.addRoundedRect(QRectF(11, 9, 3.5, 5.5), 1, 1);
        return {p};
    case HudSymbol::mic: return {micBody()};
    case HudSymbol::micSlash: return {slashed(micBody())};
    case HudSymbol::waveformWarning: return {waveform().subtracted(badge().translated(0, 0)).united(badge())};
    case HudSymbol::driveWarning:
        p.addRoundedRect(QRectF(1, 5, 14, 7), 2, 2);
        return {p.subtracted(badge()).united(badge())};
    case HudSymbol::rectanglesSlash:
        p.addRect(QRectF(1.5, 3.5, 9, 7));
        p.addRect(QRectF(5.5, 6.5, 9, 7));
        p = QPainterPathStroker(QPen(Qt::black, 1.4)).createStroke(p);
        return {slashed(p)};
    case HudSymbol::triangleWarning: {
        QPolygonF t;
        t << QPointF(8, 1.5) << QPointF(15, 14) << QPointF(1, 14);
        p.addPolygon(t);
        p.closeSubpath();
        QPainterPath mark;
        mark.addRect(QRectF(7.2, 5.5, 1.6, 4.5));
        mark.addEllipse(QRectF(7.1, 11, 1.8, 1.8));
        return {p.subtracted(mark)};
    }
    case HudSymbol::waveformSlash: return {slashed(waveform())};
    }
    return {p};
}

QPixmap render(HudSymbol symbol, const QColor& color, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / kBox, side / kBox);
    const Drawing d = drawing(symbol);
    if (d.stroked) {
        painter.setPen(QPen(color, d.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(d.path);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(d.path);
    }
    return pixmap;
}

}  // namespace

QIcon hudSymbol(HudSymbol symbol, const QColor& color) {
    QIcon icon;
    for (int side : {16, 32}) {
        const QPixmap pixmap = render(symbol, color, side);
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Disabled);   // the button fades it itself
    }
    return icon;
}

}  // namespace norvale
