/*
 * Runs the thumbnail maker against real movies and checks the picture it returns, the file it
 * saves and what it leaves untouched. movies() has ffmpeg, which must be on the path, make the
 * sample movies once per process, and folder() copies one into a fresh session folder.
 * thumbnailOf() then sends the request through a coroutine and hands back the picture or nothing.
 * The last two tests cover the gate that lets two pieces of work run and queues the rest, first by
 * itself and then behind six real requests.
 */
#include "library/RecordingThumbnails.h"

#include "recording/support/RecordingFakes.h"
#include "support/FifoRelease.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <future>
#include <memory>
#include <sys/stat.h>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

// waitForFinished() is false both after the two-minute limit and when ffmpeg can't be started. The
// exit status is checked before the exit code because the code means nothing after a crash.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Red pictures of 640 × 360 with a white box in the top-left corner, once as recorded and once
// with a track whose display matrix turns it a quarter counterclockwise; and a movie with sound
// only.
struct Movies {
    fs::path landscape, turned, soundOnly;
};

// Both statics are set up on the first call, the folder before the movies that go into it. They
// live until the process ends, so the returned reference and its paths stay good for every test.
// The EXPECTs in the lambda record a failure but let the remaining movies be made.
const Movies& movies() {
    static QTemporaryDir dir;
    static const Movies made = [] {
        const fs::path base = dir.path().toStdString();
        Movies m{base / "landscape.mov", base / "turned.mov", base / "sound.mov"};
        // Two seconds at ten pictures a second, so there is a picture at the one-second mark where
        // the still is taken. The box covers a quarter of the width and of the height: large
        // enough to survive scaling down, and clear of the centre.
        const QStringList picture = {"-f", "lavfi", "-i", "color=c=red:s=640x360:r=10:d=2", "-vf",
                                     "drawbox=x=0:y=0:w=160:h=90:color=white:t=fill", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p"};
        EXPECT_TRUE(ffmpeg(picture + QStringList{QString::fromStdString(m.landscape.string())}));
        // ffmpeg writes the display matrix only when it copies the stream.
        EXPECT_TRUE(ffmpeg({"-i", QString::fromStdString(m.landscape.string()), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                            QString::fromStdString(m.turned.string())}));
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac",
                            QString::fromStdString(m.soundOnly.string())}));
        return m;
    }();
    return made;
}

// The limits are loose because the colours pass through H.264 and JPEG, which both shift them a
// little. No colour can satisfy both tests, as green must be below 80 for one and above 200 for
// the other.
bool isReddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }
bool isWhitish(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class RecordingThumbnailsTest : public ::testing::Test {
protected:
    // The first test to run pays for making the movies. The sound-only one is checked because it
    // is written last.
    void SetUp() override { ASSERT_TRUE(fs::exists(movies().soundOnly)); }
    // Work may still hold a slot when a test body ends, so this waits for the gate to empty before
    // the fixture destroys the thumbnails and deletes the folder beneath them.
    void TearDown() override {
        norvale::testing::pumpUntil([this] { return thumbnails.gate().running() == 0; });
    }

    // The name must be new within a test when a screen is given, since copy_file throws if the
    // target already exists. Without a screen the session folder stays empty.
    SessionFolder folder(const std::string& name, const std::optional<fs::path>& screen = std::nullopt) {
        const SessionFolder f{fs::path(m_dir.path().toStdString()) / name};
        fs::create_directories(f.url);
        if (screen) fs::copy_file(*screen, f.screenURL());
        return f;
    }
    // The default duration is the true length of the sample movies, which puts the still at one
    // second.
    std::optional<QImage> thumbnailOf(const SessionFolder& f, std::optional<double> duration = 2.0) {
        return norvale::testing::await(awaitThumbnail(thumbnails, f, duration));
    }
    // The folder is taken by value so that the coroutine owns it across the suspension; the
    // thumbnails are only referenced and must outlive the wait. The awaited result wraps the
    // optional picture once more, and an empty wrapper and an empty picture both come back as
    // nullopt.
    static QCoro::Task<std::optional<QImage>> awaitThumbnail(RecordingThumbnails& t, SessionFolder f, std::optional<double> d) {
        const auto pending = t.thumbnail(f, d);
        auto result = co_await pending;
        co_return result ? *result : std::nullopt;
    }

    // Declared before the thumbnails, so it is destroyed after them.
    QTemporaryDir m_dir;
    RecordingThumbnails thumbnails;
};

}  // namespace

TEST_F(RecordingThumbnailsTest, TakesTheStillAtHalfTheDurationButNoLaterThanOneSecond) {
    struct Case {
        const char* name;
        std::optional<double> duration;
        double seconds;
    };
    // Half of 1.5 is 0.75 and is kept; half of 10 is 5 and is cut to 1. A missing or negative
    // duration gives the very first picture.
    const Case cases[] = {{"no duration", std::nullopt, 0}, {"1.5 s", 1.5, 0.75}, {"10 s", 10, 1}, {"negative", -3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(RecordingThumbnails::frameTime(c.duration).seconds(), c.seconds);
    }
}

TEST_F(RecordingThumbnailsTest, MakesFitsTurnsAndSavesTheStill) {
    struct Case {
        const char* name;
        fs::path movie;
        QSize size;
        QPoint whiteCorner;   // where the white box shows
    };
    // 640 × 360 scaled by 3/8 is 240 × 135. The quarter turn swaps the sides and carries the
    // top-left box to the bottom left, so the point 5 pixels in from that corner has y = 240 - 1 -
    // 5 = 234.
    const Case cases[] = {
        {"as recorded", movies().landscape, QSize(240, 135), QPoint(5, 5)},
        {"a track turned a quarter counterclockwise", movies().turned, QSize(135, 240), QPoint(5, 234)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder f = folder(c.movie.stem().string(), c.movie);
        const auto image = thumbnailOf(f);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.size);
        EXPECT_TRUE(isWhitish(image->pixel(c.whiteCorner)));
        EXPECT_TRUE(isReddish(image->pixel(image->width() / 2, image->height() / 2)));
        // The bottom-right corner, (234, 129) as recorded and (129, 234) when turned. It must be
        // red in both, which rules out a picture that was mirrored or turned the other way.
        EXPECT_TRUE(isReddish(image->pixel(image->width() - 1 - c.whiteCorner.x(), image->height() - 6)));

        QImageReader saved(QString::fromStdString(f.thumbnailURL().string()));
        EXPECT_EQ(saved.format(), "jpeg");
        EXPECT_EQ(saved.size(), c.size);
        EXPECT_TRUE(thumbnails.cachedImage(SessionFolder{f.url / ""}));   // one key with or without "/"

        // Another run reads the saved file; the movie is not needed any more.
        fs::remove(f.screenURL());
        RecordingThumbnails later;
        const auto reread = norvale::testing::await(awaitThumbnail(later, f, 2.0));
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->size(), c.size);
    }
}

TEST_F(RecordingThumbnailsTest, AnUnreadableThumbnailFileIsMadeAgain) {
    const SessionFolder f = folder("take", movies().landscape);
    writeBytes(f.thumbnailURL(), "not a picture");
    const auto image = thumbnailOf(f);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(240, 135));
    // read() decodes the whole file and gives a null image on failure, so this passes only if the
    // text written above was replaced by a real picture.
    EXPECT_FALSE(QImageReader(QString::fromStdString(f.thumbnailURL().string())).read().isNull());
}

// Something under the thumbnail's name that is no plain file (a FIFO, a link, a folder) is
// neither waited on, read through, nor replaced: the picture comes from the movie and is kept
// in memory only.
TEST_F(RecordingThumbnailsTest, WhatIsNoPlainFileUnderTheThumbnailsNameIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const SessionFolder&)> make;
        fs::file_type kind;
    };
    const Case cases[] = {
        {"a FIFO", [](const SessionFolder& f) { ASSERT_EQ(::mkfifo(f.thumbnailURL().c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to a picture elsewhere",
         [](const SessionFolder& f) {
             // The target lies outside the session folder and holds text, so reading through the
             // link could not yield a picture, and writing through it would show in the check at
             // the end.
             writeBytes(f.url.parent_path() / "elsewhere.jpg", "not this take's picture");
             fs::create_symlink(f.url.parent_path() / "elsewhere.jpg", f.thumbnailURL());
         },
         fs::file_type::symlink},
        {"a folder", [](const SessionFolder& f) { fs::create_directory(f.thumbnailURL()); }, fs::file_type::directory},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder f = folder("take " + std::to_string(++n), movies().landscape);
        c.make(f);
        std::optional<QImage> result;
        EXPECT_TRUE(norvale::testing::endsWithoutWaitingOnFifos(
            [&] {
                // The callback holds its own share of the promise, so the promise is still alive
                // while set_value() runs, even if the waiting side has already taken the result
                // and gone.
                auto made = std::make_shared<std::promise<std::optional<QImage>>>();
                thumbnails.thumbnail(f, 2.0, {}, [made](std::optional<QImage> image) { made->set_value(std::move(image)); });
                result = made->get_future().get();
            },
            {f.thumbnailURL()}))
            << "the thumbnail waited on its file";
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), QSize(240, 135));
        // symlink_status() looks at the link itself; status() would follow it and report the plain
        // file behind it.
        EXPECT_EQ(fs::symlink_status(f.thumbnailURL()).type(), c.kind);
        if (c.kind == fs::file_type::symlink) {
            std::ifstream elsewhere(f.url.parent_path() / "elsewhere.jpg");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "not this take's picture");
        }
    }
}

TEST_F(RecordingThumbnailsTest, NothingToShowWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(const SessionFolder&)> prepare;
        bool hasSource;
    };
    // In each case the folder gives no usable picture, and a screen file that merely exists does
    // not count as a source. After the failed request there must be neither a file nor a picture
    // in memory.
    const Case cases[] = {
        {"empty folder", [](const SessionFolder&) {}, false},
        {"unreadable screen", [](const SessionFolder& f) { writeBytes(f.screenURL(), std::string(2048, 'x')); }, false},
        {"screen without pictures", [](const SessionFolder& f) { fs::copy_file(movies().soundOnly, f.screenURL()); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder f = folder("take " + std::to_string(++n));
        c.prepare(f);
        EXPECT_EQ(RecordingThumbnails::hasThumbnailSource(f), c.hasSource);
        EXPECT_FALSE(thumbnailOf(f));
        EXPECT_FALSE(fs::exists(f.thumbnailURL()));
        EXPECT_FALSE(thumbnails.cachedImage(f));
    }
    // A thumbnail file counts as a source by being there: no screen lies beside it, and its bytes
    // are no picture.
    const SessionFolder onlyThumbnail = folder("only thumbnail");
    writeBytes(onlyThumbnail.thumbnailURL(), "anything");
    EXPECT_TRUE(RecordingThumbnails::hasThumbnailSource(onlyThumbnail));
    EXPECT_TRUE(RecordingThumbnails::hasThumbnailSource(folder("good", movies().landscape)));
}

TEST_F(RecordingThumbnailsTest, PreloadSkipsMissingScreensAndCachedPictures) {
    const SessionFolder cached = folder("cached", movies().landscape);
    ASSERT_TRUE(thumbnailOf(cached));
    SessionManifest recovered;
    recovered.status = SessionManifest::Status::recovered;
    const RecordingDateFormat format{QLocale("en_US"), "UTC"};
    // The movie is really there, but the summary is made with true where the other one has false.
    // If preload went by the disk instead of the summary, it would make this thumbnail and the
    // last check would fail.
    const auto missing = RecordingSummary::make(folder("missing", movies().landscape), recovered, true, format);
    const auto listed = RecordingSummary::make(cached, recovered, false, format);
    EXPECT_FALSE(thumbnails.preload({missing, listed}));
    EXPECT_FALSE(fs::exists(missing.folder.thumbnailURL()));
}

TEST(ThumbnailGateTest, AdmitsTwoAndLetsTheOthersWaitInTurn) {
    ThumbnailGate gate;
    std::vector<std::string> order;
    // The name is copied into the callback because a caller who has to wait is answered after
    // enter() has returned, when a reference to the argument would dangle.
    const auto enter = [&](const std::string& name, std::stop_token stop = {}) {
        gate.enter(stop, [&order, name](bool admitted) { order.push_back(name + (admitted ? " in" : " turned away")); });
    };
    enter("a");
    enter("b");
    std::stop_source cancelled;
    enter("c");
    enter("d", cancelled.get_token());
    enter("e");
    EXPECT_EQ(order, (std::vector<std::string>{"a in", "b in"}));
    EXPECT_EQ(gate.running(), 2);
    EXPECT_EQ(gate.waiting(), 3);

    cancelled.request_stop();   // d leaves the line at once
    EXPECT_EQ(gate.waiting(), 2);
    gate.leave();   // a's slot goes to c
    gate.leave();   // b's to e, not to d
    // The order is read without running an event loop, so the callbacks must come from inside
    // enter(), request_stop() and leave(). A freed slot passes straight to the next in line, which
    // is why the count below is still two after two departures.
    EXPECT_EQ(order, (std::vector<std::string>{"a in", "b in", "d turned away", "c in", "e in"}));
    EXPECT_EQ(gate.running(), 2);
    gate.leave();
    gate.leave();
    EXPECT_EQ(gate.running(), 0);

    std::stop_source already;
    already.request_stop();
    enter("f", already.get_token());   // a stopped caller never waits, whatever the count
    EXPECT_EQ(order.back(), "f turned away");
    EXPECT_EQ(gate.running(), 0);
}

TEST_F(RecordingThumbnailsTest, NeverMakesMoreThanTwoAtATime) {
    // Six requests at once for different folders: the gate's count never passes two.
    std::vector<SessionFolder> folders;
    for (int i = 0; i < 6; ++i) folders.push_back(folder("take " + std::to_string(i), movies().landscape));
    std::atomic<int> done{0};
    std::atomic<int> highest{0};
    for (const auto& f : folders) {
        thumbnails.thumbnail(f, 2.0, {}, [&](std::optional<QImage> image) {
            EXPECT_TRUE(image);
            ++done;
        });
        // Sampled after each request and again at each check of the wait below, keeping the
        // largest count seen.
        highest = std::max(highest.load(), thumbnails.gate().running());
    }
    ASSERT_TRUE(norvale::testing::pumpUntil([&] {
        highest = std::max(highest.load(), thumbnails.gate().running());
        return done.load() == 6;
    }));
    EXPECT_LE(highest.load(), ThumbnailGate::kLimit);
    // Checked without further waiting, so the last slot must already have been given back when the
    // sixth callback is noticed.
    EXPECT_EQ(thumbnails.gate().running(), 0);
}
