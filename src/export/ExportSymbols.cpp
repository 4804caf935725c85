#include "export/ExportSymbols.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QString>

#include <optional>

static void initExportSymbols() { Q_INIT_RESOURCE(export_symbols); }

namespace norvale {

namespace {

struct Look {
    const char* theme;
    const char* bundled;
    std::optional<QColor> tint;   // a theme's one-colour symbol is drawn in this colour
};

Look look(ExportSymbol symbol) {
    switch (symbol) {
    case ExportSymbol::checkmarkCircle: return {"emblem-ok-symbolic", "checkmark-circle", QColor(0x34, 0xc7, 0x59)};
    case ExportSymbol::warning: return {"dialog-warning", "warning", std::nullopt};
    }
    return {"", "", std::nullopt};
}

}  // namespace

QPixmap exportSymbol(ExportSymbol symbol, int sizePx, qreal devicePixelRatio) {
    static const bool loaded = [] {
        initExportSymbols();   // the resources of a static library must be registered by hand
        return true;
    }();
    (void)loaded;
    const Look l = look(symbol);
    const QSize size(sizePx, sizePx);
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(l.theme));
    if (themed.isNull()) {
        return QIcon(QStringLiteral(":/export/symbols/%1.svg").arg(QString::fromLatin1(l.bundled)))
            .pixmap(size, devicePixelRatio);
    }
    QPixmap pixmap = themed.pixmap(size, devicePixelRatio);
    if (l.tint && !pixmap.isNull()) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), *l.tint);
    }
    return pixmap;
}

}  // namespace norvale
