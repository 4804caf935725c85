/*
 * Runs a recording library over a temporary root whose Sessions folder the tests fill with
 * manifests, and checks the list's order, its change signals, renames, removals and preloaded
 * thumbnails. The folder test handed to the library at construction has two jobs: it answers from
 * a set of held names shared with the fixture, and it can block one load midway so that another
 * reload or a rename runs against it. Folders and held names go in before the reload that should
 * see them, and the assertions then read the list the library holds.
 */
#include "library/RecordingLibrary.h"

#include "platform/core/Json.h"
#include "recording/support/RecordingFakes.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace norvale;
namespace fs = std::filesystem;
using Status = SessionManifest::Status;
using norvale::testing::await;
using norvale::testing::awaitVoid;
using norvale::testing::launch;
using norvale::testing::pumpUntil;

namespace {

// Counts a signal's emissions.
struct SignalCount {
    template <class Signal>
    SignalCount(RecordingLibrary* library, Signal signal) {
        // The lambda keeps its own reference to the counter, so an emission after this object is
        // gone still writes to a live int. With the library as context, the connection ends when
        // the library does.
        QObject::connect(library, signal, library, [n = value] { ++*n; });
    }
    int count() const { return *value; }
    std::shared_ptr<int> value = std::make_shared<int>(0);
};

// Dereferences the parse result unchecked, so the text must be a valid ISO 8601 instant.
std::chrono::sys_seconds at(const char* iso) { return *platform::parseIso8601(iso); }

// Holds the first call of the folder test that comes after hold() until release(): a load
// that reaches it stays in the middle of its work.
class LoadHold {
public:
    // Arm it before starting the load that should stop. An object serves for one hold: release()
    // is not undone, so a call caught by a later hold() would pass straight through.
    void hold() { m_armed = true; }
    bool isHolding() const { return m_holding; }
    // The flag changes under the mutex, so a load between checking it and falling asleep cannot
    // miss the wake-up.
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    // The returned function points back to this object, which must therefore outlive the library's
    // use of it. The set is shared, so names added later count from the next call on; it has no
    // lock, so they are added while no reload is running.
    RecordingLibrary::HeldTest test(std::shared_ptr<std::set<std::string>> held) {
        return [this, held](const SessionFolder& folder) {
            // The exchange disarms and tests in one step, so a single call blocks even if several
            // arrive together. Calls after it go through, which lets a second reload finish while
            // the first is stuck.
            if (m_armed.exchange(false)) {
                std::unique_lock lock(m_mutex);
                m_holding = true;
                // The condition covers spurious wake-ups, and also a release() that came before
                // the wait began.
                m_wake.wait(lock, [this] { return m_released; });
                m_holding = false;
            }
            return held->count(folder.url.filename().string()) > 0;
        };
    }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_holding{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;   // guarded by m_mutex
};

// Member order matters here: the library is destroyed first, before the held names, the hold and
// the thumbnails it was given, and the temporary directory goes last.
class RecordingLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(m_dir.path().toStdString());
        fs::create_directories(root / "Sessions");
        library = std::make_unique<RecordingLibrary>(thumbnails, root, hold.test(held));
    }
    // Releasing first frees a load left blocked when an assertion ended the test early.
    void TearDown() override {
        hold.release();
        // The thumbnail work the library started ends before the folders go.
        pumpUntil([this] { return thumbnails.gate().running() == 0 && thumbnails.gate().waiting() == 0; });
    }

    // Writes only a manifest, with no screen movie or thumbnail, so a test that needs a picture
    // must supply the movie itself. The write is checked with EXPECT because a fatal gtest
    // assertion cannot be used in a function that returns a value.
    SessionFolder add(const std::string& name, const char* createdAt, Status status = Status::finalised,
                      std::optional<std::string> title = std::nullopt) {
        const SessionFolder folder{root / "Sessions" / name};
        fs::create_directories(folder.url);
        SessionManifest m;
        m.createdAt = at(createdAt);
        m.status = status;
        m.title = std::move(title);
        m.duration = 4;
        EXPECT_TRUE(m.write(folder));
        return folder;
    }

    // Names in the library's own order, so one comparison checks both which folders are listed and
    // how they are sorted.
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& r : library->recordings()) names.push_back(r.folder.url.filename().string());
        return names;
    }

    QTemporaryDir m_dir;
    fs::path root;
    RecordingThumbnails thumbnails;
    LoadHold hold;
    std::shared_ptr<std::set<std::string>> held = std::make_shared<std::set<std::string>>();
    std::unique_ptr<RecordingLibrary> library;
};

}  // namespace

TEST_F(RecordingLibraryTest, ListsFinishedSessionsNewestFirstAndPublishesOnlyChanges) {
    add("old", "2026-03-01T10:00:00Z");
    add("edited", "2026-03-03T10:00:00Z", Status::edited);
    add("recording", "2026-03-04T10:00:00Z", Status::recording);
    add("held", "2026-03-04T11:00:00Z");
    add("same", "2026-03-02T10:00:00Z");
    add("same 2", "2026-03-02T10:00:00Z");
    add("recovered", "2026-03-01T09:00:00Z", Status::recovered);   // neither thumbnail nor screen
    held->insert("held");
    SignalCount listChanges(library.get(), &RecordingLibrary::recordingsChanged);
    SignalCount loadedChanges(library.get(), &RecordingLibrary::isLoadedChanged);

    awaitVoid(library->reload());
    // The take in progress and the held folder are left out. "same" and "same 2" have equal times,
    // and the greater name comes first.
    EXPECT_EQ(listed(), (std::vector<std::string>{"edited", "same 2", "same", "old", "recovered"}));
    EXPECT_TRUE(library->isLoaded());
    EXPECT_EQ(library->recordings().back().status, RecordingSummary::Status::missingScreen);
    EXPECT_EQ(listChanges.count(), 1);
    EXPECT_EQ(loadedChanges.count(), 1);

    awaitVoid(library->reload());
    EXPECT_EQ(listChanges.count(), 1);   // the same list again: no news
    EXPECT_EQ(loadedChanges.count(), 1);

    // A trailing slash still finds the listed folder, while a folder left out of the list gives
    // nothing.
    ASSERT_TRUE(library->recording(SessionFolder{root / "Sessions" / "old/"}));
    EXPECT_FALSE(library->recording(SessionFolder{root / "Sessions" / "held"}));
}

TEST_F(RecordingLibraryTest, NoRecordingsFolderGivesAnEmptyLoadedList) {
    // The root itself does not exist. That counts as loaded with no recordings, not as still
    // loading.
    RecordingLibrary none(thumbnails, root / "missing");
    awaitVoid(none.reload());
    EXPECT_TRUE(none.isLoaded());
    EXPECT_TRUE(none.recordings().empty());
}

TEST_F(RecordingLibraryTest, OfTwoOverlappingReloadsOnlyTheLaterPublishes) {
    add("first", "2026-03-01T10:00:00Z");
    hold.hold();
    // Launched, not awaited: this load cannot finish before release(), so awaiting it here would
    // hang the test.
    auto earlier = launch(library->reload());
    ASSERT_TRUE(pumpUntil([&] { return hold.isHolding(); }));   // loaded "first", not yet done
    add("second", "2026-03-02T10:00:00Z");
    awaitVoid(library->reload());
    EXPECT_EQ(listed(), (std::vector<std::string>{"second", "first"}));

    // Connected after the later reload has published, so anything counted from here on comes from
    // the earlier one.
    SignalCount listChanges(library.get(), &RecordingLibrary::recordingsChanged);
    hold.release();
    ASSERT_TRUE(pumpUntil([&] { return earlier.isDone(); }));
    EXPECT_EQ(listed(), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(listChanges.count(), 0);
}

TEST_F(RecordingLibraryTest, AChangeDuringAReloadMakesItLoadAgain) {
    const SessionFolder folder = add("take", "2026-03-01T10:00:00Z");
    awaitVoid(library->reload());
    hold.hold();
    auto reload = launch(library->reload());
    ASSERT_TRUE(pumpUntil([&] { return hold.isHolding(); }));   // read the old title already

    const auto renamed = await(library->rename(folder, "Quarterly review"));
    ASSERT_TRUE(renamed);
    // Two layers: the outer result says the rename was not refused, the inner value that a new
    // title was written.
    ASSERT_TRUE(*renamed);
    EXPECT_EQ(library->recordings().front().title, "Quarterly review");

    hold.release();
    ASSERT_TRUE(pumpUntil([&] { return reload.isDone(); }));
    ASSERT_EQ(library->recordings().size(), 1u);
    // The held load had read the untitled manifest. Publishing that reading would bring the
    // default title back.
    EXPECT_EQ(library->recordings().front().title, "Quarterly review");
}

TEST_F(RecordingLibraryTest, ReloadingOneFolder) {
    const SessionFolder listedFolder = add("listed", "2026-03-02T10:00:00Z");
    const SessionFolder other = add("other", "2026-03-04T10:00:00Z");
    awaitVoid(library->reload());

    // A session that appears later takes its place in the order.
    const SessionFolder newer = add("newer", "2026-03-03T10:00:00Z");
    // Dated March 3, it has to land between "other" of March 4 and "listed" of March 2.
    awaitVoid(library->reload(newer));
    EXPECT_EQ(listed(), (std::vector<std::string>{"other", "newer", "listed"}));

    // One that can no longer be listed leaves, and its picture leaves the cache.
    fs::remove(listedFolder.manifestURL());
    awaitVoid(library->reload(listedFolder));
    EXPECT_EQ(listed(), (std::vector<std::string>{"other", "newer"}));

    held->insert("other");
    awaitVoid(library->reload(other));
    EXPECT_EQ(listed(), (std::vector<std::string>{"newer"}));
}

TEST_F(RecordingLibraryTest, RenamesWriteOnlyRealChangesAndNeverATakeInProgress) {
    const SessionFolder titled = add("titled", "2026-03-02T10:00:00Z", Status::finalised, "Demo");
    const SessionFolder plain = add("plain", "2026-03-03T10:00:00Z");
    const SessionFolder recording = add("recording", "2026-03-04T10:00:00Z", Status::recording);
    const SessionFolder heldFolder = add("held", "2026-03-05T10:00:00Z");
    held->insert("held");
    awaitVoid(library->reload());
    // Taken from the library because the default title contains a date text, which the test does
    // not spell out.
    const QString plainDefault = library->recording(plain)->title;

    struct Case {
        const char* name;
        SessionFolder folder;
        QString typed;
        bool writes;
        std::optional<std::string> storedTitle;   // afterwards
        bool refused;
    };
    // The cases run in order on shared folders, and later ones build on earlier ones: "plain" must
    // still be untitled when its default title is typed, and only then becomes "Talk".
    const Case cases[] = {
        {"the same custom title", titled, " Demo\n", false, "Demo", false},
        {"the default title of an untitled recording", plain, plainDefault, false, std::nullopt, false},
        {"a take still recording", recording, "New", false, std::nullopt, true},
        {"a folder a take holds", heldFolder, "New", false, std::nullopt, true},
        {"a new title", plain, "Talk", true, "Talk", false},
        {"blanks remove the title", titled, "  ", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = platform::readWholeFile(c.folder.manifestURL()).value();
        const auto result = await(library->rename(c.folder, c.typed));
        ASSERT_EQ(result.hasValue(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(result.error(), RecordingRenameError::beingRecorded());
        } else {
            // An accepted rename that changes nothing succeeds with an empty value, so it differs
            // from both a refusal and a write.
            EXPECT_EQ(result->has_value(), c.writes);
        }
        if (!c.writes) {
            // Comparing the whole file also catches a rewrite that keeps the title but alters
            // something else.
            EXPECT_EQ(platform::readWholeFile(c.folder.manifestURL()).value(), before);
        }
        EXPECT_EQ(SessionManifest::read(c.folder)->title, c.storedTitle);
    }
    EXPECT_FALSE(library->recording(titled)->customTitle);
    EXPECT_TRUE(library->recording(titled)->title.startsWith("Recording "));
    EXPECT_EQ(library->recording(plain)->customTitle, QString("Talk"));
    EXPECT_FALSE(library->recording(recording));
}

TEST_F(RecordingLibraryTest, RemovingFoldersNotListedChangesNothing) {
    const SessionFolder a = add("a", "2026-03-02T10:00:00Z");
    add("b", "2026-03-03T10:00:00Z");
    awaitVoid(library->reload());
    SignalCount listChanges(library.get(), &RecordingLibrary::recordingsChanged);
    library->remove({SessionFolder{root / "Sessions" / "elsewhere"}});
    EXPECT_EQ(listChanges.count(), 0);
    // One listed and one unlisted folder in the same call: the listed one goes, with a single
    // signal.
    library->remove({a, SessionFolder{root / "Sessions" / "elsewhere"}});
    EXPECT_EQ(listChanges.count(), 1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"b"}));
}

TEST_F(RecordingLibraryTest, PreloadsTheThumbnailsOfTheFirstTen) {
    const fs::path movie = root / "movie.mov";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=10", "-t", "1", "-c:v",
                            "libx264", "-preset", "ultrafast", QString::fromStdString(movie.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0);
    std::vector<SessionFolder> folders;
    for (int i = 0; i < 11; ++i) {
        // Days 10 to 20 keep two digits, so the timestamps stay valid. folders[0] is the oldest
        // and comes last in the newest-first list.
        const std::string day = std::to_string(10 + i);
        folders.push_back(add("take " + day, ("2026-03-" + day + "T10:00:00Z").c_str()));
        fs::copy_file(movie, folders.back().screenURL());
    }
    awaitVoid(library->reload());
    const auto thumbnailCount = [&] {
        return std::count_if(folders.begin(), folders.end(), [](const SessionFolder& f) { return fs::exists(f.thumbnailURL()); });
    };
    // Thumbnails may still be in the making when reload() returns, so the test pumps until ten
    // files exist, no work runs and folders[1], tenth in the list, is cached.
    ASSERT_TRUE(pumpUntil([&] {
        return thumbnailCount() == 10 && thumbnails.gate().running() == 0 && thumbnails.cachedImage(folders[1]).has_value();
    }));
    EXPECT_FALSE(fs::exists(folders[0].thumbnailURL()));   // the oldest, eleventh in the list
    EXPECT_FALSE(thumbnails.cachedImage(folders[0]));
    for (size_t i = 1; i < folders.size(); ++i) EXPECT_TRUE(thumbnails.cachedImage(folders[i])) << i;

    // A folder taken out of the list loses its cached picture, not its file.
    library->remove({folders[5]});
    EXPECT_FALSE(thumbnails.cachedImage(folders[5]));
    EXPECT_TRUE(fs::exists(folders[5].thumbnailURL()));
}
