/*
 * Checks the rules that decide which recorded sessions may be removed: by age, after an export, or
 * because the user chose them. The rule tests pass in invented paths and a fixed time, while the
 * fixture tests build real session folders in a temporary directory and compare both the returned
 * report and what is left on disk. The fixture makes that directory the current recordings folder
 * before a test body runs and clears it afterwards, because the deleting calls here look the
 * folder up rather than take it as an argument. Many cases differ from a deletable session in a
 * single respect, so a wrong result points at one rule.
 */
#include "library/SessionRetention.h"

#include "library/ActiveRecordings.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/support/StorageTestSupport.h"
#include "platform/core/Json.h"
#include "platform/core/Logger.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Status = SessionManifest::Status;
using std::chrono::sys_seconds;

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 instant.
sys_seconds utc(const char* iso) { return *platform::parseIso8601(iso); }
// Ages are measured back from this fixed instant rather than the real clock, which lets a test sit
// exactly on a boundary.
const sys_seconds kNow = utc("2026-03-20T12:00:00Z");
constexpr std::chrono::seconds kWeek{7 * 86'400};

// A recordings folder in use, with sessions made in it.
class SessionRetentionTest : public ::testing::Test {
protected:
    // A fatal assertion here makes the test framework skip the test body, so no deletion is tried
    // without a valid temporary directory.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path().toStdString();
        recordings = base / "Norvale";
        fs::create_directories(recordings / "Sessions");
        setCurrentRecordingsFolder(recordings);
    }
    // The current folder is shared state that outlives the fixture object. Without the reset, a
    // later test could start with a path whose directory has already been removed.
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Age is set through the manifest's creation time, not through file times, so a session can be
    // made as old as a test needs. An empty `where` means the Sessions folder in use; another path
    // puts the session outside it.
    SessionFolder addSession(const std::string& name, sys_seconds createdAt, Status status,
                             std::optional<std::string> title = std::nullopt, const fs::path& where = {}) {
        const SessionFolder folder{(where.empty() ? recordings / "Sessions" : where) / name};
        fs::create_directories(folder.url);
        SessionManifest manifest;
        manifest.createdAt = createdAt;
        manifest.status = status;
        manifest.title = std::move(title);
        // Fatal assertions need a function returning void, so a failed write is recorded here
        // without stopping the helper.
        EXPECT_TRUE(manifest.write(folder));
        writeFile(folder.screenURL(), "movie");
        return folder;
    }

    QTemporaryDir m_dir;
    fs::path base, recordings;
};

// Keeps the order of the input, so comparing against a list also checks the order in which the
// report names the sessions.
std::vector<std::string> names(const std::vector<SessionFolder>& folders) {
    std::vector<std::string> out;
    for (const SessionFolder& f : folders) out.push_back(f.url.filename().string());
    return out;
}

}  // namespace

TEST(SessionRetentionRulesTest, ExpiresFinishedSessionsOlderThanTheRetention) {
    struct Case {
        const char* name;
        int64_t days;
        sys_seconds createdAt;
        Status status;
        bool kept;   // in the keep set, spelled with a trailing "/"
        bool expires;
    };
    // The age limit is strict: at 7 days, a session aged 604,800 seconds stays and one aged
    // 604,801 goes. Recovered and still-recording sessions stay even after 52 weeks, and a
    // retention of zero or less turns expiry off.
    const Case cases[] = {
        {"exactly a week old", 7, kNow - kWeek, Status::finalised, false, false},
        {"a second more", 7, kNow - kWeek - std::chrono::seconds(1), Status::finalised, false, true},
        {"edited", 7, kNow - kWeek * 2, Status::edited, false, true},
        {"exported", 7, kNow - kWeek * 2, Status::exported, false, true},
        {"recovered a year ago", 7, kNow - kWeek * 52, Status::recovered, false, false},
        {"still recording", 7, kNow - kWeek * 52, Status::recording, false, false},
        {"open in an editor", 7, kNow - kWeek * 2, Status::finalised, true, false},
        {"no clean-up", 0, kNow - kWeek * 52, Status::finalised, false, false},
        {"negative days", -1, kNow - kWeek * 52, Status::finalised, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionManifest manifest;
        manifest.createdAt = c.createdAt;
        manifest.status = c.status;
        const SessionFolder folder{"/r/Norvale/Sessions/take"};
        // The same folder is spelled with "/./" and a trailing slash, so a plain string comparison
        // with the session's path would miss it and let an open session expire.
        const std::vector<SessionFolder> keep = c.kept ? std::vector<SessionFolder>{{"/r/Norvale/Sessions/./take/"}}
                                                       : std::vector<SessionFolder>{};
        const auto expired = SessionRetention::expiredSessions({{folder, manifest}}, c.days, kNow, keep);
        EXPECT_EQ(expired.size(), c.expires ? 1u : 0u);
    }
}

TEST(SessionRetentionRulesTest, DayChoicesIncludeTheCurrentSetting) {
    // A setting that is already a choice is not added twice, and a negative one adds nothing.
    // Others go in at their sorted place: 14 lands between 7 and 30, 365 after 90.
    const std::pair<int64_t, std::vector<int64_t>> cases[] = {
        {30, {0, 7, 30, 90}}, {-1, {0, 7, 30, 90}}, {14, {0, 7, 14, 30, 90}}, {365, {0, 7, 30, 90, 365}}};
    for (const auto& [setting, choices] : cases) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(SessionRetention::dayChoices(setting), choices);
    }
}

TEST_F(SessionRetentionTest, CleanUpByAgeSparesHeldFoldersAndLinks) {
    const SessionFolder old = addSession("old", kNow - kWeek * 2, Status::finalised);
    // One day old, well inside the seven-day retention used first.
    const SessionFolder fresh = addSession("fresh", kNow - kWeek / 7, Status::finalised);
    // Finished, old, and still held by another copy of the app: it stays.
    const SessionFolder held = addSession("held", kNow - kWeek * 2, Status::exported);
    // The lock lasts until the end of the test, so this session is also spared by the later
    // clean-ups.
    LockHolder otherCopy(held.url);
    ASSERT_TRUE(otherCopy.isHolding());
    // An old session elsewhere, linked into Sessions: never followed.
    const SessionFolder outside = addSession("outside", kNow - kWeek * 2, Status::finalised, std::nullopt, base / "elsewhere");
    fs::create_directory_symlink(outside.url, recordings / "Sessions" / "linked");

    platform::LogCapture log;
    const auto report = SessionRetention::deleteExpired(7, {}, kNow);
    EXPECT_EQ(names(report.deleted), std::vector<std::string>{"old"});
    EXPECT_TRUE(report.failures.empty());
    // A session skipped for its lock is not reported as kept by the age clean-up, unlike in a
    // deletion the user asked for.
    EXPECT_TRUE(report.kept.empty());
    EXPECT_FALSE(fs::exists(old.url));
    EXPECT_TRUE(fs::exists(fresh.screenURL()));
    EXPECT_TRUE(fs::exists(held.screenURL()));
    EXPECT_TRUE(fs::exists(outside.screenURL()));
    EXPECT_EQ(log.messages("app"), std::vector<std::string>{"Deleted 1 sessions older than 7 days"});

    // Nothing to delete, nothing logged; no recordings folder, nothing at all.
    log.clear();
    // With "old" gone, what remains is too recent, locked or a link, so a second run gives an
    // empty report.
    EXPECT_EQ(SessionRetention::deleteExpired(7, {}, kNow), SessionRetention::Report{});
    resetCurrentRecordingsFolderForTesting();
    // Ten weeks on and with a one-day limit, "fresh" would be 71 days old and due to go. It
    // survives because no recordings folder is set.
    EXPECT_EQ(SessionRetention::deleteExpired(1, {}, kNow + kWeek * 10), SessionRetention::Report{});
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(fs::exists(fresh.url));
}

TEST_F(SessionRetentionTest, AfterExportDeletesOnlyWhatIsSafeToLose) {
    struct Case {
        const char* name;
        // Runs after the session has been made, since some cases write inside its folder or link
        // to it.
        std::function<fs::path(const SessionFolder&, const fs::path& base)> exportTo;   // makes the export
        Status status;
        bool deletes;
        bool deleted;
    };
    const auto movie = [](const fs::path& p) {
        writeFile(p, "exported movie");
        return p;
    };
    // The first row is the one that deletes. The others each change one condition: the setting,
    // the export's size, its existence, its location or the session's status.
    const Case cases[] = {
        {"a good export", [&](const SessionFolder&, const fs::path& b) { return movie(b / "Talk.mp4"); }, Status::edited, true, true},
        {"setting off", [&](const SessionFolder&, const fs::path& b) { return movie(b / "Talk.mp4"); }, Status::edited, false, false},
        {"empty export", [](const SessionFolder&, const fs::path& b) { writeFile(b / "Talk.mp4", ""); return b / "Talk.mp4"; },
         Status::edited, true, false},
        {"missing export", [](const SessionFolder&, const fs::path& b) { return b / "Talk.mp4"; }, Status::edited, true, false},
        {"export inside the session", [&](const SessionFolder& f, const fs::path&) { return movie(f.url / "Talk.mp4"); },
         Status::edited, true, false},
        {"export inside the session through a link", [&](const SessionFolder& f, const fs::path& b) {
             // The export path reads as lying outside the session, yet the bytes land inside it.
             // Deleting the session would take the export along, so the check has to resolve
             // links.
             fs::create_directory_symlink(f.url, b / "link");
             return movie(b / "link" / "Talk.mp4");
         }, Status::edited, true, false},
        {"still recording", [&](const SessionFolder&, const fs::path& b) { return movie(b / "Talk.mp4"); }, Status::recording,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case keeps one row's "Talk.mp4" from satisfying the row that expects
        // the export to be missing.
        QTemporaryDir exports;
        const SessionFolder folder = addSession(c.name, kNow, c.status);
        const fs::path exported = c.exportTo(folder, exports.path().toStdString());
        auto result = SessionRetention::deleteAfterExport(folder, exported, c.deletes);
        // Declining to delete is a successful result holding false, not an error, so both outcomes
        // must pass this line.
        ASSERT_TRUE(result);
        EXPECT_EQ(result.value(), c.deleted);
        EXPECT_EQ(fs::exists(folder.url), !c.deleted);
    }
}

TEST_F(SessionRetentionTest, AfterExportKeepsWhatItMayNotTouch) {
    QTemporaryDir exports;
    const fs::path exported = fs::path(exports.path().toStdString()) / "Talk.mp4";
    writeFile(exported, "exported movie");

    platform::LogCapture log;
    const SessionFolder unreadable{recordings / "Sessions" / "unreadable"};
    // No manifest is written at all; that counts as unreadable, and the session stays although the
    // export is good.
    fs::create_directory(unreadable.url);
    EXPECT_FALSE(SessionRetention::deleteAfterExport(unreadable, exported, true).value());
    EXPECT_EQ(log.count("Kept session unreadable: its manifest is unreadable"), 1);

    // Not in the recordings folder in use, or held by a take: kept.
    const SessionFolder elsewhere = addSession("elsewhere", kNow, Status::edited, std::nullopt, base / "Other" / "Sessions");
    EXPECT_FALSE(SessionRetention::deleteAfterExport(elsewhere, exported, true).value());
    EXPECT_TRUE(fs::exists(elsewhere.url));
    const SessionFolder held = addSession("held", kNow, Status::edited);
    // An edited session with a good export would otherwise be deleted, so this registration alone
    // is what keeps it.
    ActiveRecordings::insert(held);
    EXPECT_FALSE(SessionRetention::deleteAfterExport(held, exported, true).value());
    // The registry is not part of the fixture, so the entry is taken out by hand before the test
    // ends.
    ActiveRecordings::remove(held);
    EXPECT_TRUE(fs::exists(held.url));
}

TEST_F(SessionRetentionTest, DeletingChosenRecordingsKeepsThoseInUse) {
    const SessionFolder done = addSession("done", kNow, Status::finalised);
    const SessionFolder recording = addSession("recording", kNow, Status::recording);
    const SessionFolder noManifest{recordings / "Sessions" / "no manifest"};
    fs::create_directory(noManifest.url);
    const SessionFolder open = addSession("open", kNow, Status::edited);
    const SessionFolder held = addSession("held", kNow, Status::edited);

    platform::LogCapture log;
    // Four sessions stay for different reasons: status, lack of a manifest, the keep list and the
    // caller's predicate. The keep entry has an extra slash, so paths must match despite their
    // spelling.
    const auto report = SessionRetention::deleteChosen({done, recording, noManifest, open, held}, {{open.url.string() + "/"}},
                                                       [&](const SessionFolder& f) { return f == held; });
    EXPECT_EQ(names(report.deleted), std::vector<std::string>{"done"});
    // Kept sessions appear in the order they were passed in.
    EXPECT_EQ(names(report.kept), (std::vector<std::string>{"recording", "no manifest", "open", "held"}));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_FALSE(fs::exists(done.url));
    EXPECT_EQ(log.countContaining("it’s in use"), 4);
    EXPECT_EQ(log.count("Kept session recording: it’s in use"), 1);
    EXPECT_EQ(log.count("Deleted session done"), 1);
}

TEST_F(SessionRetentionTest, DeletingChosenRecordingsNeverLeavesTheSessionsFolder) {
    // A link in Sessions to a session elsewhere, and a session of another recordings folder.
    const SessionFolder outside = addSession("outside", kNow, Status::finalised, std::string("My Talk"), base / "elsewhere");
    const SessionFolder linked{recordings / "Sessions" / "linked"};
    fs::create_directory_symlink(outside.url, linked.url);
    const SessionFolder foreign = addSession("foreign", kNow, Status::finalised, std::string(" Demo\n"), base / "Other" / "Sessions");

    // Nothing marks these two as in use, so they count as failures rather than as kept.
    const auto report = SessionRetention::deleteChosen({linked, foreign}, {}, [](const SessionFolder&) { return false; });
    EXPECT_TRUE(report.deleted.empty());
    ASSERT_EQ(report.failures.size(), 2u);
    // The failure names the recording by its title, and says why.
    EXPECT_EQ(report.failures[0], (SessionCleanupError{"My Talk", "Not a directory"}));
    // The stored title is " Demo\n"; surrounding white space is trimmed before it is shown.
    EXPECT_EQ(report.failures[1], (SessionCleanupError{"Demo", "It isn’t in the recordings folder in use."}));
    EXPECT_EQ(description(report.failures[1]), QString::fromUtf8("Couldn’t delete the recording “Demo”."));
    EXPECT_TRUE(fs::exists(outside.screenURL()));
    // The link stays in place too, not just the session it points to.
    EXPECT_TRUE(fs::is_symlink(linked.url));
    EXPECT_TRUE(fs::exists(foreign.screenURL()));
}
