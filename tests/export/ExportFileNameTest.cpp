// The file-name rule for names made from user text, and the free-name search, including on a
// real folder that holds every counted name.
#include "export/ExportFileName.h"
#include "export/ExportFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

// Has to pass the rule itself, since the loop below checks fallback results like all others. The
// dot in "09.05" must not be taken for the start of an extension.
const QString kFallback = QStringLiteral("Recording 2025-03-07 at 09.05");

// The count is in repeats, which equals bytes for an ASCII letter but not for other characters.
QString repeated(const char* s, int n) { return QString::fromUtf8(s).repeated(n); }

TEST(ExportFileNameTest, SanitisesUserText) {
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // The limit counts UTF-8 bytes, but cuts fall between whole characters. After 239 letters, "e"
    // would still fit, yet its combining accent needs two more bytes, so both go. The emoji
    // sequence takes 4 + 3 + 4 = 11 bytes, and 230 + 11 is one too many. The NUL row passes its
    // length because the text would otherwise end there, and the literal with \x7f is split so
    // that the "c" is not read as a further hex digit.
    const Case cases[] = {
        {"blanks around", QStringLiteral("  \tTalk \n"), QStringLiteral("Talk")},
        {"upper-case extension", QStringLiteral("demo.MP4"), QStringLiteral("demo")},
        {"only the last of two extensions", QStringLiteral("a.mp4.mp4"), QStringLiteral("a.mp4")},
        {"blanks before the extension", QStringLiteral("Talk  .mp4"), QStringLiteral("Talk")},
        {"slash and colon", QStringLiteral("Q3/Q4: plan"), QStringLiteral("Q3-Q4- plan")},
        {"leading dots, then blanks", QStringLiteral("..  hidden"), QStringLiteral("hidden")},
        {"dots again after blanks", QStringLiteral(". .hidden"), QStringLiteral("hidden")},
        {"only blanks", QStringLiteral("   "), kFallback},
        {"only the extension", QStringLiteral(" .mp4 "), kFallback},
        {"only dots", QStringLiteral("..."), kFallback},
        {"line feed inside", QStringLiteral("two\nlines"), QStringLiteral("two-lines")},
        {"CR LF is one character", QStringLiteral("two\r\nlines"), QStringLiteral("two-lines")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c\u0085d"), QStringLiteral("a-b-c-d")},
        {"NUL", QString::fromUtf16(u"a\u0000b", 3), QStringLiteral("a-b")},
        {"tab inside, DEL and a C1 control", QStringLiteral("a\tb\x7f" "c\u009bd"), QStringLiteral("a-b-c-d")},
        {"right-to-left override hiding an extension", QStringLiteral("invoice\u202Egpj.exe"),
         QStringLiteral("invoice-gpj.exe")},
        {"bidi marks and isolates", QStringLiteral("a\u200Fb\u2066c\u2069d\u061Ce"), QStringLiteral("a-b-c-d-e")},
        {"a slash with a combining mark is still a slash", QStringLiteral("a/\u0301b"), QStringLiteral("a-b")},
        {"accents and emoji stay", QStringLiteral("Café 👩‍💻"), QStringLiteral("Café 👩‍💻")},
        {"300 ASCII letters cut to 240", repeated("a", 300), repeated("a", 240)},
        {"a cut never splits a character", repeated("a", 239) + QStringLiteral("e\u0301"), repeated("a", 239)},
        {"a cut never splits an emoji sequence", repeated("a", 230) + QStringLiteral("👩‍💻"), repeated("a", 230)},
        {"a name of exactly 240 bytes stays", repeated("a", 238) + QStringLiteral("é"), repeated("a", 238) + QStringLiteral("é")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks, dots and the extension depend on each other: " .mp4 " is trimmed to ".mp4",
        // loses its extension and is then empty, so the fallback steps in.
        const QString result = sanitisedFileName(c.text, kFallback);
        EXPECT_EQ(result, c.expected);
        EXPECT_LE(result.toUtf8().size(), kMaximumFileNameBytes);
        // Ties the two functions together: whatever sanitising returns must count as safe.
        EXPECT_TRUE(isSafeFileName(result));
        // One path component, never hidden.
        EXPECT_EQ(fs::path(result.toStdString()).filename().string(), result.toStdString());
    }
}

TEST(ExportFileNameTest, TellsSafeNamesFromOthers) {
    struct Case {
        const char* name;
        QString text;
        bool safe;
    };
    // A counter is set aside before the length is checked: 240 letters and " 10000" make 246 bytes
    // and pass, while 241 letters alone do not. "Talk.mp4" must be safe because sanitising
    // "Talk.mp4.mp4" leaves exactly that.
    const Case cases[] = {
        {"plain", QStringLiteral("Talk"), true},
        {"with a counter", QStringLiteral("Talk 2"), true},
        {"with the untested counter", QStringLiteral("Talk 10000"), true},
        {"a longest name with the largest counter", repeated("a", 240) + QStringLiteral(" 10000"), true},
        {"too long without a counter", repeated("a", 241), false},
        {"empty", QString(), false},
        {"a slash", QStringLiteral("a/b"), false},
        {"dot-dot", QStringLiteral(".."), false},
        {"hidden", QStringLiteral(".Talk"), false},
        {"what the rule keeps of a doubled extension", QStringLiteral("Talk.mp4"), true},
        {"blanks around", QStringLiteral(" Talk"), false},
        {"a bidi override", QStringLiteral("a\u202Eb"), false},
        {"a counter outside the range is part of the name", QStringLiteral("Talk 1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeFileName(c.text), c.safe);
    }
}

// The search tries the bare name, then the counters from 2 on. The test records what it asks,
// because the final name is returned without a question.
TEST(ExportFileNameTest, FreeNameCountsUpAndTakesTheLastUntested) {
    std::set<QString> taken = {QStringLiteral("Demo.mp4"), QStringLiteral("Demo 2.mp4")};
    std::vector<QString> asked;
    // The question is put with the extension attached, while the name returned by the search comes
    // without it.
    const auto exists = [&](const QString& n) {
        asked.push_back(n);
        return taken.count(n) > 0;
    };
    // "Demo" and "Demo 2" are taken, so the third question is the first to be answered with no.
    EXPECT_EQ(freeFileName(QStringLiteral("Demo"), QStringLiteral(".mp4"), exists), QStringLiteral("Demo 3"));
    EXPECT_EQ(freeFileName(QStringLiteral("Other"), QStringLiteral(".mp4"), exists), QStringLiteral("Other"));

    for (int n = 3; n <= 9999; ++n) taken.insert(QStringLiteral("Demo %1.mp4").arg(n));
    // The questions of the two searches above must not count towards the total below.
    asked.clear();
    EXPECT_EQ(freeFileName(QStringLiteral("Demo"), QStringLiteral(".mp4"), exists), QStringLiteral("Demo 10000"));
    // One question for the bare name and 9998 for the counters 2 to 9999. Since "Demo 10000" is
    // never asked about, a caller may be given a name that already exists.
    EXPECT_EQ(asked.size(), 9999u);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), QStringLiteral("Demo 10000.mp4")), 0);
}

TEST(ExportFileNameTest, FreeNameOnARealFolder) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    // The stream is a temporary and closes at the end of the statement, so making 9997 files does
    // not use up file descriptors.
    const auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
    EXPECT_EQ(ExportFolder::freeMovieName(QStringLiteral("Demo"), folder), QStringLiteral("Demo"));
    // A dangling link and a folder take their names too.
    fs::create_symlink(folder / "nowhere", folder / "Demo.mp4");
    fs::create_directory(folder / "Demo 2.mp4");
    // The link points to nothing, so a check that follows links would report "Demo.mp4" as free.
    // The answer "Demo 3" shows that the entry itself is what counts, whatever its type.
    EXPECT_EQ(ExportFolder::freeMovieName(QStringLiteral("Demo"), folder), QStringLiteral("Demo 3"));
    for (int n = 3; n <= 9999; ++n) touch("Demo " + std::to_string(n) + ".mp4");
    EXPECT_EQ(ExportFolder::freeMovieName(QStringLiteral("Demo"), folder), QStringLiteral("Demo 10000"));
    // A name that is no file name at all is never "there".
    EXPECT_FALSE(ExportFolder::fileExists(QStringLiteral("Demo.mp4"), folder / "missing"));
}

}  // namespace
