// test-resources: x11-desktop
// Alerts from errors' texts, and how they are shown: a sheet on a window, or application-modal
// once the event loop runs, and never through a nested event loop.

#include "session/AppAlert.h"
#include "support/MissingService.h"
#include "support/XcbPlatform.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::pumpUntil;

namespace {

// Has no localizedError() overload, so alerts made from it have to fall back on the general
// sentence.
struct TextlessError {};
struct DescribedError {
    int code = 0;
};
// Gives the three texts in the order the alert reads them: description, reason, suggestion.
LocalizedErrorTexts localizedError(const DescribedError&) {
    return {QString("The file couldn’t be saved."), QString("The disk is full."), QString("Free some space.")};
}

}  // namespace

// Without a title, the description becomes the title, and reason and suggestion form the message.
// With a title, the description moves to the front of the message. "Something went wrong." stands
// in for a missing description, in whichever of the two places that would be; with nothing left to
// say, the message is nullopt rather than empty.
TEST(AppAlertTest, TitleAndMessageFromTheErrorsTexts) {
    struct Case {
        const char* name;
        AppAlert alert;
        AppAlert expected;
    };
    const Case cases[] = {
        {"no texts, no title", AppAlert::fromError(TextlessError{}), {"Something went wrong.", std::nullopt}},
        {"no texts, a title", AppAlert::fromError(TextlessError{}, QString("Export failed")),
         {"Export failed", QString("Something went wrong.")}},
        {"all texts, no title", AppAlert::fromError(DescribedError{}),
         {"The file couldn’t be saved.", QString("The disk is full. Free some space.")}},
        {"all texts, a title", AppAlert::fromError(DescribedError{}, QString("Export failed")),
         {"Export failed", QString("The file couldn’t be saved. The disk is full. Free some space.")}},
        {"only a suggestion", AppAlert::fromTexts({std::nullopt, std::nullopt, QString("Try again.")}),
         {"Something went wrong.", QString("Try again.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.alert, c.expected);
    }
}

// Parts are trimmed, blank ones dropped, and the rest joined by a space, with a full stop added
// where a part doesn't end as a sentence. "Couldn’t export" and "Try again" become "Couldn’t
// export. Try again." Closing brackets and quotes are looked through: "(write session.json)" has
// no punctuation inside the bracket and gets a full stop after it, while "(Try again.)" stays as
// it is.
TEST(AppAlertTest, TheMessageReadsAsSeparateSentences) {
    struct Case {
        const char* name;
        LocalizedErrorTexts texts;
        std::optional<QString> title;
        QString message;
    };
    const Case cases[] = {
        {"a system's reason without a full stop",
         {QString("Norvale couldn’t make a folder for the recording in “/home/Videos”."), QString("No such file or directory"),
          QString("Check that the folder is still there.")},
         std::nullopt, "No such file or directory. Check that the folder is still there."},
        {"a reason ending in a bracket",
         {QString("Couldn’t save the recording’s details."), QString("No space left on device (write session.json)"),
          QString("The disk is full.")},
         std::nullopt, "No space left on device (write session.json). The disk is full."},
        {"a description under a title, without a full stop",
         {QString("Couldn’t export"), std::nullopt, QString("Try again")}, QString("Export failed"),
         "Couldn’t export. Try again."},
        {"sentences that already end keep their punctuation",
         {QString("Saved?"), QString("It stopped!"), QString("Wait…")}, QString("Export failed"), "Saved? It stopped! Wait…"},
        {"punctuation inside closing quotes ends the sentence",
         {QString("Done."), QString("It said “finished.”"), QString("(Try again.)")}, std::nullopt,
         "It said “finished.” (Try again.)"},
        {"a trailing line break and blank parts",
         {QString("Done."), QString("The disk is full.\n"), QString("  ")}, std::nullopt, "The disk is full."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the message alone; how titles are chosen is covered by the test above.
        EXPECT_EQ(AppAlert::fromTexts(c.texts, c.title).message, c.message);
    }
}

TEST(AppAlertTest, ASheetOnAWindowAndAnApplicationModalAlertWithoutOne) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    QWidget window;
    window.setWindowTitle("alert-owner");
    window.resize(400, 300);
    window.show();

    const AppAlert alert{"Export failed", QString("The disk is full.")};
    // Held in a QPointer because the box deletes itself: the wait after the click sees the pointer
    // turn null, where a raw one would dangle.
    QPointer<QMessageBox> sheet = alert.present(&window);
    ASSERT_TRUE(sheet);   // returned at once: no nested event loop ran
    // Tests the pointer before using it, as the box could go away while events are pumped; the
    // wait would then time out instead of crashing.
    EXPECT_TRUE(pumpUntil([&] { return sheet && sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
    EXPECT_EQ(sheet->text(), "Export failed");
    EXPECT_EQ(sheet->informativeText(), "The disk is full.");
    sheet->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(pumpUntil([&] { return sheet.isNull(); }));   // deletes itself when dismissed

    // With no window to attach to, the alert blocks the whole application. Its missing message
    // must show as empty informative text.
    QPointer<QMessageBox> modal = AppAlert{"Something went wrong.", std::nullopt}.present();
    ASSERT_TRUE(modal);
    EXPECT_FALSE(modal->isVisible());   // shown by the event loop, after the caller returned
    EXPECT_TRUE(pumpUntil([&] { return modal && modal->isVisible(); }));
    EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(modal->informativeText(), "");
    modal->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(pumpUntil([&] { return modal.isNull(); }));
}
