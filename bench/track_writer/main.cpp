// Writes 20 s of 1920×1080 frames at 60 fps through the track writer in real time, as the
// screen lane does, and prints the sustained frame rate, the frames given up because the
// writer was busy, and CPU seconds per recorded second. Then the ffmpeg command-line tool
// encodes the same frames with the same encoder settings (as fast as it can), and the ratio of
// CPU per recorded second is printed. Run it under `taskset -c 0,1` for a two-core machine.

#include "platform/core/HostClock.h"
#include "platform/core/SerialQueue.h"
#include "recording/TrackWriter.h"
#include "recording/WriterSettings.h"
#include "support/PeerEncoding.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace norvale;
using namespace norvale::platform;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kSeconds = 20;
// A frame takes 1920 × 1080 × 4 = 8,294,400 bytes, so 16 need about 133 MB, where all 1200 would
// need about 10 GB. They are made beforehand and repeated in turn, which keeps drawing them out of
// the timing.
constexpr int kDistinctFrames = 16;

// Frames that change from one to the next: a moving gradient with a moving block of text-like
// stripes, as a screen with activity looks to an encoder.
std::vector<PixelBuffer> makeFrames() {
    std::vector<PixelBuffer> frames;
    for (int f = 0; f < kDistinctFrames; ++f) {
        PixelBuffer p = PixelBuffer::create(PixelFormat::bgra, kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            // Rows are found by bytesPerRow because a row may be longer than its 1920 × 4 bytes of
            // pixels.
            uint8_t* row = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0));
            for (int x = 0; x < kWidth; ++x) {
                // Every fifth 8-pixel column is dark, in the first 12 of every 36 rows. The block
                // holding the stripes moves right by 40 pixels a frame, from 201–1199 in frame 0
                // to 801–1799 in frame 15, so it stays inside the picture.
                const bool stripe = (x / 8 + f) % 5 == 0 && ((y / 12) % 3 == 0) && x > 200 + f * 40 && x < 1200 + f * 40;
                // The bytes go in the order blue, green, red, alpha. The mask wraps the gradient
                // at 256, and the term with f shifts it from frame to frame.
                row[x * 4 + 0] = static_cast<uint8_t>(stripe ? 20 : (x + f * 8) & 0xff);
                row[x * 4 + 1] = static_cast<uint8_t>(stripe ? 20 : (y + f * 4) & 0xff);
                row[x * 4 + 2] = static_cast<uint8_t>(stripe ? 20 : ((x + y) / 4) & 0xff);
                row[x * 4 + 3] = 255;
            }
        }
        frames.push_back(p);
    }
    return frames;
}

struct WriterFigures {
    int64_t written = 0;
    int64_t dropped = 0;
    double cpu = 0;
    double wall = 0;
};

// Plays the part of a live source: this thread waits for each frame's time and hands it to the
// queue, where the writer appends it. A slow writer therefore loses frames instead of slowing the
// source, and the figures show it.
WriterFigures runTrackWriter(const std::vector<PixelBuffer>& frames, const std::string& path) {
    SerialQueue queue("org.norvale.Norvale.capture.screen");
    std::shared_ptr<TrackWriter> writer;
    // The writer is created on the queue it is given. sync waits for the block, so the result can
    // be checked right after.
    queue.sync([&] {
        auto made = TrackWriter::create(path, {{QStringLiteral("screen"), MediaType::video, WriterSettings::screen(kWidth, kHeight, kFps), true}}, queue);
        if (made) writer = *made;
    });
    if (!writer) {
        std::fprintf(stderr, "could not create the writer\n");
        std::exit(1);
    }
    WriterFigures figures;
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const int64_t start = hostTimeNs();
    // The session starts at the same instant as frame 0, so the movie has no gap at its beginning.
    queue.sync([&] { writer->startSession(MediaTime::fromNanoseconds(start)); });
    const int total = kFps * kSeconds;
    for (int i = 0; i < total; ++i) {
        // Worked out from the index each time, so rounding doesn't add up: frame 1 is due after
        // 16,666,666 ns and frame 60 after exactly one second.
        const int64_t due = start + static_cast<int64_t>(i) * kNsPerSecond / kFps;
        const int64_t now = hostTimeNs();
        // When the loop is late it doesn't sleep, and hands over the overdue frames at once until
        // it has caught up.
        if (due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        const PixelBuffer& pixels = frames[static_cast<size_t>(i % kDistinctFrames)];
        // The time and pixels are captured by value because the loop moves on before the block
        // runs. The writer and the figures are captured by reference, and the function stays until
        // finishing has reported back. Frames carry their due time, not the moment of handing
        // over, so uneven waking doesn't show in the movie.
        queue.async([&, due, pixels] {
            if (writer->append(SampleBuffer::video(pixels, MediaTime::fromNanoseconds(due)), 0) == TrackWriter::AppendResult::written)
                ++figures.written;
        });
    }
    // The end is one frame after the last frame's time: frame 1199 is due at 19.98 s and the movie
    // ends at 20 s.
    const int64_t stop = start + static_cast<int64_t>(total) * kNsPerSecond / kFps;
    std::promise<bool> done;
    // Finishing reports through a callback. The promise turns that into a wait, and being a local
    // it must outlive the callback, which the get() below ensures.
    writer->finish(MediaTime::fromNanoseconds(stop), [](int) { return std::nullopt; },
                   [&](Expected<void, RecordingError> r) { done.set_value(r.hasValue()); });
    const bool ok = done.get_future().get();
    // Taken after finishing, so the wall time includes the 20 s of pacing and the closing of the
    // file.
    figures.wall = nsToSeconds(hostTimeNs() - start);
    // Counts all threads of this process, including the small cost of the loop that feeds the
    // frames.
    figures.cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    // Read on the queue, like the appends. Index 0 is the only track given to create.
    queue.sync([&] { figures.dropped = writer->droppedCounts()[0]; });
    if (!ok) std::fprintf(stderr, "finishing the movie failed\n");
    return figures;
}

struct PeerFigures {
    double cpu = 0;
    double wall = 0;
    bool ok = false;
};

// The same frames piped raw into ffmpeg with the writer's encoder settings.
PeerFigures runFfmpeg(const std::vector<PixelBuffer>& frames, const std::string& path) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                                     "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kFps),
                                     "-i", "-"};
    for (const std::string& option : bench::screenEncoderOptions(kWidth, kHeight, kFps)) args.push_back(option);
    args.push_back(path);
    // The pointers lead into the strings of args, so args must not change from here until the
    // child has started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the pipe as its standard input. It must also close its copy of the writing
    // end, or it would hold the pipe open itself and never see the input end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t child = -1;
    // Taken before the start of the process, so launching ffmpeg is part of its wall time.
    const int64_t start = hostTimeNs();
    if (posix_spawnp(&child, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) return {};
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    // Holds a whole frame with its rows packed together, since raw video has no padding between
    // rows.
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 4 * kHeight);
    for (int i = 0; i < kFps * kSeconds; ++i) {
        const PixelBuffer& p = frames[static_cast<size_t>(i % kDistinctFrames)];
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(row.data() + static_cast<size_t>(y) * kWidth * 4, p.planeData(0) + static_cast<size_t>(y) * p.bytesPerRow(0), kWidth * 4);
        size_t done = 0;
        // A write may take fewer bytes than asked for, so the loop goes on from where the last one
        // stopped.
        while (done < row.size()) {
            const ssize_t n = write(pipeFds[1], row.data() + done, row.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    // Closing the pipe is what tells ffmpeg that the frames are over. It must come before the
    // wait, or each process would wait for the other.
    close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so nothing else the benchmark ran enters the
    // comparison.
    wait4(child, &status, 0, &usage);
    PeerFigures figures;
    figures.wall = nsToSeconds(hostTimeNs() - start);
    figures.cpu = bench::cpuSeconds(usage);
    // A child ended by a signal has no exit code, so both conditions are needed.
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto frames = makeFrames();
    std::printf("track_writer: %d s of %dx%d BGRA at %d fps, HEVC %lld bit/s, %d cores usable\n", kSeconds, kWidth, kHeight, kFps,
                static_cast<long long>(WriterSettings::screenBitRate(kWidth, kHeight, kFps)), bench::usableCores());
    const WriterFigures ours = runTrackWriter(frames, dir.filePath("screen.mov").toStdString());
    // Divides by the recorded 20 s, not by the wall time: 1200 frames written read as 60.0 fps,
    // 1140 as 57.0.
    const double sustained = static_cast<double>(ours.written) / kSeconds;
    std::printf("track writer (real time): %.1f fps sustained, %lld frames dropped of %d, %.2f CPU s per recorded s (wall %.1f s)\n",
                sustained, static_cast<long long>(ours.dropped), kFps * kSeconds, ours.cpu / kSeconds, ours.wall);
    const PeerFigures peer = runFfmpeg(frames, dir.filePath("peer.mov").toStdString());
    // Without ffmpeg's figures there is nothing to divide by, but the writer's own are already
    // printed, so the run still counts as a success.
    if (!peer.ok) {
        std::printf("ffmpeg peer: failed to run\n");
        return 0;
    }
    // ffmpeg isn't held to real time, so its rate may exceed 60: 1200 frames in 10 s print 120.0
    // fps. Its CPU time is still divided by the 20 recorded seconds, as the writer's is.
    std::printf("ffmpeg peer (as fast as it can): %.1f fps, %.2f CPU s per recorded s (wall %.1f s)\n",
                kFps * kSeconds / peer.wall, peer.cpu / kSeconds, peer.wall);
    // The writer encodes fewer frames when it drops some; compare CPU per encoded frame too.
    std::printf("ratio track writer / ffmpeg: %.2f CPU per recorded s, %.2f CPU per encoded frame\n", ours.cpu / peer.cpu,
                (ours.cpu / std::max<int64_t>(ours.written, 1)) / (peer.cpu / (kFps * kSeconds)));
    return 0;
}
