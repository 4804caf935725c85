// Screen capture figures: 20 s of the 1920×1080 left monitor of the test display at 60 fps,
// with a window moving over it, through our stream (shared-memory grabs, our own windows left
// out, pointer drawn, NV12 output) and through ffmpeg's x11grab (raw frames to the null muxer)
// in the same run. Capture only: nothing is encoded on either side.
//
// Run it under the test display: source scripts/test-env.sh; norvale_start_test_env; then
// build-…-rel/bench/screen_capture/screen_capture [seconds].

#include "platform/X11ScreenStream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace norvale::platform;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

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

struct Figures {
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    double cpuPerSecond = 0;
};

Figures ours(double seconds) {
    X11ScreenStream::Configuration c;
    c.monitorName = "NV-LEFT";
    c.displayRect = Rect(0, 0, 1920, 1080);
    c.width = 1920;
    c.height = 1080;
    c.pixelFormat = PixelFormat::nv12;
    c.minimumFrameIntervalNs = kNsPerSecond / 60;
    c.showsCursor = true;
    c.excludedProcessIDs = {getpid()};
    X11ScreenStream stream(c, {[](X11ScreenStream::Frame) {}, [](X11ScreenStream::Error e) {
                                   std::fprintf(stderr, "stream stopped: %s\n", e.description.c_str());
                               },
                               {}});
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const int64_t start = hostTimeNs();
    if (auto started = stream.start(); !started) {
        std::fprintf(stderr, "couldn't start: %s\n", started.error().description.c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream.stop();
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    const auto stats = stream.statistics();
    return {stats.delivered, stats.dropped, (cpuSeconds(RUSAGE_SELF) - cpuBefore) / elapsed};
}

Figures ffmpeg(double seconds) {
    const char* display = std::getenv("DISPLAY");
    const std::string log = "/tmp/norvale-bench-x11grab-" + std::to_string(getpid()) + ".log";
    const int64_t start = hostTimeNs();
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel info -f x11grab -framerate 60 -video_size "
                                "1920x1080 -draw_mouse 1 -i '" +
                                std::string(display ? display : ":0") + "+0,0' -t " + std::to_string(seconds) +
                                " -pix_fmt nv12 -f null - 2>" + log;
    // Its own CPU time only, not that of the window mover's helpers running meanwhile.
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "ffmpeg failed; see %s\n", log.c_str());
    const double elapsed = nsToSeconds(hostTimeNs() - start);
    Figures f;
    f.cpuPerSecond = (usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                      usage.ru_stime.tv_usec / 1e6) / elapsed;
    // The last progress line: "frame= 1200 fps= 60 ... drop=3 ...".
    const std::string text = output("tr '\\r' '\\n' < " + log + " | grep 'frame=' | tail -1");
    auto number = [&](const char* key) -> uint64_t {
        const auto at = text.find(key);
        return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
    };
    f.delivered = number("frame=");
    f.dropped = number("drop=");
    std::remove(log.c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (source scripts/test-env.sh; norvale_start_test_env)\n");
        return 1;
    }
    MovingWindow window;
    const Figures a = ours(seconds);
    const Figures b = ffmpeg(seconds);
    std::printf("screen capture, 1920x1080 at 60 fps for %.0f s, a window moving, capture only (no encoding)\n", seconds);
    std::printf("%-18s %10s %10s %14s\n", "", "delivered", "dropped", "CPU s per s");
    std::printf("%-18s %10llu %10llu %14.3f\n", "norvale", static_cast<unsigned long long>(a.delivered),
                static_cast<unsigned long long>(a.dropped), a.cpuPerSecond);
    std::printf("%-18s %10llu %10llu %14.3f\n", "ffmpeg x11grab", static_cast<unsigned long long>(b.delivered),
                static_cast<unsigned long long>(b.dropped), b.cpuPerSecond);
    if (b.cpuPerSecond > 0) std::printf("CPU ratio norvale / ffmpeg: %.2f\n", a.cpuPerSecond / b.cpuPerSecond);
    return 0;
}
