/*
 * Checks a typed settings store through its JSON file: tests write or damage the file, open one or
 * more stores on it, and compare values, the text on disk and the copies kept beside it. On disk
 * each value is an object naming its type, such as {"int":199}, which lets types survive a reload.
 * A change is visible in memory at once and reaches the disk behind the caller; flush() waits for
 * it, and so must destruction, since tests reopen the file right after. A damaged file is set
 * aside and replaced, while an unreadable one is left alone.
 */
#include "platform/core/UserDefaults.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <functional>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>
#include <limits>

using namespace norvale::platform;

namespace {

// Two folder levels that do not exist yet. Tests that put no file there themselves rely on the
// store to create them.
std::filesystem::path settingsFile(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.path().toStdString()) / "config" / "org.norvale.Norvale" / "settings.json";
}

// Used both for writing and for comparing after the reload. Read back through a double, the count
// would end in 992 instead of 993. NaN and infinity have no JSON number form, so the store must
// write them some other way.
const std::vector<std::pair<std::string, UserDefaults::Value>>& sampleValues() {
    static const std::vector<std::pair<std::string, UserDefaults::Value>> values = {
        {"flag", true},
        {"count", int64_t(-9'007'199'254'740'993)},   // beyond a double's exact integers
        {"ratio", 1.0},                                // stays a double though it is whole
        {"name", std::string("Ünïcode / text")},
        {"bytes", UserDefaults::Bytes{0, 1, 254, 255}},
        {"emptyBytes", UserDefaults::Bytes{}},
        {"list", UserDefaults::StringList{"/a", "/b c"}},
        {"json", UserDefaults::JsonValue{Json::parse(R"({"x":[1,2.5,"t"]})")}},
        {"notANumber", std::numeric_limits<double>::quiet_NaN()},
        {"infinite", -std::numeric_limits<double>::infinity()},
    };
    return values;
}

// NaN never equals itself, so plain equality would reject a correct reload. Two NaNs count as the
// same here, NaN and 1.0 do not.
bool sameValue(const UserDefaults::Value& a, const UserDefaults::Value& b) {
    const double* da = std::get_if<double>(&a);
    const double* db = std::get_if<double>(&b);
    if (da && db && std::isnan(*da)) return std::isnan(*db);
    return a == b;
}

}  // namespace

TEST(UserDefaultsTest, ValuesKeepTheirTypesAcrossAReload) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    {
        UserDefaults defaults(file);
        for (const auto& [key, value] : sampleValues()) defaults.set(key, value);
        // Set and removed within one session: neither the key nor a trace of it may return on
        // reload.
        defaults.set("gone", true);
        defaults.remove("gone");
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.keys().size(), sampleValues().size());
    for (const auto& [key, value] : sampleValues()) {
        SCOPED_TRACE(key);
        auto stored = reloaded.object(key);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(sameValue(*stored, value));
    }
    EXPECT_FALSE(reloaded.contains("gone"));
    // Typed reads see only their own type.
    EXPECT_EQ(reloaded.doubleValue("ratio"), 1.0);
    // Typed reads do not convert: 1.0 was stored as a double, so it is not offered as an integer
    // although it is whole.
    EXPECT_FALSE(reloaded.int64Value("ratio"));
    EXPECT_FALSE(reloaded.stringValue("bytes"));
    EXPECT_FALSE(reloaded.dataValue("name"));
    EXPECT_FALSE(reloaded.boolValue("count"));
    EXPECT_EQ(reloaded.stringListValue("list"), (UserDefaults::StringList{"/a", "/b c"}));
    EXPECT_EQ(reloaded.jsonValue("json"), Json::parse(R"({"x":[1,2.5,"t"]})"));
}

TEST(UserDefaultsTest, DamagedFilesAndEntriesStartFromNothing) {
    // `keys` lists the entries expected to survive loading.
    struct Case { const char* name; std::string text; std::vector<std::string> keys; };
    // "[1, 2]" is valid JSON but still treated as a damaged file, as the top level must be an
    // object. In the third row each bad entry has a value unfit for its tag, an unknown tag or no
    // tag at all, and only "f" loads.
    const Case cases[] = {
        {"not JSON", "{\"flag\": {\"bool\": tr", {}},
        {"not an object", "[1, 2]", {}},
        {"damaged entries skipped",
         R"({"a":{"bool":1},"b":{"int":1.5},"c":{"data":"@@@"},"d":{"strings":[1]},"e":{"mystery":1},"f":{"bool":false},"g":7})",
         {"f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto file = settingsFile(dir);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << c.text;
        // A file that does not parse at all is kept beside it, as it was, before anything is
        // written; the next change then makes a readable one.
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.keys(), c.keys);
        defaults.set("fresh", int64_t(1));
        // A second store on the same file has to see the change although the first is still open
        // and was not flushed.
        EXPECT_EQ(UserDefaults(file).int64Value("fresh"), 1);
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind("settings.json.damaged-", 0) == 0) kept.push_back(entry.path());
        // Derived from the expected keys, which works only while each parsable row keeps at least
        // one entry. A row whose entries are all bad would need a flag of its own.
        const bool parses = c.keys.size() > 0;
        ASSERT_EQ(kept.size(), parses ? 0u : 1u);
        EXPECT_EQ(log.countContaining("Kept the damaged settings file as"), parses ? 0 : 1);
        EXPECT_EQ(defaults.damagedCopy(), parses ? std::nullopt : std::optional(kept[0]));
        if (parses) continue;
        EXPECT_EQ(readWholeFile(kept[0]).value(), c.text);
        // Later changes leave the kept copy alone.
        defaults.set("fresh", int64_t(2));
        EXPECT_EQ(readWholeFile(kept[0]).value(), c.text);
        // The new file remembers the copy for later launches, apart from the values, until told
        // to forget it.
        {
            UserDefaults later(file);
            EXPECT_EQ(later.damagedCopy(), kept[0]);
            EXPECT_EQ(later.keys(), std::vector<std::string>{"fresh"});
            later.forgetDamagedCopy();
            EXPECT_FALSE(later.damagedCopy());
        }
        // Forgetting is itself saved: a store opened afterwards reports no copy, and the values
        // are unaffected.
        EXPECT_FALSE(UserDefaults(file).damagedCopy());
        EXPECT_EQ(UserDefaults(file).int64Value("fresh"), 2);
    }
}

// Damaged at one launch, and no change made before it ends: the next launch still knows where
// the damaged copy is.
TEST(UserDefaultsTest, TheKeptCopyIsRememberedWithoutAnyChange) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\"flag\": ";
    std::optional<std::filesystem::path> kept;
    {
        // The inner scope closes this store, so what the next one knows can only come from the
        // disk.
        UserDefaults first(file);
        kept = first.damagedCopy();
        ASSERT_TRUE(kept);
    }
    UserDefaults second(file);
    EXPECT_EQ(second.damagedCopy(), kept);
    EXPECT_TRUE(second.keys().empty());
}

// Two launches on the same damaged file, each changing a setting: both copies stay.
TEST(UserDefaultsTest, DamagedCopiesNeverReplaceEachOther) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\"first\": garbage";
    UserDefaults first(file);
    first.flush();   // its fresh file, written at once, is in place before the second damage
    // Damages the fresh file in turn, so the second store finds damage of its own and needs a
    // different name for its copy.
    std::ofstream(file) << "{\"second\": garbage";
    UserDefaults second(file);
    first.set("a", true);
    std::ofstream(file) << "{\"second\": garbage";
    second.set("b", true);
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        copies += entry.path().filename().string().rfind("settings.json.damaged-", 0) == 0;
    // One copy for each store that found the file damaged on opening; the damage written while
    // both were open adds none.
    EXPECT_EQ(copies, 2);
}

// The relaunch that a newly granted access asks for: the first launch found the file damaged,
// and the second starts while the first still runs, after it saved the user's first choices.
TEST(UserDefaultsTest, ASecondLaunchReadsTheFirstOnesFreshSettingsAndMovesNothing) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    std::filesystem::create_directories(file.parent_path());
    const std::string damaged = "{\"recordingsFolderBookmark\": {\"da";
    std::ofstream(file) << damaged;
    // One pipe for each direction: the child reports that its settings are saved, then waits until
    // the parent has finished with the second store. Index 0 is the reading end.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t first = ::fork();
    // The child plays the first launch as a real separate process, sharing no memory with the
    // second store. It leaves through _exit, which skips the destructor of the QTemporaryDir;
    // otherwise it would delete the directory under the parent.
    if (first == 0) {
        bool ok = false;
        {
            UserDefaults defaults(file);
            ok = defaults.damagedCopy().has_value();
            defaults.set("recordingsFolderBookmark", UserDefaults::Bytes{1, 2, 3});
            defaults.set("hasCompletedOnboarding", false);
            defaults.flush();
            char go = ok ? 'y' : 'n';
            // Sent only after flush(), since the parent opens its store as soon as the byte
            // arrives. The read then blocks, keeping this store open while the second one works.
            ok = ::write(toParent[1], &go, 1) == 1 && ::read(toChild[0], &go, 1) == 1;
        }
        ::_exit(ok ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    EXPECT_EQ(ready, 'y') << "the first launch did not find the file damaged";
    std::optional<std::filesystem::path> owed;
    {
        // The file is readable again by now, so this store must load it and move nothing. It
        // learns of the damaged copy from what the first one saved.
        UserDefaults second(file);
        owed = second.damagedCopy();
        EXPECT_EQ(second.dataValue("recordingsFolderBookmark"), (UserDefaults::Bytes{1, 2, 3}));
        EXPECT_EQ(second.boolValue("hasCompletedOnboarding"), false);
        second.set("hasCompletedOnboarding", true);
    }
    // Lets the child go only after the second store has closed, so the first one closes last.
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind("settings.json.damaged-", 0) == 0) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(*readWholeFile(kept[0]), damaged);
    EXPECT_EQ(owed, kept[0]) << "the second launch must still tell of the first one's damaged file";
    UserDefaults third(file);
    EXPECT_EQ(third.dataValue("recordingsFolderBookmark"), (UserDefaults::Bytes{1, 2, 3}));
    // The first store still held false when it closed. Finding true shows that closing did not
    // write its older value over the second store's change.
    EXPECT_EQ(third.boolValue("hasCompletedOnboarding"), true);
}

// Changes reach the disk behind the caller: the last value of a burst, without a flush, and at
// once after one.
TEST(UserDefaultsTest, ChangesAreWrittenBehindTheCallerAndTheLastOneWins) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    UserDefaults defaults(file);
    constexpr int64_t kLast = 199;
    for (int64_t i = 0; i <= kLast; ++i) defaults.set("count", i);
    // Reads the file directly, not through a store. A missing file, unparsable text and an absent
    // key all give nullopt, so polling may begin before the first write has landed.
    const auto onDisk = [&](const std::string& key) -> std::optional<Json> {
        auto text = readWholeFile(file);
        if (!text) return std::nullopt;
        auto json = parseJson(*text);
        if (!json || !json->contains(key)) return std::nullopt;
        return (*json)[key];
    };
    // Bounded: the write starts at once, so this waits only for the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for 199, the last of 200 quick changes. Earlier values may or may not be seen on the
    // way, so they are not checked.
    while (onDisk("count") != Json{{"int", kLast}} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(onDisk("count"), (Json{{"int", kLast}}));

    defaults.set("name", std::string("after"));
    // A removal goes the same way to disk as a change: after one flush() both must show without
    // any polling.
    defaults.remove("count");
    defaults.flush();
    EXPECT_EQ(onDisk("name"), (Json{{"string", "after"}}));
    EXPECT_FALSE(onDisk("count"));
}

TEST(UserDefaultsTest, SkippedEntriesStayInTheFile) {
    QTemporaryDir dir;
    const auto file = settingsFile(dir);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"later":{"colour":"teal"},"odd":{"int":1.5},"kept":{"bool":true}})";
    // The temporary store is destroyed at the end of this statement, and the next one reads the
    // file, so destruction must have completed the write.
    UserDefaults(file).set("fresh", int64_t(1));
    const auto saved = parseJson(*readWholeFile(file));
    ASSERT_TRUE(saved);
    // An unknown tag and a fractional "int" cannot be loaded, but are written back exactly as
    // found, so saving an unrelated key loses nothing.
    EXPECT_EQ(saved->value("later", Json()), Json::parse(R"({"colour":"teal"})"));
    EXPECT_EQ(saved->value("odd", Json()), Json::parse(R"({"int":1.5})"));
    EXPECT_EQ(saved->value("kept", Json()), Json::parse(R"({"bool":true})"));
    // A key set again replaces what was skipped.
    UserDefaults(file).set("odd", int64_t(2));
    EXPECT_EQ(UserDefaults(file).int64Value("odd"), 2);
}

// Runs `body` where `file` cannot be read: as another user when this is root (whom no
// permission stops), else with the file's permissions taken away. The body's result comes back
// as its exit status.
bool whereUnreadable(const std::filesystem::path& root, const std::filesystem::path& file,
                     const std::function<bool()>& body) {
    namespace fs = std::filesystem;
    // Owner-only access: enough to shut out the other user when the owner is root.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    if (::getuid() != 0) {
        fs::permissions(file, fs::perms::none);
        const bool ok = body();
        // Restored so that the caller can read the file back and compare it.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return ok;
    }
    // Opens each folder from the file's own up to and including `root`: for
    // root/config/app/settings.json that is app, config, root. `file` must lie below `root`, or
    // the walk never meets its end condition.
    for (fs::path p = file.parent_path(); p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all);   // the other user may write beside the file
    // Switching user cannot be undone, so it happens in a child. Changes the body makes to
    // captured variables stay there; only the exit status comes back.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Status 2 marks a failed switch, which counts as failure like any status but 0.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UserDefaultsTest, UnreadableFilesAreNeverReplaced) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const auto file = settingsFile(dir);
    std::filesystem::create_directories(file.parent_path());
    const std::string original = R"({"captureFrameRate":{"int":30},"showsCursor":{"bool":false}})";
    std::ofstream(file) << original;
    const bool keptInMemory = whereUnreadable(root, file, [&] {
        UserDefaults defaults(file);
        defaults.set("countdownSeconds", int64_t(5));
        // The missing "captureFrameRate" proves the file really was unreadable, while the new
        // value still reads back from memory. The answer is returned as a bool because a test
        // assertion failing in the forked child would not reach the parent.
        return defaults.int64Value("countdownSeconds") == 5 && !defaults.contains("captureFrameRate");
    });
    EXPECT_TRUE(keptInMemory);
    // Compared after the store is gone, so a save attempted during its destruction would show here
    // too.
    EXPECT_EQ(*readWholeFile(file), original) << "the user's settings were replaced";

    // A folder in the file's place: the change lives in memory, the folder stays.
    const std::filesystem::path folder = root / "folder-settings.json";
    std::filesystem::create_directories(folder);
    UserDefaults defaults(folder);
    defaults.set("flag", true);
    EXPECT_EQ(defaults.boolValue("flag"), true);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(UserDefaultsTest, FailedSavesKeepTheValueInMemory) {
    QTemporaryDir dir;
    const std::filesystem::path blocker = std::filesystem::path(dir.path().toStdString()) / "plain-file";
    std::ofstream(blocker) << "x";
    UserDefaults defaults(blocker / "settings.json");   // below a regular file: ENOTDIR
    defaults.set("flag", true);
    EXPECT_EQ(defaults.boolValue("flag"), true);

    // Built without a path, the store has no file and keeps its values in memory only.
    UserDefaults memory;
    // A NaN inside a JSON value is refused and the key stays unset, whereas a plain double NaN is
    // accepted, as the sample values show.
    memory.set("json", UserDefaults::JsonValue{Json{{"bad", std::nan("")}}});
    EXPECT_FALSE(memory.contains("json"));
    EXPECT_FALSE(memory.file());
}

TEST(UserDefaultsTest, StandardFileFollowsTheXdgConfigDirectory) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, since setenv may invalidate the pointer from getenv. Afterwards `saved` only
    // tells whether the variable was set.
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(UserDefaults::standardFile(), "/tmp/xdg-test/org.norvale.Norvale/settings.json");
    // The XDG rules count only absolute paths as valid, so a relative one falls back to .config in
    // the home directory.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(UserDefaults::standardFile(), std::filesystem::path(std::getenv("HOME")) / ".config/org.norvale.Norvale/settings.json");
    // An unset variable is different from an empty one, so it is removed again rather than set to
    // "". Later tests in this process see the environment as it was.
    if (saved) setenv("XDG_CONFIG_HOME", previous.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}
