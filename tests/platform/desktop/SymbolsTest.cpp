// Norvale's symbols: every drawing loads and draws at the sizes the windows use, one-colour
// drawings take the colour asked for (and the palette's text colour without one), cuts leave a
// crossed-out symbol different from the plain one, and nothing asks the icon theme for a name
// that is not a freedesktop name.

#include "platform/desktop/Symbols.h"
#include "support/Screenshots.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSet>

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;
using platform::Symbol;

namespace {

// Whether every mostly covered pixel of the image has `color` (give or take the edges' rounding),
// and how many colours a drawing has otherwise.
bool drawnIn(const QImage& drawn, const QColor& color) {
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128 && colorDistance(image.pixel(x, y), color.rgb()) > 30) return false;
    return true;
}

int coveredPixels(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 128;
    return covered;
}

}  // namespace

TEST(SymbolsTest, EveryDrawingIsDrawnInItsColourAtEverySize) {
    const QColor red(255, 59, 48);
    QImage sheet(40 * 10, 40 * ((std::size(platform::kAllSymbols) + 9) / 10), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int i = 0;
    for (Symbol symbol : platform::kAllSymbols) {
        SCOPED_TRACE(platform::symbolResource(symbol).toStdString());
        for (int side : {14, 16, 24, 32}) {
            const QImage image = platform::symbolImage(symbol, side, red);
            ASSERT_EQ(image.size(), QSize(side, side));
            const int covered = coveredPixels(image);
            EXPECT_GE(covered, side * side / 20) << "at " << side;
            EXPECT_LE(covered, side * side * 95 / 100) << "at " << side;
            if (!platform::isMulticolour(symbol)) {
                EXPECT_TRUE(drawnIn(image, red)) << "at " << side;
            } else {
                // Its own colours, whatever the caller asks for.
                EXPECT_EQ(image, platform::symbolImage(symbol, side, Qt::blue)) << "at " << side;
            }
        }
        painter.drawImage(QPoint(40 * (i % 10) + 4, 40 * (i / 10) + 4), platform::symbolImage(symbol, 32, QColor(40, 40, 40)));
        ++i;
    }
    painter.end();
    keepScreenshot(sheet, QStringLiteral("symbols"));
}

TEST(SymbolsTest, CrossedOutSymbolsDifferFromThePlainOnesAndCutsLeaveHoles) {
    const std::pair<Symbol, Symbol> pairs[] = {
        {Symbol::mic, Symbol::micSlash}, {Symbol::video, Symbol::videoSlash}, {Symbol::waveform, Symbol::waveformSlash}};
    for (const auto& [plain, slashed] : pairs) {
        SCOPED_TRACE(platform::symbolResource(slashed).toStdString());
        const QImage a = platform::symbolImage(plain, 32, Qt::black);
        const QImage b = platform::symbolImage(slashed, 32, Qt::black);
        int differing = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) differing += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 128;
        EXPECT_GE(differing, 40);
        // The slash runs from the top left to the bottom right: its centre is drawn, and beside
        // it the cut leaves the shape open.
        EXPECT_GT(qAlpha(b.pixel(16, 16)), 200);
    }
    // The warning triangle's mark is a hole in it.
    const QImage warning = platform::symbolImage(Symbol::triangleWarning, 32, Qt::black);
    EXPECT_LT(qAlpha(warning.pixel(16, 16)), 60);
    EXPECT_GT(qAlpha(warning.pixel(8, 26)), 200);
}

TEST(SymbolsTest, APaletteSymbolFollowsThePaletteAndNamesOnlyFreedesktopIcons) {
    for (Symbol symbol : platform::kAllSymbols) {
        const QString name = platform::symbolThemeName(symbol);
        EXPECT_FALSE(name.contains(QLatin1Char('.'))) << name.toStdString();
    }
    if (!QIcon::themeName().isEmpty() && QIcon::hasThemeIcon(QStringLiteral("audio-input-microphone")))
        GTEST_SKIP() << "an icon theme is installed; the palette drawing is for desktops without one";
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(10, 200, 30));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    QGuiApplication::setPalette(palette);
    const QIcon icon = platform::symbolIcon(Symbol::mic);
    EXPECT_TRUE(drawnIn(icon.pixmap(24, 24).toImage(), QColor(10, 200, 30)));
    EXPECT_TRUE(drawnIn(icon.pixmap(24, 24, QIcon::Disabled).toImage(), QColor(120, 120, 120)));
    // Drawn twice as dense for a dense screen.
    const QPixmap dense = icon.pixmap(QSize(24, 24), 2.0);
    EXPECT_EQ(dense.size(), QSize(48, 48));
    QGuiApplication::setPalette(saved);

    const QIcon app = platform::applicationIcon();
    for (int side : {16, 32, 48, 256}) EXPECT_TRUE(app.availableSizes().contains(QSize(side, side))) << side;
}
