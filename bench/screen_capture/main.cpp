// Screen capture figures: 20 s of the 1920×1080 left monitor of the test display at 60 fps,
// through our stream (shared-memory grabs of what changed, our own windows left out, pointer
// drawn, NV12 output) and through ffmpeg's x11grab, in the same run. The scenes:
//  - an ordinary desktop: still windows, a terminal printing a line every 0.5 s, the pointer
//    moving now and then; recorded only;
//  - full motion: a window moving all the time; capture only (ffmpeg's raw frames go to the
//    null muxer), then recorded;
//  - full-motion video: a 60 fps test picture played over the whole monitor; recorded only;
//  - sixty changes a second: a window of the benchmark's own (a child process) draws a new
//    picture in place on every 1/60 s; recorded only;
//  - damage beside the recorded area: a 640×480 region of the monitor captured at 60 fps while
//    a 200×150 window outside it is drawn anew every 4 ms; capture only, CPU per second of
//    the capture and of the X server over a span after a settling second, beside the same
//    capture of a still screen and ffmpeg's x11grab of the same region.
// A recording sends our frames through the screen lane's track writer on a queue named like
// the lane's, and ffmpeg encodes with the same HEVC settings to a movie; both movies are read
// back with ffprobe, and decoded: a "fresh" frame is one whose picture differs from the frame
// before (block by block, past the codec's noise), counted the same way on both sides. Our
// stream is prepared first, as a take prepares it during the countdown; the first frame's
// delay after the stream was asked to start is printed.
//
// Run it under the test display: source scripts/test-env.sh; norvale_start_test_env; then
// build-…-rel/bench/screen_capture/bench_screen_capture [seconds [scenes]] (scenes: "recordings"
// for the ordinary desktop, the video and the sixty changes a second, or a comma-separated list
// of ordinary, capture, motion, video, sixty and beside; capture and motion are full motion
// without and with recording); under `taskset -c 0,1` for a two-core machine, and beside
// `stress-ng --cpu 2` for a busy one. The X server's CPU is read from /proc for its process,
// the peer of the benchmark's connection.

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/X11ScreenStream.h"
#include "recording/TrackWriter.h"
#include "recording/WriterSettings.h"
#include "support/PeerEncoding.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

using namespace norvale;
using namespace norvale::platform;

namespace {

std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) text += buffer;
        pclose(p);
    }
    return text;
}

// Moves a window back and forth across the monitor until stopped.
class MovingWindow {
public:
    MovingWindow() {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("xmessage", "xmessage", "-bg", "#cc3333", "-fg", "#cc3333", "-title", "bench-moving", "-geometry",
                   "400x300+100+100", "-buttons", "", " ", nullptr);
            _exit(127);
        }
        m_id = std::stoul("0" + output("xdotool search --sync --name '^bench-moving$' | head -1"));
        m_thread = std::thread([this] {
            int x = 0, step = 24;
            while (!m_stop) {
                x += step;
                if (x < 0 || x > 1400) step = -step;
                std::system(("xdotool windowmove " + std::to_string(m_id) + " " + std::to_string(x) + " 300").c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
    }
    ~MovingWindow() {
        m_stop = true;
        m_thread.join();
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    unsigned long m_id = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A moving test picture played over the whole monitor at 60 fps, until stopped: every pixel
// row changes in every frame, as a full-screen video does.
class PlayingVideo {
public:
    PlayingVideo() {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("ffplay", "ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-noborder", "-left", "0", "-top",
                   "0", "-x", "1920", "-y", "1080", "-window_title", "bench-video", "-f", "lavfi",
                   "testsrc2=size=1920x1080:rate=60", nullptr);
            _exit(127);
        }
        output("xdotool search --sync --name '^bench-video$' | head -1");
        std::this_thread::sleep_for(std::chrono::seconds(1));   // mapped and playing
    }
    ~PlayingVideo() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

// A window of the benchmark's own, drawn from a child process (so that our stream, which leaves
// the benchmark's windows out, records it): every `periodNs` a new picture in place, a colour
// and a bar at a place no picture before had, until stopped.
class RepaintedWindow {
public:
    RepaintedWindow(int x, int y, int width, int height, int64_t periodNs) {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            draw(ready[1], x, y, width, height, periodNs);
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) std::fprintf(stderr, "the drawing window did not come up\n");
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));   // drawing at its rate
    }
    ~RepaintedWindow() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    RepaintedWindow(const RepaintedWindow&) = delete;
    RepaintedWindow& operator=(const RepaintedWindow&) = delete;

private:
    static void draw(int readyFd, int x, int y, int width, int height, int64_t periodNs) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {screen->black_pixel, 1u};   // override-redirect: left where it is put
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const char byte = 1;
        if (write(readyFd, &byte, 1) != 1) return;
        close(readyFd);
        const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
        const uint32_t barWidth = std::min<uint32_t>(16, w / 4);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (uint32_t n = 0;; ++n) {
            const uint32_t colour = ((n * 37u) & 0xff) << 16 | ((n * 91u + 64u) & 0xff) << 8 | ((n * 53u + 128u) & 0xff);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t all{0, 0, w, h};
            xcb_poly_fill_rectangle(c, window, gc, 1, &all);
            const uint32_t white = 0xffffff;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
            const xcb_rectangle_t bar{static_cast<int16_t>((n * barWidth) % (w - barWidth)), 0,
                                      static_cast<uint16_t>(barWidth), h};
            xcb_poly_fill_rectangle(c, window, gc, 1, &bar);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));   // drawn, not queued
            if (xcb_connection_has_error(c)) return;
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= kNsPerSecond) {
                next.tv_nsec -= kNsPerSecond;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    pid_t m_pid = -1;
};

// Over the middle of the monitor, a new picture in place on every 1/60 s.
struct SixtyHertzPicture {
    static constexpr int kX = 480, kY = 270, kW = 960, kH = 540;
    RepaintedWindow window{kX, kY, kW, kH, kNsPerSecond / 60};
};

// Still windows, a terminal printing a line every half second, and a pointer that moves to a
// new place every few seconds, until stopped.
class OrdinaryDesktop {
public:
    OrdinaryDesktop() {
        spawn({"xmessage", "-bg", "#d8d8d8", "-title", "bench-still-1", "-geometry", "700x500+60+80", "-buttons", "", " "});
        spawn({"xmessage", "-bg", "#a0c0e0", "-title", "bench-still-2", "-geometry", "600x400+1200+500", "-buttons", "",
               " "});
        spawn({"xterm", "-fn", "fixed", "-geometry", "90x30+500+300", "-e", "sh", "-c",
               "i=0; while :; do i=$((i+1)); echo \"line $i: the build goes on\"; sleep 0.5; done"});
        std::this_thread::sleep_for(std::chrono::seconds(2));   // mapped and placed
        m_thread = std::thread([this] {
            int step = 0;
            while (!m_stop) {
                const int x = 300 + (step * 397) % 1300, y = 200 + (step * 211) % 700;
                std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)).c_str());
                ++step;
                for (int i = 0; i < 30 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~OrdinaryDesktop() {
        m_stop = true;
        m_thread.join();
        for (pid_t pid : m_pids) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    void spawn(std::vector<std::string> args) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        m_pids.push_back(pid);
    }
    std::vector<pid_t> m_pids;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

// Runs a shell command in a child of its own and returns that child's CPU seconds, so the
// window mover's helpers running meanwhile are not counted.
double runMeasured(const std::string& command, bool* ok) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return bench::cpuSeconds(usage);
}

// ffmpeg's last progress line: "frame= 1200 fps= 60 ... dup=0 drop=3 speed=...".
struct Progress {
    uint64_t frames = 0;
    uint64_t duplicated = 0;
    uint64_t dropped = 0;
};
Progress lastProgress(const std::string& log) {
    const std::string text = output("tr '\\r' '\\n' < " + log + " | grep 'frame=' | tail -1");
    auto number = [&](const char* key) -> uint64_t {
        const auto at = text.find(key);
        return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
    };
    return {number("frame="), number("dup="), number("drop=")};
}

std::string x11grabInput(double seconds) {
    const char* display = std::getenv("DISPLAY");
    return "ffmpeg -hide_banner -nostdin -loglevel info -f x11grab -framerate " + std::to_string(kFps) +
           " -video_size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -draw_mouse 1 -i '" +
           std::string(display ? display : ":0") + "+0,0' -t " + std::to_string(seconds);
}

X11ScreenStream::Configuration leftMonitor() {
    X11ScreenStream::Configuration c;
    c.monitorName = "NV-LEFT";
    c.displayRect = Rect(0, 0, kWidth, kHeight);
    c.width = kWidth;
    c.height = kHeight;
    c.pixelFormat = PixelFormat::nv12;
    c.minimumFrameIntervalNs = kNsPerSecond / kFps;
    c.showsCursor = true;
    c.excludedProcessIDs = {getpid()};
    return c;
}

void stoppedByItself(X11ScreenStream::Error e) { std::fprintf(stderr, "stream stopped: %s\n", e.description.c_str()); }

struct Figures {
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    double cpuPerSecond = 0;
    bool ok = true;
};

Figures ours(double seconds) {
    X11ScreenStream stream(leftMonitor(), {[](X11ScreenStream::Frame) {}, stoppedByItself, {}});
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const int64_t start = hostTimeNs();
    if (auto started = stream.start(); !started) {
        std::fprintf(stderr, "couldn't start: %s\n", started.error().description.c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream.stop();
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    const auto stats = stream.statistics();
    return {stats.delivered, stats.dropped, (bench::cpuSeconds(RUSAGE_SELF) - cpuBefore) / elapsed};
}

Figures ffmpeg(double seconds, const std::string& log) {
    const int64_t start = hostTimeNs();
    bool ok = false;
    const double cpu = runMeasured(x11grabInput(seconds) + " -pix_fmt nv12 -f null - 2>" + log, &ok);
    if (!ok) std::fprintf(stderr, "ffmpeg failed; see %s\n", log.c_str());
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    const Progress progress = lastProgress(log);
    return {progress.frames, progress.dropped, cpu / elapsed, ok};
}

// The X server's process: the peer of a local connection to it; -1 when unknown.
pid_t xServerProcess() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    pid_t pid = -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!xcb_connection_has_error(c) && getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
        pid = peer.pid;
    xcb_disconnect(c);
    return pid;
}

// The CPU seconds (user and system) a process has used so far, from /proc; -1 when unreadable.
double processCpuSeconds(pid_t pid) {
    if (pid <= 0) return -1;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* afterName = std::strrchr(text, ')');   // the name may hold spaces and parentheses
    unsigned long long user = 0, system = 0;
    if (!afterName || std::sscanf(afterName + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// (e): a region of the left monitor, and a window beside it that is drawn on all the time.
constexpr int kRegionX = 100, kRegionY = 100, kRegionW = 640, kRegionH = 480;
constexpr int kBesideX = 1000, kBesideY = 300, kBesideW = 200, kBesideH = 150;
constexpr int64_t kBesidePeriodNs = 4'000'000;

X11ScreenStream::Configuration leftRegion() {
    X11ScreenStream::Configuration c = leftMonitor();
    c.sourceRect = Rect(kRegionX, kRegionY, kRegionW, kRegionH);
    c.width = kRegionW;
    c.height = kRegionH;
    return c;
}

// CPU per second of a capture of the region and of the X server meanwhile, over a span that
// starts after a settling second (the capture's start and first picture are not counted).
struct Steady {
    double framesPerSecond = -1;
    double grabsPerSecond = -1;
    double cpuPerSecond = -1;
    double serverPerSecond = -1;
    bool ok = true;
};
constexpr double kSettlingSeconds = 1.0;

double perSecond(double from, double to, double seconds) { return from < 0 || to < 0 ? -1 : (to - from) / seconds; }

Steady oursSteady(double seconds, pid_t server) {
    X11ScreenStream stream(leftRegion(), {[](X11ScreenStream::Frame) {}, stoppedByItself, {}});
    if (auto started = stream.start(); !started) {
        std::fprintf(stderr, "couldn't start: %s\n", started.error().description.c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettlingSeconds));
    const auto statsBefore = stream.statistics();
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF), serverBefore = processCpuSeconds(server);
    const int64_t start = hostTimeNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuAfter = bench::cpuSeconds(RUSAGE_SELF), serverAfter = processCpuSeconds(server);
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    const auto statsAfter = stream.statistics();
    stream.stop();
    Steady s;
    s.framesPerSecond = static_cast<double>(statsAfter.delivered - statsBefore.delivered) / elapsed;
    s.grabsPerSecond = static_cast<double>(statsAfter.grabs - statsBefore.grabs) / elapsed;
    s.cpuPerSecond = (cpuAfter - cpuBefore) / elapsed;
    s.serverPerSecond = perSecond(serverBefore, serverAfter, elapsed);
    return s;
}

// ffmpeg's x11grab of the same region into the null muxer, measured over the same kind of span
// while it runs.
Steady ffmpegSteady(double seconds, pid_t server, const std::string& log) {
    const char* display = std::getenv("DISPLAY");
    const std::string input = std::string(display ? display : ":0") + "+" + std::to_string(kRegionX) + "," +
                              std::to_string(kRegionY);
    const double runSeconds = kSettlingSeconds + seconds + 1.0;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        const std::string size = std::to_string(kRegionW) + "x" + std::to_string(kRegionH);
        const std::string rate = std::to_string(kFps), length = std::to_string(runSeconds);
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info", "-f", "x11grab", "-framerate",
               rate.c_str(), "-video_size", size.c_str(), "-draw_mouse", "1", "-i", input.c_str(), "-t", length.c_str(),
               "-pix_fmt", "nv12", "-f", "null", "-", nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettlingSeconds));
    const double cpuBefore = processCpuSeconds(pid), serverBefore = processCpuSeconds(server);
    const int64_t start = hostTimeNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuAfter = processCpuSeconds(pid), serverAfter = processCpuSeconds(server);
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    int status = 0;
    waitpid(pid, &status, 0);
    Steady s;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!s.ok) std::fprintf(stderr, "ffmpeg failed; see %s\n", log.c_str());
    s.framesPerSecond = static_cast<double>(lastProgress(log).frames) / runSeconds;
    s.cpuPerSecond = perSecond(cpuBefore, cpuAfter, elapsed);
    s.serverPerSecond = perSecond(serverBefore, serverAfter, elapsed);
    return s;
}

// The X server alone, nothing capturing.
Steady nobodySteady(double seconds, pid_t server) {
    const double serverBefore = processCpuSeconds(server);
    const int64_t start = hostTimeNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Steady s;
    s.serverPerSecond = perSecond(serverBefore, processCpuSeconds(server), nsToSeconds(hostTimeNs() - start));
    return s;
}

void printSteady(const char* who, const Steady& s) {
    auto figure = [](double v, double scale) {
        char text[32];
        if (v < 0) std::snprintf(text, sizeof text, "-");
        else std::snprintf(text, sizeof text, "%.1f", v * scale);
        return std::string(text);
    };
    std::printf("%-34s %10s %10s %14s %18s\n", who, figure(s.framesPerSecond, 1).c_str(), figure(s.grabsPerSecond, 1).c_str(),
                figure(s.cpuPerSecond, 1000).c_str(), figure(s.serverPerSecond, 1000).c_str());
}

// What ffprobe reads in a movie's first video stream.
struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    uint64_t packets = 0;
};
Probe probe(const std::string& path) {
    const std::string text = output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                    "stream=codec_name,width,height,nb_read_packets -of csv=p=0 '" + path + "'");
    Probe p;
    char codec[32] = {};
    unsigned long long packets = 0;
    if (std::sscanf(text.c_str(), "%31[^,],%d,%d,%llu", codec, &p.width, &p.height, &packets) == 4) {
        p.codec = codec;
        p.packets = packets;
    }
    return p;
}
// Decodes a movie's first video stream frame by frame, as stored (no frame made up or left
// out), and counts its frames and the fresh ones among them: pictures that differ from the one
// before, the first included. A lossy encoder given the same picture again sends a little more
// of it, so a repeated picture decodes a few levels off the one before and a hash would count
// it as new: the pictures are compared by the mean luma of their 16×16 blocks instead, and one
// is fresh when some block moved by more than that noise (a repeat of these scenes moves a
// block by at most 4 levels of 255, most new pictures by 40 or more).
struct Decoded {
    uint64_t frames = 0;
    uint64_t fresh = 0;
};
constexpr int kBlocksAcross = kWidth / 16, kBlocksDown = (kHeight + 15) / 16;
constexpr int kFreshBlockChange = 4;   // levels of 255
Decoded countFresh(const std::string& path) {
    Decoded counted;
    FILE* p = popen(("ffmpeg -hide_banner -nostdin -loglevel error -i '" + path +
                     "' -map 0:v:0 -fps_mode passthrough -vf scale=" + std::to_string(kBlocksAcross) + ":" +
                     std::to_string(kBlocksDown) + ":flags=area,format=gray -f rawvideo - 2>/dev/null")
                        .c_str(),
                    "r");
    if (!p) return counted;
    std::vector<uint8_t> previous, frame(static_cast<size_t>(kBlocksAcross) * kBlocksDown);
    while (std::fread(frame.data(), 1, frame.size(), p) == frame.size()) {
        ++counted.frames;
        int largest = previous.empty() ? 255 : 0;
        for (size_t i = 0; i < previous.size(); ++i) largest = std::max(largest, std::abs(frame[i] - previous[i]));
        if (largest > kFreshBlockChange) ++counted.fresh;
        previous.swap(frame);
        frame.resize(previous.size());
    }
    pclose(p);
    return counted;
}

void reportProbe(const char* who, const std::string& path, const Probe& p) {
    if (p.codec == "hevc" && p.width == kWidth && p.height == kHeight) return;
    std::printf("%s: the movie is not %dx%d HEVC: ffprobe reads codec '%s', %dx%d (%s)\n", who, kWidth, kHeight,
                p.codec.c_str(), p.width, p.height, path.c_str());
}

struct Recorded {
    uint64_t written = 0;       // frames the writer took
    uint64_t dropped = 0;
    uint64_t missedTicks = 0;   // ours: of `dropped`, intervals missed or changes not handed on
    uint64_t inMovie = 0;       // frames ffprobe counts in the movie
    uint64_t fresh = 0;         // decoded frames whose picture differs from the one before
    uint64_t repeated = 0;      // ffmpeg's duplicates to keep its constant rate
    double cpuPerSecond = 0;    // per recorded second
    double prepareMs = -1;      // ours: preparing the stream, before it is asked to start
    double firstFrameMs = -1;   // ours: from asking the stream to start to the first frame's time
    double firstHandedOnMs = -1;   // ours: from asking the stream to start to the first frame on the lane's queue
    bool ok = false;
};

// Our stream into the screen lane's track writer, as a take records the screen: each frame
// hops to the lane's queue and is appended there; a busy writer gives the frame up.
Recorded oursRecording(double seconds, const std::string& path) {
    SerialQueue queue(std::string(kBundleIdentifier) + ".capture.screen");
    std::shared_ptr<TrackWriter> writer;
    queue.sync([&] {
        auto made = TrackWriter::create(
            path, {{QStringLiteral("screen"), MediaType::video, WriterSettings::screen(kWidth, kHeight, kFps), true}},
            queue);
        if (made) writer = *made;
    });
    if (!writer) {
        std::fprintf(stderr, "couldn't create the writer\n");
        std::exit(1);
    }
    uint64_t written = 0, notWritten = 0;   // on the queue
    std::promise<std::pair<int64_t, int64_t>> firstFrame;   // its time, and when it reached the queue
    bool sessionStarted = false;         // on the queue
    X11ScreenStream stream(leftMonitor(), {[&](X11ScreenStream::Frame frame) {
                                               queue.async([&, frame = std::move(frame)] {
                                                   const auto at = MediaTime::fromNanoseconds(frame.hostTimeNs);
                                                   if (!sessionStarted) {
                                                       writer->startSession(at);
                                                       sessionStarted = true;
                                                       firstFrame.set_value({frame.hostTimeNs, hostTimeNs()});
                                                   }
                                                   const auto result = writer->append(SampleBuffer::video(frame.pixels, at), 0);
                                                   ++(result == TrackWriter::AppendResult::written ? written : notWritten);
                                               });
                                           },
                                           stoppedByItself, {}});
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const int64_t prepareNs = hostTimeNs();
    if (auto prepared = stream.prepare(); !prepared) {
        std::fprintf(stderr, "couldn't prepare: %s\n", prepared.error().description.c_str());
        std::exit(1);
    }
    const int64_t askedNs = hostTimeNs();
    if (auto started = stream.start(); !started) {
        std::fprintf(stderr, "couldn't start: %s\n", started.error().description.c_str());
        std::exit(1);
    }
    auto firstArrival = firstFrame.get_future();
    if (firstArrival.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "no frame came\n");
        std::exit(1);
    }
    const auto [first, firstHandedOn] = firstArrival.get();
    const int64_t stopNs = first + static_cast<int64_t>(seconds * kNsPerSecond);
    std::this_thread::sleep_for(std::chrono::nanoseconds(stopNs - hostTimeNs()));
    stream.stop();
    std::promise<bool> done;
    writer->finish(MediaTime::fromNanoseconds(stopNs), [](int) { return std::nullopt; },
                   [&](Expected<void, RecordingError> r) { done.set_value(r.hasValue()); });
    Recorded r;
    r.ok = done.get_future().get();
    r.prepareMs = nsToSeconds(askedNs - prepareNs) * 1000.0;
    r.firstFrameMs = nsToSeconds(first - askedNs) * 1000.0;
    r.firstHandedOnMs = nsToSeconds(firstHandedOn - askedNs) * 1000.0;
    r.cpuPerSecond = (bench::cpuSeconds(RUSAGE_SELF) - cpuBefore) / seconds;
    queue.sync([&] {
        r.written = written;
        // The frame intervals the stream missed, and every frame the writer did not take (it was
        // busy, or the file failed).
        const auto stats = stream.statistics();
        r.missedTicks = stats.dropped + stats.droppedInFlight;
        r.dropped = r.missedTicks + notWritten;
        if (static_cast<uint64_t>(writer->droppedCounts()[0]) != notWritten)
            std::fprintf(stderr, "the writer counts %lld busy drops of %llu frames not written\n",
                         static_cast<long long>(writer->droppedCounts()[0]), static_cast<unsigned long long>(notWritten));
    });
    if (!r.ok) std::fprintf(stderr, "finishing our movie failed\n");
    writer.reset();
    return r;
}

// x11grab into the same encoder with the writer's settings (libx265 as our writer drives it).
Recorded ffmpegRecording(double seconds, const std::string& path, const std::string& log) {
    std::string options;
    for (const std::string& option : bench::screenEncoderOptions(kWidth, kHeight, kFps)) options += " " + option;
    const std::string command = x11grabInput(seconds) + " -y" + options + " '" + path + "' 2>" + log;
    Recorded r;
    const double cpu = runMeasured(command, &r.ok);
    if (!r.ok) std::fprintf(stderr, "ffmpeg failed; see %s\n", log.c_str());
    const Progress progress = lastProgress(log);
    r.written = progress.frames;
    r.repeated = progress.duplicated;
    // What it dropped, and what it never produced of the frames the time asks for.
    const auto expected = static_cast<uint64_t>(seconds * kFps + 0.5);
    r.dropped = progress.dropped + (expected > progress.frames ? expected - progress.frames : 0);
    r.cpuPerSecond = cpu / seconds;
    return r;
}

// Prints one recording pair: ours and ffmpeg's.
void printRecordings(double seconds, Recorded c, Recorded d, const std::string& oursPath, const std::string& peerPath) {
    const Probe oursProbe = probe(oursPath);
    const Probe peerProbe = probe(peerPath);
    c.inMovie = oursProbe.packets;
    d.inMovie = peerProbe.packets;
    const Decoded oursDecoded = countFresh(oursPath);
    const Decoded peerDecoded = countFresh(peerPath);
    c.fresh = oursDecoded.fresh;
    d.fresh = peerDecoded.fresh;
    if (oursDecoded.frames != c.inMovie || peerDecoded.frames != d.inMovie)
        std::printf("decoded frames differ from the packets: norvale %llu of %llu, ffmpeg %llu of %llu\n",
                    static_cast<unsigned long long>(oursDecoded.frames), static_cast<unsigned long long>(c.inMovie),
                    static_cast<unsigned long long>(peerDecoded.frames), static_cast<unsigned long long>(d.inMovie));
    std::printf("recording (HEVC %lld bit/s into a .mov; at most %llu frames at the rate)\n",
                static_cast<long long>(WriterSettings::screenBitRate(kWidth, kHeight, kFps)),
                static_cast<unsigned long long>(seconds * kFps + 0.5));
    // "fresh": decoded frames that are new pictures, not the one before again.
    const auto oursFresh = c.fresh;
    const auto peerFresh = d.fresh;
    std::printf("%-18s %10s %10s %10s %10s %10s %14s\n", "", "written", "in movie", "dropped", "repeated", "fresh",
                "CPU s per s");
    std::printf("%-18s %10llu %10llu %10llu %10s %10llu %14.3f\n", "norvale", static_cast<unsigned long long>(c.written),
                static_cast<unsigned long long>(c.inMovie), static_cast<unsigned long long>(c.dropped), "-",
                static_cast<unsigned long long>(oursFresh), c.cpuPerSecond);
    std::printf("%-18s %10llu %10llu %10llu %10llu %10llu %14.3f\n", "ffmpeg x11grab",
                static_cast<unsigned long long>(d.written), static_cast<unsigned long long>(d.inMovie),
                static_cast<unsigned long long>(d.dropped), static_cast<unsigned long long>(d.repeated),
                static_cast<unsigned long long>(peerFresh), d.cpuPerSecond);
    std::printf("norvale's dropped frames: %llu frame intervals the stream missed or changes it could not hand on, "
                "%llu frames the writer did not take\n",
                static_cast<unsigned long long>(c.missedTicks), static_cast<unsigned long long>(c.dropped - c.missedTicks));
    std::printf("norvale's first frame: %.1f ms after the stream was asked to start, on the lane's queue after %.1f ms "
                "(preparing it took %.1f ms before)\n",
                c.firstFrameMs, c.firstHandedOnMs, c.prepareMs);
    reportProbe("norvale", oursPath, oursProbe);
    reportProbe("ffmpeg x11grab", peerPath, peerProbe);
    if (d.cpuPerSecond > 0) std::printf("CPU ratio norvale / ffmpeg per recorded s: %.2f\n", c.cpuPerSecond / d.cpuPerSecond);
    if (d.inMovie > 0 && peerFresh > 0)
        std::printf("ratio norvale / ffmpeg: %.2f frames in the movie, %.2f fresh frames\n",
                    static_cast<double>(c.inMovie) / static_cast<double>(d.inMovie),
                    static_cast<double>(oursFresh) / static_cast<double>(peerFresh));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    // "recordings": the ordinary desktop, the full-motion video and the sixty changes a second;
    // otherwise the scenes named in a comma-separated list: ordinary, capture (full motion,
    // capture only), motion (full motion, recorded), video, sixty, beside.
    const std::string scenes = argc > 2 ? (std::strcmp(argv[2], "recordings") == 0 ? "ordinary,video,sixty" : argv[2])
                                        : "ordinary,capture,motion,video,sixty,beside";
    auto runs = [&](const char* scene) { return ("," + scenes + ",").find("," + std::string(scene) + ",") != std::string::npos; };
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (source scripts/test-env.sh; norvale_start_test_env)\n");
        return 1;
    }
    QTemporaryDir dir;   // the movies and ffmpeg's logs; kept when ffmpeg fails
    if (!dir.isValid()) {
        std::fprintf(stderr, "couldn't make a temporary directory\n");
        return 1;
    }
    auto inDir = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)).toStdString(); };
    std::printf("%dx%d at %d fps for %.0f s, %d cores usable\n", kWidth, kHeight, kFps, seconds, bench::usableCores());
    bool peerOk = true;
    // Records the scene on screen with ours and with ffmpeg, one after the other, and prints both.
    auto recordBoth = [&](const std::string& scene) {
        const std::string oursPath = inDir((scene + "-norvale.mov").c_str());
        const std::string peerPath = inDir((scene + "-ffmpeg.mov").c_str());
        const Recorded c = oursRecording(seconds, oursPath);
        const Recorded d = ffmpegRecording(seconds, peerPath, inDir((scene + "-x11grab-hevc.log").c_str()));
        peerOk = peerOk && d.ok;
        printRecordings(seconds, c, d, oursPath, peerPath);
    };

    if (runs("ordinary")) {
        std::printf("\n(a) an ordinary desktop: still windows, a terminal printing a line every 0.5 s, the pointer "
                    "moving every 3 s\n");
        std::fflush(stdout);
        OrdinaryDesktop desktop;
        recordBoth("ordinary");
    }

    if (runs("capture") || runs("motion")) {
        std::printf("\n(b) full motion: a window moving all the time\n");
        std::fflush(stdout);
        MovingWindow window;
        if (runs("capture")) {
            const Figures a = ours(seconds);
            const Figures b = ffmpeg(seconds, inDir("x11grab-null.log"));
            peerOk = peerOk && b.ok;
            std::printf("capture only (no encoding)\n");
            std::printf("%-18s %10s %10s %14s\n", "", "delivered", "dropped", "CPU s per s");
            std::printf("%-18s %10llu %10llu %14.3f\n", "norvale", static_cast<unsigned long long>(a.delivered),
                        static_cast<unsigned long long>(a.dropped), a.cpuPerSecond);
            std::printf("%-18s %10llu %10llu %14.3f\n", "ffmpeg x11grab", static_cast<unsigned long long>(b.delivered),
                        static_cast<unsigned long long>(b.dropped), b.cpuPerSecond);
            if (b.cpuPerSecond > 0) std::printf("CPU ratio norvale / ffmpeg: %.2f\n", a.cpuPerSecond / b.cpuPerSecond);
            std::printf("\n");
        }
        if (runs("motion")) {
            recordBoth("motion");
        }
    }

    if (runs("video")) {
        std::printf("\n(c) full-motion video: a 1920x1080 60 fps test picture playing over the whole monitor\n");
        std::fflush(stdout);
        PlayingVideo video;
        recordBoth("video");
    }
    if (runs("sixty")) {
        std::printf("\n(d) sixty changes a second: a %dx%d picture drawn anew in place every 1/60 s\n",
                    SixtyHertzPicture::kW, SixtyHertzPicture::kH);
        std::fflush(stdout);
        SixtyHertzPicture picture;
        recordBoth("sixty");
    }
    if (runs("beside")) {
        std::printf("\n(e) damage beside the recorded area: a %dx%d region at %d fps (capture only), a %dx%d window "
                    "beside it drawn anew every %lld ms\n",
                    kRegionW, kRegionH, kFps, kBesideW, kBesideH, static_cast<long long>(kBesidePeriodNs / 1'000'000));
        std::fflush(stdout);
        const pid_t server = xServerProcess();
        std::system("xdotool mousemove 1800 1000");   // still, away from the region
        const Steady still = oursSteady(seconds, server);
        Steady alone, beside, peer;
        {
            RepaintedWindow window(kBesideX, kBesideY, kBesideW, kBesideH, kBesidePeriodNs);
            alone = nobodySteady(seconds, server);
            beside = oursSteady(seconds, server);
            peer = ffmpegSteady(seconds, server, inDir("x11grab-beside.log"));
            peerOk = peerOk && peer.ok;
        }
        std::printf("over %.0f s after a settling second\n", seconds);
        std::printf("%-34s %10s %10s %14s %18s\n", "", "frames/s", "grabs/s", "CPU ms per s", "X server ms per s");
        printSteady("norvale, still screen", still);
        printSteady("norvale, window drawn beside", beside);
        printSteady("ffmpeg x11grab, window drawn beside", peer);
        printSteady("nothing capturing, window beside", alone);
        if (still.cpuPerSecond > 0)
            std::printf("CPU ratio norvale with the window drawn beside / still screen: %.2f\n",
                        beside.cpuPerSecond / still.cpuPerSecond);
        if (peer.cpuPerSecond > 0)
            std::printf("CPU ratio norvale / ffmpeg with the window drawn beside: %.2f\n", beside.cpuPerSecond / peer.cpuPerSecond);
        if (beside.serverPerSecond >= 0 && alone.serverPerSecond >= 0 && peer.serverPerSecond >= 0)
            std::printf("X server ms per s for the capture (less nothing capturing): norvale %.1f, ffmpeg %.1f\n",
                        (beside.serverPerSecond - alone.serverPerSecond) * 1000,
                        (peer.serverPerSecond - alone.serverPerSecond) * 1000);
    }
    if (!peerOk) dir.setAutoRemove(false);
    return 0;
}
