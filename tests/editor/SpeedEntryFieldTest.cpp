// The typed speed: what the field shows first in a locale, which texts it takes on Return,
// and what a refused text does (red hint, its other accessible label, a beep, nothing committed).

#include "editor/SpeedEntryField.h"
#include "platform/desktop/Beeper.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <optional>

namespace norvale {
namespace {

TEST(SpeedEntryFieldTest, ShowsTheRateInTheUsersLocale) {
    struct Case { const char* locale; double rate; const char* text; };
    const Case cases[] = {
        {"en_US", 2, "2"},        {"en_US", 2.5, "2.5"},  {"en_US", 1.25, "1.25"},
        {"en_US", 1.004, "1"},    {"de_DE", 2.5, "2,5"},  {"de_DE", 3, "3"},
        {"fr_FR", 4.75, "4,75"},
    };
    const QLocale before;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.rate));
        EXPECT_EQ(SpeedEntryField::rateText(c.rate, QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.text));
        // The field is handed no locale, so the default must be in place before it is constructed.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        platform::FakeBeeper beeper;
        SpeedEntryField field(c.rate, nullptr, beeper);
        EXPECT_EQ(field.lineEdit()->text(), QString::fromUtf8(c.text));
    }
    // The default locale is process-wide, and tests that run later would inherit the last case's
    // without this. The loop uses EXPECT rather than ASSERT, so a failing case still reaches this
    // line.
    QLocale::setDefault(before);
}

// The expected values follow from rounding to hundredths before the range check: 5.004 becomes
// 5.00 and is committed as 5, while 5.01 stays above the limit. Outer spaces, a leading plus, a
// decimal comma and a trailing x or × are accepted; a space inside the number is not.
TEST(SpeedEntryFieldTest, ReturnCommitsASpeedFromOneToFiveAndRefusesTheRest) {
    struct Case { const char* typed; std::optional<double> committed; };
    const Case cases[] = {
        {"6", std::nullopt},     {"0.5", std::nullopt},  {"abc", std::nullopt}, {"", std::nullopt},
        {"2,5", 2.5},            {"2.5x", 2.5},          {"2.5×", 2.5},         {" 1.004 ", 1.0},
        {"+2", 2.0},             {"5", 5.0},             {"5.004", 5.0},        {"5.01", std::nullopt},
        {"1 .5", std::nullopt},  {"inf", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The beeper and the list are new for each case, so the counts below start from zero. Both
        // are declared before the field, which uses them, and so outlive it.
        platform::FakeBeeper beeper;
        std::vector<double> commits;
        SpeedEntryField field(1, [&](double rate) { commits.push_back(rate); }, beeper);
        field.lineEdit()->setText(QString::fromUtf8(c.typed));
        field.submit();
        if (c.committed) {
            // This is an ASSERT because front() on an empty vector is undefined.
            ASSERT_EQ(commits.size(), 1u);
            EXPECT_DOUBLE_EQ(commits.front(), *c.committed);
            EXPECT_FALSE(field.isInvalid());
            EXPECT_EQ(beeper.count(), 0);
        } else {
            EXPECT_TRUE(commits.empty());
            EXPECT_TRUE(field.isInvalid());
            EXPECT_EQ(beeper.count(), 1);
        }
    }
}

TEST(SpeedEntryFieldTest, RefusedTextReddensTheHintUntilTypingAgain) {
    platform::FakeBeeper beeper;
    int commits = 0;
    SpeedEntryField field(2, [&](double) { ++commits; }, beeper);
    // The normal colour is read from the field rather than written down here, so the last
    // comparison holds under any palette.
    const QColor secondary = field.hint()->palette().color(QPalette::WindowText);
    EXPECT_EQ(field.hint()->accessibleName(), "From 1 to 5 times");

    field.lineEdit()->setText(QStringLiteral("9"));
    field.submit();
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(beeper.count(), 1);
    const QColor red = field.hint()->palette().color(QPalette::WindowText);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    EXPECT_EQ(field.hint()->accessibleName(), "Enter a speed from 1 to 5 times");
    EXPECT_EQ(field.hint()->text(), "1× to 5×");

    // No submit() follows: the change of text alone must clear the refusal. setText() emits
    // textChanged but not textEdited, so a reset tied only to textEdited would fail here.
    field.lineEdit()->setText(QStringLiteral("3"));
    EXPECT_FALSE(field.isInvalid());
    EXPECT_EQ(field.hint()->palette().color(QPalette::WindowText), secondary);
    EXPECT_EQ(field.hint()->accessibleName(), "From 1 to 5 times");
}

}  // namespace
}  // namespace norvale
