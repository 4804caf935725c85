/*
 * Checks how session folders are named, created and listed under a recordings folder, and that odd
 * files inside it cannot stall start-up work. Creation turns an instant into a local-time name and
 * takes a counter when that name is in use; listing reads the manifests back and sorts by their
 * creation time. Failure cases compare directory contents before and after, since a failed call
 * must leave nothing behind. The last test runs listing, recovery, retention and library loading
 * in that order over one folder, and its later expectations depend on what the earlier passes
 * changed. Tests that expect exact folder names set the time zone first, because it is
 * process-wide state.
 */
#include "library/SessionsDirectory.h"

#include "library/ActiveRecordings.h"
#include "library/CrashRecovery.h"
#include "library/RecordingLibrary.h"
#include "library/SessionRetention.h"

#include "library/support/StorageTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using std::chrono::sys_seconds;

namespace {

// Sets TZ for the lifetime of the object.
class TimeZone {
public:
    // The old value is copied before `setenv`, which may invalidate the pointer that `getenv`
    // returned. `tzset` then makes the C library take up the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores on scope exit, so a failed assertion that leaves the test early cannot pass its
    // zone on to the next one.
    ~TimeZone() {
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, in which case the destructor removes the variable instead
    // of setting it.
    std::optional<std::string> m_old;
};

// Dereferences without a check, so callers must pass a well-formed instant.
sys_seconds utc(const char* iso) { return *platform::parseIso8601(iso); }

// Directory iteration has no defined order; a set makes two snapshots comparable. It does not
// descend into subfolders.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class SessionsDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        root = fs::path(m_dir.path().toStdString()) / "Norvale";
        // Sessions is deliberately not made here, so tests can tell whether the code under test
        // creates it.
        fs::create_directory(root);
    }
    fs::path sessions() const { return root / "Sessions"; }

    // A session folder with a manifest created at `createdAt`.
    fs::path addSession(const std::string& name, sys_seconds createdAt) {
        const fs::path folder = sessions() / name;
        // Also makes Sessions when it is the first session added. No movie file is written, which
        // leaves that name free for a test to use.
        fs::create_directories(folder);
        SessionManifest manifest;
        manifest.createdAt = createdAt;
        manifest.status = SessionManifest::Status::finalised;
        EXPECT_TRUE(manifest.write(SessionFolder{folder}));
        return folder;
    }

    QTemporaryDir m_dir;
    fs::path root;
};

}  // namespace

TEST_F(SessionsDirectoryTest, NamesFoldersByLocalTime) {
    struct Case {
        const char* name;
        const char* zone;
        const char* instant;
        const char* folderName;
    };
    // Berlin is one hour ahead of UTC on this date, so 22:59:59Z becomes 23-59-59. New York is
    // five behind, so 04:59:59Z on the 5th still belongs to the 4th. Hyphens stand in for the
    // colons of the time.
    const Case cases[] = {
        {"UTC", "UTC", "2026-03-04T21:05:03Z", "2026-03-04 21-05-03"},
        {"last second of a local day east of UTC", "Europe/Berlin", "2026-03-04T22:59:59Z", "2026-03-04 23-59-59"},
        {"last second of a local day west of UTC", "America/New_York", "2026-03-05T04:59:59Z", "2026-03-04 23-59-59"},
        {"early morning keeps two-digit hours", "UTC", "2026-01-02T03:04:05Z", "2026-01-02 03-04-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scoped to the loop body, so the former zone is back before the next row sets its own.
        TimeZone zone(c.zone);
        EXPECT_EQ(sessionFolderName(std::chrono::system_clock::time_point(utc(c.instant))), c.folderName);
    }
}

TEST_F(SessionsDirectoryTest, TakesTheNextCounterWhenTheNameIsTaken) {
    TimeZone zone("Europe/Berlin");
    // 21:05:03 in Berlin, which is the time the expected names carry.
    const auto at = std::chrono::system_clock::time_point(utc("2026-03-04T20:05:03Z"));
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto folder = createSessionFolder(at, root);
        ASSERT_TRUE(folder) << platform::logDescription(folder.error());
        EXPECT_TRUE(fs::is_directory(folder->url));
        // Creation stops at the bare folder: no manifest is in it yet, so a listing would pass it
        // over until one is written.
        EXPECT_TRUE(fs::is_empty(folder->url));
        names.push_back(folder->url.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"2026-03-04 21-05-03", "2026-03-04 21-05-03 2", "2026-03-04 21-05-03 3"}));

    // In the hour repeated when the clocks go back, 02:30 comes twice: the second take counts on.
    auto first = createSessionFolder(std::chrono::system_clock::time_point(utc("2026-10-25T00:30:00Z")), root);
    // Summer time ends at 01:00Z that day. 00:30Z is 02:30 at two hours ahead, and 01:30Z is 02:30
    // again at one hour ahead, so two different instants ask for the same name.
    auto second = createSessionFolder(std::chrono::system_clock::time_point(utc("2026-10-25T01:30:00Z")), root);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->url.filename(), "2026-10-25 02-30-00");
    EXPECT_EQ(second->url.filename(), "2026-10-25 02-30-00 2");
}

TEST_F(SessionsDirectoryTest, AllNamesTakenFailsWithoutMakingAnything) {
    TimeZone zone("UTC");
    const auto at = std::chrono::system_clock::time_point(utc("2026-03-04T21:05:03Z"));
    fs::create_directory(sessions());
    const std::string base = "2026-03-04 21-05-03";
    // Uses up the plain name and the counters 2 to 99, which is as far as creation goes before it
    // gives up.
    for (int n = 1; n <= 99; ++n) {
        const fs::path name = sessions() / (n == 1 ? base : base + " " + std::to_string(n));
        if (n == 7) writeFile(name, "a plain file takes the name too");
        else if (n == 8) fs::create_symlink(sessions() / "nowhere", name);   // so does a dangling link
        else fs::create_directory(name);
    }
    const auto before = entries(sessions());

    auto folder = createSessionFolder(at, root);
    ASSERT_FALSE(folder);
    // The caller gets the system's own code for a name already in use.
    EXPECT_EQ(folder.error().code, EEXIST);
    EXPECT_EQ(entries(sessions()), before);
    // The dangling link must not be followed to create its target.
    EXPECT_FALSE(fs::exists(sessions() / "nowhere"));
}

TEST_F(SessionsDirectoryTest, MakesOnlySessionsAndReportsOtherFailures) {
    // The real clock is fine here, as no folder name is compared.
    const auto now = std::chrono::system_clock::now();
    // The first take makes "Sessions".
    ASSERT_TRUE(createSessionFolder(now, root));
    EXPECT_TRUE(fs::is_directory(sessions()));

    struct Case {
        const char* name;
        // Builds the faulty layout inside an empty directory and returns the path to use as
        // recordings folder.
        std::function<fs::path(const fs::path&)> recordingsFolder;   // given the test's folder
        int error;
    };
    // A missing recordings folder gives ENOENT; a plain file where a directory is needed gives
    // ENOTDIR, whether it is the recordings folder or Sessions.
    const Case cases[] = {
        // An unmounted disk: its mount point is not rebuilt on the system disk.
        {"recordings folder missing", [](const fs::path& d) { return d / "Volume" / "Norvale"; }, ENOENT},
        {"recordings folder is a file", [](const fs::path& d) { writeFile(d / "file", "x"); return d / "file"; }, ENOTDIR},
        {"Sessions is a file", [](const fs::path& d) {
             fs::create_directory(d / "R");
             writeFile(d / "R" / "Sessions", "x");
             return d / "R";
         }, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path base = dir.path().toStdString();
        const fs::path folder = c.recordingsFolder(base);
        // Taken after the layout is built, so the later comparison shows what creation did. In the
        // first row, a "Volume" entry appearing would mean the missing parent had been made.
        const auto before = entries(base);
        auto created = createSessionFolder(now, folder);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().code, c.error);
        // Looking up the Sessions folder by itself fails with the same code, and it must leave the
        // directory unchanged too.
        EXPECT_EQ(sessionsDirectory(folder).error().code, c.error);
        EXPECT_EQ(entries(base), before);
    }
}

TEST_F(SessionsDirectoryTest, ListsReadableSessionsNewestFirst) {
    const sys_seconds ten = utc("2026-03-04T10:00:00Z");
    const sys_seconds eleven = utc("2026-03-04T11:00:00Z");
    addSession("2026-03-04 21-05-03", ten);
    // Has the same creation time as the one before, which forces the tie to be settled by name.
    addSession("2026-03-04 21-05-03 2", ten);
    addSession("any name at all", eleven);
    // Left out:
    addSession(".hidden", eleven);
    fs::create_directory(sessions() / "no manifest");
    const fs::path damaged = sessions() / "damaged manifest";
    fs::create_directory(damaged);
    // Cut off in the middle of an object, so it does not parse.
    writeFile(damaged / "session.json", "{\"createdAt\": 3");
    writeFile(sessions() / "plain file", "x");
    // A link to a real session elsewhere: session folders are only ever made by mkdir.
    QTemporaryDir elsewhere;
    const fs::path outside = fs::path(elsewhere.path().toStdString()) / "outside";
    fs::create_directory(outside);
    SessionManifest manifest;
    manifest.createdAt = eleven;
    // The manifest is valid, so the link is the reason this session is left out.
    ASSERT_TRUE(manifest.write(SessionFolder{outside}));
    fs::create_directory_symlink(outside, sessions() / "linked session");

    const auto listed = loadSessions(root);
    std::vector<std::string> names;
    for (const StoredSession& s : listed) names.push_back(s.folder.url.filename().string());
    // The newest creation time comes first whatever the folder is called. For equal times the
    // names run in descending order, which puts the counter 2, the later take, ahead of the plain
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"any name at all", "2026-03-04 21-05-03 2", "2026-03-04 21-05-03"}));
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].manifest.createdAt, eleven);
    EXPECT_EQ(listed[0].folder.url, sessions() / "any name at all");
}

// Listing is read-only: a missing Sessions folder, or a missing recordings folder, yields an empty
// list and is not created.
TEST_F(SessionsDirectoryTest, NoSessionsListsNothingAndMakesNothing) {
    EXPECT_TRUE(loadSessions(root).empty());
    EXPECT_FALSE(fs::exists(sessions()));
    EXPECT_TRUE(loadSessions(root / "missing").empty());
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// Files that are not what their names say: a FIFO named "session.json" (opening it to read
// would wait for a writer forever), a "session.json" far larger than any manifest, and a take
// whose folder another process keeps locked. Launch recovery, retention and the library's
// loading each finish, leave those folders out, and still see the ordinary ones.
TEST_F(SessionsDirectoryTest, FilesThatAreNoManifestsNeverHoldUpTheLaunch) {
    // Retention later runs as of 1 June with a one-day limit. This session is far past it, while
    // "recent" is 14 hours old and stays.
    const fs::path ordinary = addSession("ordinary", utc("2026-03-04T10:00:00Z"));
    const fs::path recent = addSession("recent", utc("2026-05-31T10:00:00Z"));
    // A take whose movie is a FIFO: recovery never waits on it and, since the app never makes a
    // FIFO, leaves it for the user to judge, keeping the take as recovered.
    const fs::path fifoMovie = addSession("fifo movie", utc("2026-05-30T10:00:00Z"));
    {
        auto manifest = SessionManifest::read(SessionFolder{fifoMovie});
        // `addSession` writes a finished session; setting it back to recording makes it look like
        // a take that was interrupted.
        manifest->status = SessionManifest::Status::recording;
        ASSERT_TRUE(manifest->write(SessionFolder{fifoMovie}));
        ASSERT_EQ(::mkfifo(SessionFolder{fifoMovie}.screenURL().c_str(), 0644), 0);
    }
    fs::create_directories(sessions() / "fifo");
    ASSERT_EQ(::mkfifo((sessions() / "fifo" / "session.json").c_str(), 0644), 0);
    fs::create_directories(sessions() / "huge");
    writeFile(sessions() / "huge" / "session.json", "{");
    // Grows the file to 100 MiB without writing that much data from the test.
    fs::resize_file(sessions() / "huge" / "session.json", 100u << 20);
    const fs::path locked = addSession("locked", utc("2026-03-04T11:00:00Z"));
    {
        auto manifest = SessionManifest::read(SessionFolder{locked});
        manifest->status = SessionManifest::Status::recording;
        ASSERT_TRUE(manifest->write(SessionFolder{locked}));
    }
    LockHolder holder(locked);
    ASSERT_TRUE(holder.isHolding());

    // Each pass runs on a thread of its own; one that hangs is reported rather than waited for.
    const auto finishes = [](const char* what, auto work) {
        // Shared ownership keeps the promise alive for the detached thread even if this function
        // has given up waiting and returned.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([done, work] {
            work();
            // Set after the work is done, so once the future is ready the caller can read the
            // results without a lock.
            done->set_value();
        }).detach();
        const bool ended = finished.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        EXPECT_TRUE(ended) << what << " never finished";
        // Returned so that the caller can assert on it and stop the test; the expectation above
        // does not stop it.
        return ended;
    };
    // The placeholder must be gone afterwards, which proves that recovery really assigned its
    // result.
    std::vector<SessionFolder> recovered{SessionFolder{"sentinel"}};
    SessionRetention::Report report;
    std::vector<RecordingSummary> summaries;
    std::vector<StoredSession> listed;
    const fs::path folder = root;
    ASSERT_TRUE(finishes("listing", [&] { listed = loadSessions(folder); }));
    // Runs before retention and the library: it turns the FIFO take from recording into recovered,
    // and both treat those states differently.
    ASSERT_TRUE(finishes("recovery", [&] { recovered = CrashRecovery::recoverInterruptedSessions(folder); }));
    // The folder is passed explicitly, since this fixture sets no current recordings folder. The
    // FIFO take is 38 hours old by then, but recovered sessions do not expire.
    ASSERT_TRUE(finishes("retention", [&] { report = SessionRetention::deleteExpired(1, {}, utc("2026-06-01T00:00:00Z"), folder); }));
    ASSERT_TRUE(finishes("the library", [&] { summaries = RecordingLibrary::loadSummaries(folder, [](const SessionFolder& f) { return ActiveRecordings::contains(f); }); }));

    std::vector<fs::path> listedFolders;
    for (const StoredSession& s : listed) listedFolders.push_back(s.folder.url);
    // Newest first, from 31 May down to 4 March at 10:00. Listing came before the other passes, so
    // it still shows the two unfinished takes and the session that retention then deletes.
    EXPECT_EQ(listedFolders, (std::vector<fs::path>{recent, fifoMovie, locked, ordinary}));
    EXPECT_EQ(recovered, std::vector<SessionFolder>{SessionFolder{fifoMovie}});   // the locked take is another copy's
    EXPECT_TRUE(fs::is_fifo(SessionFolder{fifoMovie}.screenURL()));
    // The held lock makes recovery pass this take by, so its manifest is unchanged.
    EXPECT_EQ(SessionManifest::read(SessionFolder{locked})->status, SessionManifest::Status::recording);
    // Retention deleted the expired ordinary session and nothing it could not read.
    ASSERT_EQ(report.deleted.size(), 1u);
    EXPECT_EQ(report.deleted[0].url, ordinary);
    EXPECT_TRUE(fs::exists(sessions() / "fifo" / "session.json"));
    EXPECT_TRUE(fs::exists(sessions() / "huge" / "session.json"));
    // The deleted session, the still-recording one and the two folders without a readable manifest
    // are absent, leaving two.
    ASSERT_EQ(summaries.size(), 2u);   // a take still recording is not listed
    EXPECT_EQ(summaries[0].folder.url, recent);
    EXPECT_EQ(summaries[1].folder.url, fifoMovie);
    // A FIFO under the movie's name does not count as a recording's movie, so the summary reports
    // it as missing.
    EXPECT_EQ(summaries[1].status, RecordingSummary::Status::missingScreen);
}
