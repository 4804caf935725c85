// Makes the thumbnails of 20 takes of a 1920 × 1080 H.264 screen movie through
// RecordingThumbnails (two at a time, as the gate allows) and has the ffmpeg program take the
// same still (1 s, fitted into 240 × 240, JPEG) of each, one process after another and two at a
// time; prints both times per take and their ratio. Then lists 500 sessions with the library's
// loading step and parses the same "session.json" files alone, and prints both times.
// Build it in Release; the figures of a sanitizer or debug build say nothing.

#include "library/RecordingLibrary.h"
#include "library/RecordingThumbnails.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

namespace {

namespace fs = std::filesystem;
using norvale::SessionFolder;
using Clock = std::chrono::steady_clock;
constexpr int kTakes = 20;
constexpr int kSessions = 500;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// True only if ffmpeg finishes within 600,000 ms (ten minutes) and exits with 0; a program that
// can't be started also gives false. The -y lets repeated runs overwrite the same still without a
// prompt.
bool run(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(600'000) && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first for the benchmark to run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path movie = base / "screen.mov";
    // At 30 frames a second, -g 60 allows 2 s between key frames, so reaching the still at 1 s can
    // mean decoding from the start of the movie.
    if (!run({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-c:v", "libx264", "-preset", "veryfast",
              "-g", "60", "-pix_fmt", "yuv420p", QString::fromStdString(movie.string())})) {
        std::fprintf(stderr, "ffmpeg could not make the movie\n");
        return 1;
    }

    std::vector<SessionFolder> takes;
    for (int i = 0; i < kTakes; ++i) {
        takes.push_back(SessionFolder{base / "takes" / std::to_string(i)});
        fs::create_directories(takes.back().url);
        fs::copy_file(movie, takes.back().screenURL());
    }
    norvale::RecordingThumbnails thumbnails;
    auto start = Clock::now();
    std::vector<std::future<bool>> made;
    for (const auto& take : takes) {
        // A promise can't be copied, so the callback holds it through a shared pointer, which also
        // keeps it alive after this iteration ends.
        auto promise = std::make_shared<std::promise<bool>>();
        made.push_back(promise->get_future());
        thumbnails.thumbnail(take, 10.0, {}, [promise](std::optional<QImage> image) { promise->set_value(image.has_value()); });
    }
    int ok = 0;
    // Blocks the main thread without running its event loop, so the callbacks must not depend on
    // that loop. A failed thumbnail lowers the count but doesn't stop the run.
    for (auto& f : made) ok += f.get() ? 1 : 0;
    // Wall time divided by takes, not the time one thumbnail needs: 20 takes in 1 s give 50 ms
    // each, even though two overlap.
    const double ours = seconds(Clock::now() - start) / kTakes;

    const QString still = QString::fromStdString((base / "still.jpg").string());
    // With -ss before -i ffmpeg seeks in the input instead of decoding and discarding up to 1 s.
    // The scale filter keeps the shape, so 1920 × 1080 becomes 240 × 135.
    const QStringList peer = {"-ss", "1", "-i", QString::fromStdString(movie.string()), "-frames:v", "1", "-vf",
                              "scale=240:240:force_original_aspect_ratio=decrease", "-q:v", "3", still};
    start = Clock::now();
    for (int i = 0; i < kTakes; ++i) run(peer);
    const double ffmpegSerial = seconds(Clock::now() - start) / kTakes;
    start = Clock::now();
    // Ten rounds of two processes make the 20 stills, each round lasting as long as its slower
    // process. kTakes has to stay even for the division below to hold.
    for (int i = 0; i < kTakes; i += 2) {
        // The async policy forces a second thread; the default one may defer the work until get()
        // and so run the pair in sequence. The second file name keeps the two processes from
        // writing the same still.
        auto other = std::async(std::launch::async, [&] { return run(QStringList(peer).replaceInStrings("still.jpg", "still2.jpg")); });
        run(peer);
        other.get();
    }
    const double ffmpegPaired = seconds(Clock::now() - start) / kTakes;
    std::printf("thumbnails: %d of %d made; %.1f ms per take (two at a time)\n", ok, kTakes, ours * 1000);
    std::printf("ffmpeg still: %.1f ms per take one at a time, %.1f ms two at a time; ratio ours / ffmpeg (two at a time) %.2f\n",
                ffmpegSerial * 1000, ffmpegPaired * 1000, ours / ffmpegPaired);

    const fs::path recordings = base / "Recordings";
    fs::create_directories(recordings / "Sessions");
    for (int i = 0; i < kSessions; ++i) {
        const SessionFolder folder{recordings / "Sessions" / ("take " + std::to_string(i))};
        fs::create_directories(folder.url);
        norvale::SessionManifest m;
        // Creation times lie 600 s apart, so no two sessions share one.
        m.createdAt = std::chrono::sys_seconds(std::chrono::seconds(1'790'000'000 + i * 600));
        m.status = norvale::SessionManifest::Status::finalised;
        m.title = "Take " + std::to_string(i);
        m.duration = 60;
        // Stops at the first failed write, because the time per session below is divided by the
        // full kSessions.
        if (!m.write(folder)) return 1;
    }
    start = Clock::now();
    const auto listed = norvale::RecordingLibrary::loadSummaries(recordings, [](const SessionFolder&) { return false; });
    const double listing = seconds(Clock::now() - start);
    start = Clock::now();
    size_t parsed = 0;
    // Reads the same manifests without the library's other work, as the base for the ratio: 1.5
    // would mean that listing takes half as long again as parsing.
    for (const auto& entry : fs::directory_iterator(recordings / "Sessions"))
        parsed += norvale::SessionManifest::read(SessionFolder{entry.path()}).hasValue() ? 1 : 0;
    const double parsing = seconds(Clock::now() - start);
    std::printf("library listing: %zu sessions in %.1f ms (%.3f ms each); manifests parsed alone in %.1f ms; ratio %.2f\n",
                listed.size(), listing * 1000, listing * 1000 / kSessions, parsing * 1000, listing / parsing);
    (void)parsed;
    return 0;
}
