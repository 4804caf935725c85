#include "picker/PickerSymbols.h"

#include <QString>

static void initPickerSymbols() { Q_INIT_RESOURCE(picker_symbols); }

namespace norvale {

namespace {

struct Names {
    const char* theme;
    const char* bundled;
};

Names names(PickerSymbol symbol) {
    switch (symbol) {
    case PickerSymbol::display: return {"video-display", "display"};
    case PickerSymbol::window: return {"window-new", "window"};
    case PickerSymbol::region: return {"select-rectangular", "region"};
    case PickerSymbol::space: return {"view-grid", "space"};
    case PickerSymbol::moreWindows: return {"window-duplicate", "more-windows"};
    case PickerSymbol::warning: return {"dialog-warning", "warning"};
    case PickerSymbol::checkmark: return {"object-select", "checkmark"};
    case PickerSymbol::dashedRectangle: return {"select-rectangular", "dashed-rectangle"};
    }
    return {"", ""};
}

}  // namespace

QIcon pickerSymbol(PickerSymbol symbol) {
    static const bool loaded = [] {
        initPickerSymbols();   // the resources of a static library must be registered by hand
        return true;
    }();
    (void)loaded;
    const Names n = names(symbol);
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(n.theme));
    if (!themed.isNull()) return themed;
    return QIcon(QStringLiteral(":/picker/symbols/%1.svg").arg(QString::fromLatin1(n.bundled)));
}

}  // namespace norvale
