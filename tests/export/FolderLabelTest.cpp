// test-resources: x11-desktop
// The folder label in a real window on the test display: a long name cut in the middle to the
// label's width (again after a resize), the path shown by the tooltip under the pointer, and
// "Folder not found" with the warning symbol when there is no folder.

#include "export/FolderLabel.h"

#include "platform/desktop/support/XcbTree.h"
#include "support/EventLoop.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWindow>

#include <memory>

using namespace norvale;
using namespace norvale::testing;

namespace {

constexpr int kLabelWidth = 200;

// The label alone in a top-level window at a fixed place.
struct LabelWindow {
    explicit LabelWindow(std::optional<QString> path) {
        window.setWindowTitle(QStringLiteral("Folder label test"));
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(10, 10, 10, 10);
        label = new FolderLabel(std::move(path), &window);
        label->setFixedWidth(kLabelWidth);
        layout->addWidget(label);
        layout->addStretch();
        // Room beside the label, so what lies past its end is the window's background.
        window.resize(kLabelWidth * 3, 60);
        window.move(100, 100);
        window.show();
        EXPECT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }

    // The label's area of the screen, once what it shows has been drawn.
    QImage grab() {
        QApplication::processEvents();
        const QPoint origin = label->mapToGlobal(QPoint(0, 0));
        QImage shot;
        // The window manager may still be placing the window: wait until a grab shows ink.
        pumpUntil(
            [&] {
                shot = grabScreen(origin.x(), origin.y(), label->width(), label->height());
                return inkColumns(shot, 0, shot.width()) > 0;
            },
            std::chrono::seconds(20));
        return shot;
    }

    // Columns of [from, to) holding a pixel much darker than the window's background (text).
    static int inkColumns(const QImage& shot, int from, int to) {
        int columns = 0;
        for (int x = from; x < to; ++x) {
            for (int y = 0; y < shot.height(); ++y) {
                if (qGray(shot.pixel(x, y)) < 110) {
                    ++columns;
                    break;
                }
            }
        }
        return columns;
    }

    QWidget window;
    FolderLabel* label = nullptr;
};

}  // namespace

TEST(FolderLabelTest, ALongNameKeepsBothEndsAroundAnEllipsisAtEveryWidth) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString name = QStringLiteral("Start-") + QString(190, QLatin1Char('m')) + QStringLiteral("-End");
    ASSERT_EQ(name.size(), 200);
    ASSERT_TRUE(QDir(root.path()).mkdir(name));
    const QString path = QDir(root.path()).filePath(name);

    LabelWindow shown(path);
    EXPECT_EQ(shown.label->title(), name);
    const QString cut = shown.label->shownTitle();
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Start-"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("-End"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();

    // On screen: the icon at the left, then text right up to the label's right edge, and none
    // past it.
    const QImage shot = shown.grab();
    const int textStart = FolderLabel::kIconSize + 6;
    EXPECT_GT(LabelWindow::inkColumns(shot, textStart, textStart + 20), 5) << "no text where the name begins";
    EXPECT_GT(LabelWindow::inkColumns(shot, kLabelWidth - 24, kLabelWidth), 5) << "no text where the name ends";
    const QPoint labelOrigin = shown.label->mapToGlobal(QPoint(0, 0));
    const QImage beyond = grabScreen(labelOrigin.x() + kLabelWidth, labelOrigin.y(), 40, shot.height());
    EXPECT_EQ(LabelWindow::inkColumns(beyond, 0, beyond.width()), 0) << "the name runs past the label";

    // Wider: cut again, showing more of the name.
    shown.label->setFixedWidth(kLabelWidth * 2);
    EXPECT_TRUE(pumpUntil([&] { return shown.label->shownTitle().size() > cut.size(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(shown.label->shownTitle().endsWith(QStringLiteral("-End")));
    const QImage wide = shown.grab();
    EXPECT_GT(LabelWindow::inkColumns(wide, kLabelWidth * 2 - 24, kLabelWidth * 2), 5);

    // The tooltip under the pointer is the full path.
    const QPoint centre = shown.label->mapToGlobal(shown.label->rect().center());
    runProgram("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    runProgram("xdotool", {"mousemove_relative", "--", "1", "0"});
    EXPECT_TRUE(pumpUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(20)));
    EXPECT_EQ(QToolTip::text(), path);
    runProgram("xdotool", {"mousemove", "0", "0"});
}

TEST(FolderLabelTest, WithoutAFolderItSaysFolderNotFoundBesideTheWarningSymbol) {
    LabelWindow shown(std::nullopt);
    EXPECT_EQ(shown.label->shownTitle(), QStringLiteral("Folder not found"));
    EXPECT_TRUE(shown.label->toolTip().isEmpty());
    const QImage shot = shown.grab();
    // The symbol's yellow inside the 16 × 16 icon box.
    int yellow = 0;
    const int top = (shot.height() - FolderLabel::kIconSize) / 2;
    for (int y = top; y < top + FolderLabel::kIconSize; ++y)
        for (int x = 0; x < FolderLabel::kIconSize; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 180 && c.green() > 140 && c.blue() < 90) ++yellow;
        }
    EXPECT_GT(yellow, 20) << "no warning symbol";
}

TEST(FolderLabelTest, AFolderThatIsGoneKeepsItsNameAndIcon) {
    const QString path = QStringLiteral("/nonexistent-norvale-test/Exports");
    FolderLabel label(path);
    EXPECT_EQ(label.shownTitle().isEmpty(), false);
    EXPECT_EQ(label.title(), QStringLiteral("Exports"));
    EXPECT_EQ(label.toolTip(), path);
    const QLabel* icon = label.findChild<QLabel*>();
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->pixmap().isNull());
}
