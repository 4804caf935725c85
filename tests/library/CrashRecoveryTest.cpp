/*
 * Runs crash recovery over take folders built by hand and checks what it returns, what it leaves
 * on disk and what it logs. Movies are generated once with ffmpeg, then copied into a take, cut
 * short or replaced by junk, with a manifest written beside them. Takes are built by one fixture
 * method that reads the fixture's current recordings path, so the table tests point that path at a
 * fresh directory before adding one. Folder locks decide part of the outcome: takes held elsewhere
 * must be left alone, and one test runs in a child process whose lock calls are made to fail.
 */
#include "library/CrashRecovery.h"

#include "library/ActiveRecordings.h"
#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"
#include "platform/media/Asset.h"
#include "support/FifoRelease.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Status = SessionManifest::Status;

namespace {

// Movies made once for the whole program with ffmpeg: fragmented ones, as a take leaves them,
// and a complete one.
struct Movies {
    fs::path fragmentedScreen;   // 3 s of video in fragments
    fs::path fragmentedAudio;    // 2 s of sound in fragments
    fs::path completeScreen;     // 2 s of video, a plain movie
    fs::path lateScreen;         // 3 s of video whose first frame shows 0.5 s into the movie
};

// Waits up to 120 s. A program that can't be started, a timeout, a crash and a non-zero exit code
// all give false, so true means ffmpeg itself reported success. The -y keeps it from stopping to
// ask about an existing output file.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The first call encodes the four movies and later calls return the same paths. `dir` has to come
// before `made`, whose initialiser builds its paths in it, and as a static it keeps the files
// until the program ends. The checks inside run in whichever test calls first, so a failed
// encoding is reported there and not again.
const Movies& movies() {
    static QTemporaryDir dir;
    static const Movies made = [] {
        const fs::path base = dir.path().toStdString();
        Movies m{base / "screen-fragments.mov", base / "audio-fragments.mov", base / "screen-complete.mov",
                 base / "screen-late.mov"};
        // empty_moov puts a header without samples at the front, and the samples follow in
        // fragments. A fragment ends at the next video keyframe or after 1,000,000 µs (1 s),
        // whichever comes first.
        const QStringList fragments = {"-movflags", "frag_keyframe+empty_moov", "-frag_duration", "1000000"};
        // -g 15 allows at most 15 frames between keyframes, 0.5 s at 30 frames a second, so the 3
        // s screen is cut into about six fragments. The torn-fragment case counts on this: losing
        // the last one costs about half a second, not the whole movie.
        EXPECT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-t", "3", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-g", "15"} + fragments + QStringList{QString::fromStdString(m.fragmentedScreen.string())}));
        EXPECT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:a", "aac"} +
                           fragments + QStringList{QString::fromStdString(m.fragmentedAudio.string())}));
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-t", "2", "-c:v", "libx264", "-preset",
                            "ultrafast", QString::fromStdString(m.completeScreen.string())}));
        // The offset moves 3 s of video to 0.5–3.5 s. The table below asks for 3.49 to 3.51 s:
        // leaving the offset out would give 3.0, and counting it twice 4.0.
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-t", "3", "-c:v", "libx264", "-preset",
                            "ultrafast", "-output_ts_offset", "0.5", QString::fromStdString(m.lateScreen.string())}));
        return m;
    }();
    return made;
}

// Describes a take for addTake() to put on disk. The with… methods change the object and return
// it, so a case fits in one expression. Adding camera bytes or audio also sets the matching
// manifest flag; withSoundFlags() sets the flag alone, for a take that expected sound but has no
// file of it.
struct Take {
    std::optional<fs::path> screen, camera, audio;   // copied in as the take's movies
    std::string screenBytes;                         // written instead, when not empty
    std::string cameraBytes;
    bool hasCamera = false;
    bool hasSound = false;
    std::optional<std::string> stopReason;

    Take& withScreen(fs::path p) { screen = std::move(p); return *this; }
    Take& withScreenBytes(std::string b) { screenBytes = std::move(b); return *this; }
    Take& withCameraBytes(std::string b) { cameraBytes = std::move(b); hasCamera = true; return *this; }
    Take& withAudio(fs::path p) { audio = std::move(p); hasSound = true; return *this; }
    Take& withSoundFlags() { hasSound = true; return *this; }
    Take& withStopReason(std::string r) { stopReason = std::move(r); return *this; }
};

class CrashRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        recordings = fs::path(m_dir.path().toStdString()) / "Norvale";
        fs::create_directories(recordings / "Sessions");
        // Makes the movies before the test body runs, and ends the test here if the plain screen
        // movie could not be made.
        ASSERT_TRUE(fs::exists(movies().completeScreen));
    }

    // Builds the take under whatever `recordings` holds at the time of the call, so a table test
    // has to set that member first. create_directories() also makes a missing Sessions folder,
    // which those tests rely on. Empty byte strings mean that no file is written; a test that
    // wants a movie of zero bytes writes it itself. Takes that name no time share one creation
    // time, so a test of the order must pass its own.
    SessionFolder addTake(const std::string& name, const Take& take, Status status = Status::recording,
                          std::chrono::sys_seconds createdAt = *platform::parseIso8601("2026-03-04T10:00:00Z")) {
        const SessionFolder folder{recordings / "Sessions" / name};
        fs::create_directories(folder.url);
        if (take.screen) fs::copy_file(*take.screen, folder.screenURL());
        if (!take.screenBytes.empty()) writeFile(folder.screenURL(), take.screenBytes);
        if (take.camera) fs::copy_file(*take.camera, folder.cameraURL());
        if (!take.cameraBytes.empty()) writeFile(folder.cameraURL(), take.cameraBytes);
        if (take.audio) fs::copy_file(*take.audio, folder.audioURL());
        SessionManifest manifest;
        manifest.createdAt = createdAt;
        manifest.status = status;
        manifest.hasCamera = take.hasCamera;
        // One flag drives both kinds of sound because a take here has a single audio file; the
        // recovery table likewise expects both to end up with the same value.
        manifest.hasMicrophone = manifest.hasSystemAudio = take.hasSound;
        manifest.stopReason = take.stopReason;
        EXPECT_TRUE(manifest.write(folder));
        return folder;
    }

    QTemporaryDir m_dir;
    fs::path recordings;
};

// The fragmented screen movie cut off in the middle of its last fragment, as a kill during a
// fragment's write leaves it.
std::string tornScreen() {
    const std::string whole = readFile(movies().fragmentedScreen);
    // "moof" is the type code in the header of a fragment. Half of what lies between the last one
    // and the end of the file is kept: in a file of 1,000 bytes with its last "moof" at 800, the
    // first 900 stay. The fragments before it are whole.
    const size_t lastFragment = whole.rfind("moof");
    EXPECT_NE(lastFragment, std::string::npos);
    return whole.substr(0, lastFragment + (whole.size() - lastFragment) / 2);
}

// False for a movie still in fragments and also for a file that can't be opened, so a false result
// alone doesn't tell which of the two it is.
bool isPlainMovie(const fs::path& path) {
    auto asset = platform::Asset::open(path.string());
    return asset && !(*asset)->containsFragments();
}

}  // namespace

TEST_F(CrashRecoveryTest, RecoversWhatEachInterruptedTakeHolds) {
    // Not a movie, but not empty either. That difference decides the outcome: a take with
    // unreadable bytes is kept, one with nothing in it is removed.
    const std::string garbage(4096, 'x');
    const std::string torn = tornScreen();
    struct Case {
        const char* name;
        Take take;
        bool kept;                 // the folder stays (as recovered)
        // The recovered duration must lie within these, ends included. For a kept take, 0 and 0
        // ask for exactly 0, as when an unreadable screen is all there is.
        double minSeconds, maxSeconds;
        // What the recovered manifest should say, not what the take was given: the case with an
        // unreadable camera starts with the camera flag set and expects it cleared.
        bool hasCamera, hasSound;
        std::string stopReason;
        std::string logLine;       // "" for none besides "Recovered …"
    };
    // The torn movie's upper bound of 2.99 s rules out the full 3 s; without its last fragment
    // about 2.5 s remain. With an unreadable screen the length has to come from the sound, hence
    // about 2 s there. A stop reason already in the manifest is kept ("userStopped"), and a take
    // without one gets "interrupted".
    const Case cases[] = {
        {"nothing recorded", Take(), false, 0, 0, false, false, "", "nothing recorded; removing it"},
        {"sound expected but never written", Take().withSoundFlags(), false, 0, 0, false, false, "", ""},
        {"fragmented screen", Take().withScreen(movies().fragmentedScreen), true, 2.9, 3.1, false, false, "interrupted", ""},
        {"torn last fragment", Take().withScreenBytes(torn), true, 1.9, 2.99, false, false, "interrupted", ""},
        // Ends 3.5 s into the movie: its start is counted once.
        {"complete screen starting late", Take().withScreen(movies().lateScreen), true, 3.49, 3.51, false, false, "interrupted", ""},
        {"complete screen", Take().withScreen(movies().completeScreen).withStopReason("userStopped"), true, 1.9, 2.1, false, false,
         "userStopped", ""},
        {"unreadable screen, good sound", Take().withScreenBytes(garbage).withAudio(movies().fragmentedAudio),
         true, 1.9, 2.1, false, true, "interrupted", "no readable screen recording; keeping its other files"},
        {"unreadable camera", Take().withScreen(movies().fragmentedScreen).withCameraBytes(garbage), true, 2.9,
         3.1, false, false, "interrupted", ""},
        // A movie that exists but cannot be read is not "nothing recorded".
        {"unreadable screen alone", Take().withScreenBytes(garbage), true, 0, 0, false, false, "interrupted",
         "no readable screen recording; keeping its other files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // A directory for each case, so the pass meets this one take only and the returned list
        // can be compared exactly.
        recordings = fs::path(dir.path().toStdString()) / "Norvale";
        const SessionFolder folder = addTake("take", c.take);
        // An earlier attempt at rewriting a fragmented screen left its hidden file behind.
        const bool rewritten = c.take.screen == movies().fragmentedScreen || c.take.screenBytes == torn;
        // This name is checked again after the pass: a stale file must neither stop the rewrite
        // nor survive it.
        if (rewritten) writeFile(folder.url / ".screen.mov.recovering.mov", "left by an earlier attempt");
        const std::string screenBefore = readFile(folder.screenURL());
        const std::string cameraBefore = readFile(folder.cameraURL());

        platform::LogCapture log;
        const auto recovered = CrashRecovery::recoverInterruptedSessions(recordings);

        EXPECT_EQ(recovered, c.kept ? std::vector<SessionFolder>{folder} : std::vector<SessionFolder>{});
        EXPECT_EQ(fs::exists(folder.url), c.kept);
        if (!c.logLine.empty()) {
            EXPECT_EQ(log.countContaining(c.logLine), 1);
        }
        // The remaining checks read the manifest, which went with the folder if the take was not
        // kept.
        if (!c.kept) continue;
        auto manifest = SessionManifest::read(folder);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->status, Status::recovered);
        ASSERT_TRUE(manifest->duration);
        EXPECT_GE(*manifest->duration, c.minSeconds);
        EXPECT_LE(*manifest->duration, c.maxSeconds);
        EXPECT_EQ(manifest->hasCamera, c.hasCamera);
        EXPECT_EQ(manifest->hasMicrophone, c.hasSound);
        EXPECT_EQ(manifest->hasSystemAudio, c.hasSound);
        EXPECT_EQ(manifest->stopReason, c.stopReason);
        // Readable movies are plain movies now; unreadable ones stay as they were.
        if (rewritten || c.take.screen) {
            EXPECT_TRUE(isPlainMovie(folder.screenURL()));
            EXPECT_FALSE(fs::exists(folder.url / ".screen.mov.recovering.mov"));
        }
        if (!rewritten) {
            EXPECT_EQ(readFile(folder.screenURL()), screenBefore);   // complete or unreadable: untouched
        }
        if (!c.take.cameraBytes.empty()) {
            EXPECT_EQ(readFile(folder.cameraURL()), cameraBefore);
        }
        if (c.take.audio) {
            EXPECT_TRUE(isPlainMovie(folder.audioURL()));
        }
    }
}

// A take that crashed before its first fragment, in a folder where the user also keeps things
// of their own; and the same take with FIFOs or links where its movies and a movie's kept tail
// would be. Recovery never waits on them, removes only the plain files the app wrote, and leaves
// the user's things (and whatever is not a plain file) exactly as they were.
TEST_F(CrashRecoveryTest, AnInterruptedTakeLosesOnlyWhatTheAppWrote) {
    struct Case {
        const char* name;
        bool withUserThings;
        // Puts in the movies (and a kept tail); returns the FIFOs it made.
        std::function<std::vector<fs::path>(const SessionFolder&, const fs::path& outside)> movies;
        bool recovered;   // kept as a recovered take; otherwise cleaned up
    };
    // Shared by two cases that differ only in the user's things: with them the folder itself has
    // to stay, without them it goes as a whole.
    const auto emptyMovies = [](const SessionFolder& take, const fs::path&) {
        for (const auto& movie : {take.screenURL(), take.cameraURL(), take.audioURL()}) writeFile(movie, "");
        return std::vector<fs::path>{};
    };
    const Case cases[] = {
        {"empty movies", true, emptyMovies, false},
        {"empty movies and nothing else", false, emptyMovies, false},
        {"FIFO movies and a FIFO kept tail", true,
         [](const SessionFolder& take, const fs::path&) {
             // An ordinary open of a FIFO for reading blocks until somebody writes to it, so a
             // pass that opened one of these would hang. The paths are returned for
             // endsWithoutWaitingOnFifos() and for the check that they are still FIFOs afterwards.
             std::vector<fs::path> fifos{take.screenURL(), take.cameraURL(), take.audioURL(), take.url / ".screen.mov.torn-tail"};
             for (const auto& fifo : fifos) EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
             return fifos;
         },
         true},
        {"movies that are links to movies elsewhere", true,
         [](const SessionFolder& take, const fs::path& outside) {
             // The targets are sound fragmented movies, just what recovery rewrites when it finds
             // them as plain files in a take. A pass that followed the links would therefore
             // change files outside the take.
             fs::copy_file(movies().fragmentedScreen, outside / "screen.mov");
             fs::copy_file(movies().fragmentedAudio, outside / "audio.mov");
             fs::create_symlink(outside / "screen.mov", take.screenURL());
             fs::create_symlink(outside / "audio.mov", take.audioURL());
             return std::vector<fs::path>{};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        recordings = fs::path(dir.path().toStdString()) / "Norvale";
        const fs::path outside = fs::path(dir.path().toStdString()) / "elsewhere";
        fs::create_directories(outside);
        const SessionFolder take = addTake("take", Take().withSoundFlags());
        auto manifest = SessionManifest::read(take);
        // withCameraBytes() is the only Take method that sets the camera flag, and it brings a
        // file along. Setting the flag here, with a second write of the manifest, leaves the
        // movies entirely to the case.
        manifest->hasCamera = true;
        ASSERT_TRUE(manifest->write(take));
        // These count as the app's own files: where the take is cleaned up they have to go with
        // the movies, or the list of what is left would not match.
        for (const char* log : {"bubble.jsonl", "spaces.jsonl", "noise.jsonl"}) writeFile(take.url / log, "{}\n");
        const std::vector<fs::path> fifos = c.movies(take, outside);
        const std::string notes = "Things to say next time.\n";
        const std::string draft(3000, 'd');
        if (c.withUserThings) {
            writeFile(take.url / "notes.txt", notes);
            fs::create_directory(take.url / "my notes");
            writeFile(take.url / "my notes" / "draft.txt", draft);
        }
        std::vector<std::string> entriesBefore;
        for (const auto& entry : fs::directory_iterator(take.url)) entriesBefore.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no fixed order, so both listings are sorted before
        // they are compared.
        std::sort(entriesBefore.begin(), entriesBefore.end());
        // Stays empty when the case puts no movie outside, which switches off the link checks at
        // the end of the loop.
        const std::string outsideScreen = fs::exists(outside / "screen.mov") ? readFile(outside / "screen.mov") : "";

        // Declared out here because the helper's own result only says whether the pass ended
        // without waiting; the list comes out through the capture.
        std::vector<SessionFolder> recovered;
        EXPECT_TRUE(endsWithoutWaitingOnFifos([&] { recovered = CrashRecovery::recoverInterruptedSessions(recordings); }, fifos))
            << "recovery waited on a FIFO";

        EXPECT_EQ(recovered, c.recovered ? std::vector<SessionFolder>{take} : std::vector<SessionFolder>{});
        if (c.withUserThings) {
            EXPECT_EQ(readFile(take.url / "notes.txt"), notes);
            EXPECT_EQ(readFile(take.url / "my notes" / "draft.txt"), draft);
        } else {
            EXPECT_FALSE(fs::exists(take.url));
        }
        if (c.recovered) {
            // Nothing goes: every entry is where it was, and the FIFOs and links are still what they were.
            std::vector<std::string> entriesAfter;
            for (const auto& entry : fs::directory_iterator(take.url)) entriesAfter.push_back(entry.path().filename().string());
            std::sort(entriesAfter.begin(), entriesAfter.end());
            EXPECT_EQ(entriesAfter, entriesBefore);
            // symlink_status() looks at the entry itself, so a link put in the FIFO's place would
            // not pass.
            for (const auto& fifo : fifos) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << fifo.filename();
            EXPECT_EQ(SessionManifest::read(take)->status, Status::recovered);
        } else if (c.withUserThings) {
            // Only the user's things are left.
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(take.url)) left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"my notes", "notes.txt"}));
        }
        if (!outsideScreen.empty()) {
            // Both checks are needed: a pass could leave the target alone and still replace the
            // link with a movie of its own.
            EXPECT_TRUE(fs::is_symlink(take.screenURL()));
            EXPECT_EQ(readFile(outside / "screen.mov"), outsideScreen) << "a movie elsewhere was rewritten through a link";
        }
    }
}

// The five takes hold the same fragmented movie and differ in creation time, status and who holds
// them, so a difference in treatment comes from those. `older` is created first but has to come
// second in the result, 11:00 before 10:00.
TEST_F(CrashRecoveryTest, APassRecoversNewestFirstSkipsHeldTakesAndChangesNothingTheSecondTime) {
    const auto at = [](const char* iso) { return *platform::parseIso8601(iso); };
    const SessionFolder older = addTake("older", Take().withScreen(movies().fragmentedScreen), Status::recording, at("2026-03-04T10:00:00Z"));
    const SessionFolder newer = addTake("newer", Take().withScreen(movies().fragmentedScreen), Status::recording, at("2026-03-04T11:00:00Z"));
    const SessionFolder finished = addTake("finished", Take().withScreen(movies().fragmentedScreen), Status::finalised);
    const SessionFolder otherCopy = addTake("other copy", Take().withScreen(movies().fragmentedScreen));
    const SessionFolder ours = addTake("ours", Take().withScreen(movies().fragmentedScreen));
    // Two kinds of holder: LockHolder acts as another copy of the app, and insert() marks a take
    // as this process's own. Both takes still say "recording", so by status alone they would be
    // recovered; being held is what keeps the pass off them.
    LockHolder otherCopyLock(otherCopy.url);
    ASSERT_TRUE(otherCopyLock.isHolding());
    ActiveRecordings::insert(ours);

    const auto recovered = CrashRecovery::recoverInterruptedSessions(recordings);
    EXPECT_EQ(recovered, (std::vector<SessionFolder>{newer, older}));
    for (const SessionFolder& untouched : {finished, otherCopy, ours}) {
        SCOPED_TRACE(untouched.url.filename().string());
        EXPECT_EQ(SessionManifest::read(untouched)->status, untouched == finished ? Status::finalised : Status::recording);
        EXPECT_FALSE(isPlainMovie(untouched.screenURL()));
    }
    // The pass let go of the folders it recovered.
    EXPECT_FALSE(ActiveRecordings::contains(newer));
    // Asked from another process as well, because a lock left behind by the pass would keep other
    // copies of the app away from the folder.
    EXPECT_TRUE(otherProcessCanLock(newer.url));

    // A second pass finds nothing to do and writes nothing.
    const auto screenTime = fs::last_write_time(newer.screenURL());
    const auto manifestTime = fs::last_write_time(newer.manifestURL());
    EXPECT_TRUE(CrashRecovery::recoverInterruptedSessions(recordings).empty());
    EXPECT_EQ(fs::last_write_time(newer.screenURL()), screenTime);
    EXPECT_EQ(fs::last_write_time(newer.manifestURL()), manifestTime);
    // The set of active recordings belongs to the process, not to this test, so the entry is taken
    // out before the next test runs.
    ActiveRecordings::remove(ours);
}

TEST_F(CrashRecoveryTest, LogsTheRecoveredDurationWithTwoDecimals) {
    const SessionFolder folder = addTake("take", Take().withScreenBytes("movie"));
    platform::LogCapture log;
    // The last argument supplies the duration, so the bytes "movie" need not be readable. 25/2 is
    // 12.5 s, which a double holds exactly; that allows the == below, and the log has to pad it to
    // 12.50.
    auto result = CrashRecovery::recoverSession(folder, *SessionManifest::read(folder),
                                                [](const fs::path&) { return platform::MediaTime(25, 2); });
    ASSERT_TRUE(result);
    ASSERT_TRUE(result.value());
    EXPECT_EQ(result.value()->duration, 12.5);
    EXPECT_EQ(log.count("Recovered take: 12.50 s"), 1);
}

namespace {

// In a child: from now on every flock of this process fails with ENOLCK, as on a network share
// whose lock service is missing.
bool refuseLocks() {
    // Runs at every system call. It loads the call's number and compares it with flock: equal
    // jumps 0 lines on, to the ERRNO return, and anything else skips 1 line, to ALLOW. With ERRNO
    // the kernel doesn't carry out the call but fails it with the given code, here ENOLCK, masked
    // to the bits the return value has for it.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The order matters: without privileges a filter is accepted only once no-new-privileges is
    // set. Neither step can be undone in a running process, so this must not be called in the test
    // program itself.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A unix socket listening at `path`, as a running copy of the app listens on its instance socket.
struct Listener {
    int fd = -1;
    explicit Listener(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the array, so the path is
        // always null-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Listening is needed as well as binding: a connection to a socket that is bound but not
        // listening is refused, as if no copy were running. On failure fd goes back to -1, which
        // the test asserts against.
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    // Closing leaves the socket's file in place; the test unlinks it itself when the other copy is
    // meant to quit.
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Where the file system refuses locks altogether, an interrupted take is recovered when no
// other copy of the app runs (nobody else listens on the instance socket), and left for later,
// saying why, while another copy runs.
TEST_F(CrashRecoveryTest, ATakeWhoseFolderCannotBeLockedIsRecoveredWhenNoOtherCopyRuns) {
    const SessionFolder folder = addTake("take", Take().withScreen(movies().fragmentedScreen));
    const fs::path runtime = fs::path(m_dir.path().toStdString()) / "runtime";
    const fs::path instance = runtime / "org.norvale.Norvale";
    fs::create_directories(instance);
    const fs::path socket = instance / "instance.socket";
    // Opened before the child starts, so the socket is already there for the child's first pass.
    Listener otherCopy(socket);
    ASSERT_GE(otherCopy.fd, 0);

    // The lock filter and the changed environment would spoil later tests, so they stay in a
    // child. Checks are collected as text because a failed GoogleTest check in another process
    // doesn't count here; an empty string means that all held.
    const ChildResult result = runInChild([&]() -> std::string {
        std::string failures;
        const auto expect = [&](bool ok, const std::string& what) {
            if (!ok) failures += what + "\n";
        };
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (!refuseLocks()) skipChild("seccomp filters are refused here");
        {
            // The block gives the first pass a capture of its own, so its lines aren't counted
            // with those of the second.
            platform::LogCapture log;
            expect(CrashRecovery::recoverInterruptedSessions(recordings).empty(), "left alone while another copy runs");
            expect(SessionManifest::read(folder)->status == Status::recording, "still recording");
            expect(log.count("Left take for later: its folder can’t be locked (No locks available) and another copy of "
                             "the app is running") == 1,
                   "the log says why it was left");
        }
        // The other copy quit: its socket is gone.
        ::unlink(socket.c_str());
        // The listener's descriptor is still open, but with its path gone nobody can connect to it
        // any more, which is enough to look like a copy that has quit.
        platform::LogCapture log;
        expect(CrashRecovery::recoverInterruptedSessions(recordings) == std::vector<SessionFolder>{folder}, "recovered");
        expect(SessionManifest::read(folder)->status == Status::recovered, "marked recovered");
        expect(log.count("Recovering take without a lock: its folder can’t be locked (No locks available) and no other "
                         "copy of the app is running") == 1,
               "the log says what happened");
        // No other copy runs by now, so a warning that one could recover the take would contradict
        // the line just checked.
        expect(log.countContaining("so another copy of the app could recover it") == 0, "no misleading line");
        expect(!ActiveRecordings::contains(folder), "let go after the pass");
        return failures;
    });
    // Looked at first, because for a skipped child the text holds the reason and not a list of
    // failures.
    if (result.skipped) GTEST_SKIP() << result.text;
    EXPECT_EQ(result.text, "");
}
