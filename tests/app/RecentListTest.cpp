// The recently opened list: the opened folder's name first, no duplicates, at most ten names;
// stored names resolved against the library.

#include "app/RecentList.h"

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// Only the folder and the title are set, so a match can rest on nothing but the folder; the title
// then tells which of two entries of the same folder name was picked.
RecordingSummary summary(const std::string& path, const char* title) {
    RecordingSummary s;
    s.folder = SessionFolder{path};
    s.title = title;
    return s;
}

std::vector<QString> titles(const std::vector<RecordingSummary>& list) {
    std::vector<QString> t;
    for (const auto& s : list) t.push_back(s.title);
    return t;
}

}  // namespace

TEST(RecentListTest, ResolvesStoredNamesInListOrder) {
    // Two entries end in the folder name c, under different parents and one with a trailing slash.
    // The newer stands first, so resolving "c" has to give the earlier entry, and the slash must
    // not turn the other into a different name.
    const std::vector<RecordingSummary> library = {
        summary("/r/Sessions/c", "newest c"), summary("/r/Sessions/a", "a"), summary("/old/Sessions/c/", "older c"),
        summary("/r/Sessions/b", "b")};
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"list order, not library order", {"b", "a"}, {"b", "a"}},
        {"the newer of one name", {"c"}, {"newest c"}},
        {"unknown names skipped", {"gone", "a", "also gone"}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(recentRecordings(c.stored, library)), c.expected);
    }
}

TEST(RecentListTest, PutsTheOpenedFolderFirst) {
    // Here ten is s0 to s9, and tenWithNew is new followed by s0 to s8: end() - 1 leaves out s9,
    // the entry that has to make room.
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("s" + std::to_string(i));
    std::vector<std::string> tenWithNew{"new"};
    tenWithNew.insert(tenWithNew.end(), ten.begin(), ten.end() - 1);

    struct Case {
        const char* name;
        const char* folder;
        std::vector<std::string> current;
        std::vector<std::string> expected;
    };
    // In the last case eleven names are stored, s0 to s10. Opening s3 takes it out of fourth place
    // and puts it first, which still makes eleven, so s10 falls off the end.
    const Case cases[] = {
        {"empty list", "/r/a", {}, {"a"}},
        {"third moves to the front", "/r/c", {"a", "b", "c", "d"}, {"c", "a", "b", "d"}},
        {"already first", "/r/a", {"a", "b"}, {"a", "b"}},
        {"trailing slash names the folder", "/r/b/", {"a", "b"}, {"b", "a"}},
        {"a full list drops its oldest", "/r/new", ten, tenWithNew},
        {"a longer stored list is cut", "/r/s3", [&] { auto l = ten; l.push_back("s10"); return l; }(),
         {"s3", "s0", "s1", "s2", "s4", "s5", "s6", "s7", "s8", "s9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recentList(SessionFolder{c.folder}, c.current), c.expected);
    }
}
