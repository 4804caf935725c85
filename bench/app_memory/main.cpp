// The idle application's memory over many takes: the real program, started as a user who finished
// onboarding, idles in the tray; then takes of the display under the pointer, each started with a
// `norvale://record` launch and Return in the picker, a few seconds of a window moving on the
// recorded monitor, stopped with a `norvale://stop` launch, its editor opened and closed as a user
// would. The resident memory (VmRSS) is read once the program has idled (steady for a while): at
// launch, after the first take and after the last. Two copies run side by side, each in a home of
// its own, and take turns: one keeping what it frees (NORVALE_KEEP_FREED_MEMORY: as it was before
// it gave memory back), one as it ships. Beside the memory, what the capture did in both: the
// frames of the takes' screen movies per second, and the program's CPU time (per second while
// taking and per frame) and page faults while taking; and how long the trims took.
//
// Run it under the test display: source scripts/test-env.sh; norvale_start_test_env; then
// build-…/bench/app_memory/bench_app_memory [takes [seconds per take [program]]] (20 takes of
// 3 s by default, the program of the same build tree); under `taskset -c 0,1` for a two-core
// machine.

#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "session/SessionFolder.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

constexpr double kIdleSettledSeconds = 4;   // the memory moved less than kIdleSettledKb meanwhile
constexpr long kIdleSettledKb = 1024;
constexpr double kIdleLimitSeconds = 60;

std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) text += buffer;
        pclose(p);
    }
    return text;
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Waits until `done` holds, checking every 100 ms, for at most `limitSeconds`.
template <class F>
bool waitFor(F&& done, double limitSeconds) {
    const double end = bench::now() + limitSeconds;
    while (bench::now() < end) {
        if (done()) return true;
        sleepFor(0.1);
    }
    return done();
}

// A home of its own: settings of a user who finished onboarding and chose a recordings folder,
// with a one-second countdown; everything else as a new user has it.
struct Home {
    Home() {
        const fs::path root = dir.path().toStdString();
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all);
        fs::create_directories(recordings());
        {
            platform::UserDefaults defaults(root / ".config" / "org.norvale.Norvale" / "settings.json");
            AppSettings settings(defaults);
            settings.setHasCompletedOnboarding(true);
            settings.setCountdownSeconds(1);
            if (const auto bookmark = platform::PathBookmark::makeData(recordings())) settings.setRecordingsFolderBookmark(*bookmark);
        }
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("QT_", 0) == 0 ||
                entry.rfind("NORVALE_KEEP_FREED_MEMORY=", 0) == 0)
                continue;
            environment.push_back(entry);
        }
        const std::string home = root.string();
        for (const std::string& entry : {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                         "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                                         "XDG_RUNTIME_DIR=" + home + "/runtime", std::string("QT_QPA_PLATFORM=xcb"),
                                         std::string("QT_LOGGING_RULES=org.norvale.*.info=true;org.norvale.Norvale.app.debug=true")})
            environment.push_back(entry);
    }
    fs::path recordings() const { return fs::path(dir.path().toStdString()) / "Movies" / "Norvale"; }
    fs::path log() const { return fs::path(dir.path().toStdString()) / "norvale.log"; }

    QTemporaryDir dir;
    std::vector<std::string> environment;
};

// Starts `program` with `arguments` in `environment`, its output appended to `log`; -1 when it did not start.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const fs::path& log) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<long> residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// What the kernel counted for `pid` so far: user plus system CPU seconds, and minor page faults
// (a page touched for the first time since it was mapped or given back).
struct Usage {
    double cpuSeconds = 0;
    double minorFaults = 0;
};

Usage usage(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long faults = 0, user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 10) faults = std::stoull(field);
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return {double(user + system) / double(sysconf(_SC_CLK_TCK)), double(faults)};
}

// The resident memory once it stopped moving; none when it kept moving or the program ended.
std::optional<long> idleResidentKb(pid_t pid) {
    std::vector<std::pair<double, long>> samples;
    const double end = bench::now() + kIdleLimitSeconds;
    while (bench::now() < end) {
        const std::optional<long> kb = residentKb(pid);
        if (!kb) return std::nullopt;
        const double t = bench::now();
        samples.emplace_back(t, *kb);
        std::erase_if(samples, [&](const auto& s) { return s.first < t - kIdleSettledSeconds; });
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        if (samples.front().first <= t - kIdleSettledSeconds + 0.5 && high->second - low->second < kIdleSettledKb) {
            return *kb;
        }
        sleepFor(0.25);
    }
    return std::nullopt;
}

// A window moving back and forth over the recorded monitor until stopped.
class MovingWindow {
public:
    MovingWindow() {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("xmessage", "xmessage", "-bg", "#3366cc", "-fg", "#3366cc", "-title", "bench-memory-mover", "-geometry",
                   "400x300+100+300", "-buttons", "", " ", nullptr);
            _exit(127);
        }
        m_id = std::stoul("0" + output("xdotool search --sync --name '^bench-memory-mover$' | head -1"));
        m_thread = std::thread([this] {
            int x = 100, step = 24;
            while (!m_stop) {
                x += step;
                if (x < 0 || x > 1400) step = -step;
                bench::run({"xdotool", "windowmove", std::to_string(m_id), std::to_string(x), "300"});
                sleepFor(0.016);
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

// The visible editor window of `pid` (its title has an em dash), if one is open.
std::optional<std::string> editorWindow(pid_t pid) {
    std::istringstream lines(output("wmctrl -lp"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, desktop;
        long owner = 0;
        fields >> id >> desktop >> owner;
        if (owner == pid && line.find("\xE2\x80\x94") != std::string::npos) return id;
    }
    return std::nullopt;
}

struct Movie {
    long frames = 0;
    double seconds = 0;
};

// The frames and duration of the newest take's screen movie.
std::optional<Movie> newestScreenMovie(const fs::path& recordings) {
    std::optional<fs::path> newest;
    fs::file_time_type newestTime;
    for (const auto& entry : fs::recursive_directory_iterator(recordings)) {
        if (entry.path().filename() != SessionFolder::kScreenFileName) continue;
        const auto time = entry.last_write_time();
        if (!newest || time > newestTime) newest = entry.path(), newestTime = time;
    }
    if (!newest) return std::nullopt;
    std::string text;
    if (bench::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=nb_read_packets,duration", "-of", "default=nw=1", newest->string()},
                   nullptr, &text) != 0)
        return std::nullopt;
    Movie movie;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "nb_read_packets") movie.frames = std::atol(value.c_str());
        if (key == "duration") movie.seconds = std::atof(value.c_str());
    }
    if (movie.frames <= 0 || movie.seconds <= 0) return std::nullopt;
    return movie;
}

struct Figures {
    long launchKb = 0;
    long oneTakeKb = 0;
    long lastKb = 0;
    double frames = 0;         // in the takes' screen movies
    double movieSeconds = 0;   // their length
    double cpuSeconds = 0;     // the program's, while taking
    double minorFaults = 0;    // the program's, while taking
    double takingSeconds = 0;  // the span that CPU time was read over

    double framesPerSecond() const { return frames / movieSeconds; }
    double cpuMsPerSecond() const { return cpuSeconds * 1000 / takingSeconds; }
    double cpuMsPerFrame() const { return cpuMsPerSecond() / framesPerSecond(); }
    double faultsPerSecond() const { return minorFaults / takingSeconds; }

    // Take by take: frames per second of its movie, and CPU ms per frame while taking.
    std::vector<double> takeFramesPerSecond;
    std::vector<double> takeCpuMsPerFrame;
};

// One running copy of the program in a home of its own, and what was measured of it.
class Drill {
public:
    Drill(std::string program, bool keepsFreedMemory, double takeSeconds)
        : m_program(std::move(program)), m_takeSeconds(takeSeconds) {
        if (keepsFreedMemory) m_home.environment.push_back("NORVALE_KEEP_FREED_MEMORY=1");
    }
    ~Drill() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!waitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 30)) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    Drill(const Drill&) = delete;
    Drill& operator=(const Drill&) = delete;

    bool launch() {
        m_pid = spawn(m_program, {}, m_home.environment, m_home.log());
        if (m_pid <= 0) return failed("the program did not start");
        const std::optional<long> idle = idleResidentKb(m_pid);
        if (!idle) return failed("the program did not settle after its launch");
        figures.launchKb = *idle;
        return true;
    }

    // The resident memory once idle, after the first take or the last.
    bool measureIdle(bool first, bool last) {
        const std::optional<long> idle = idleResidentKb(m_pid);
        if (!idle) return failed("the program did not settle after a take");
        if (first) figures.oneTakeKb = *idle;
        if (last) figures.lastKb = *idle;
        return true;
    }

    bool take() {
        const size_t n = ++m_takes;
        double takeCpuSeconds = 0, takeSeconds = 0;
        bench::run({"xdotool", "mousemove", "900", "500"});
        if (!command("norvale://record") ||
            !waitFor([&] { return count(log(), "record from another app while idle") >= n; }, 30)) {
            return failed("the record command was not heard");
        }
        // The picker covers the displays; Return takes the display under the pointer.
        if (!waitFor([&] {
                bench::run({"xdotool", "key", "Return"});
                return count(log(), "Recording a display") >= n;
            }, 60)) {
            return failed("the take did not start");
        }
        {
            MovingWindow mover;
            const Usage before = usage(m_pid);
            const double start = bench::now();
            sleepFor(m_takeSeconds);
            const Usage after = usage(m_pid);
            takeCpuSeconds = after.cpuSeconds - before.cpuSeconds;
            takeSeconds = bench::now() - start;
            figures.cpuSeconds += takeCpuSeconds;
            figures.minorFaults += after.minorFaults - before.minorFaults;
            figures.takingSeconds += takeSeconds;
        }
        if (!command("norvale://stop") || !waitFor([&] { return count(log(), "Recording saved") >= n; }, 120)) {
            return failed("the take did not stop");
        }
        std::optional<std::string> editor;
        if (!waitFor([&] { return (editor = editorWindow(m_pid)).has_value(); }, 60)) {
            return failed("no editor opened");
        }
        sleepFor(2);   // a look at it
        bench::run({"wmctrl", "-i", "-c", *editor});
        if (!waitFor([&] { return !editorWindow(m_pid); }, 30)) return failed("the editor did not close");
        const std::optional<Movie> movie = newestScreenMovie(m_home.recordings());
        if (!movie) return failed("the take's screen movie has no frames");
        figures.frames += double(movie->frames);
        figures.movieSeconds += movie->seconds;
        const double framesPerSecond = double(movie->frames) / movie->seconds;
        figures.takeFramesPerSecond.push_back(framesPerSecond);
        figures.takeCpuMsPerFrame.push_back(takeCpuSeconds * 1000 / takeSeconds / framesPerSecond);
        return true;
    }

    long residentKbNow() const { return residentKb(m_pid).value_or(0); }
    // How long each trim took, as the program logged it.
    std::vector<double> trimMs() const {
        static const std::string kLine = "Gave freed memory back in ";
        std::vector<double> ms;
        const std::string text = log();
        for (size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1))
            ms.push_back(std::atof(text.c_str() + at + kLine.size()));
        return ms;
    }

    Figures figures;

private:
    bool failed(const std::string& why) {
        std::fprintf(stderr, "%s; its log:\n%s\n", why.c_str(), log().c_str());
        return false;
    }

    std::string log() const { return readFile(m_home.log()); }

    // Runs a second launch with `url` and waits for it to hand it over.
    bool command(const std::string& url) {
        const pid_t pid = spawn(m_program, {url}, m_home.environment, m_home.log());
        if (pid <= 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    Home m_home;
    const std::string m_program;
    const double m_takeSeconds;
    size_t m_takes = 0;
    pid_t m_pid = -1;
};

double mb(long kb) { return double(kb) / 1024; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 3.0;
    const std::string program = argc > 3 ? argv[3] : NORVALE_PROGRAM;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No display: start the test environment first (scripts/test-env.sh).\n");
        return 1;
    }
    std::printf("%s: %d takes of %.0f s of the display under the pointer, each editor opened and closed\n",
                program.c_str(), takes, seconds);
    std::fflush(stdout);
    // Both copies run side by side and take turns, the first to take changing every turn, so that
    // what else the machine does meanwhile weighs on both alike.
    struct Row {
        const char* name;
        std::unique_ptr<Drill> drill;
    };
    Row rows[] = {{"keeping what it frees", std::make_unique<Drill>(program, true, seconds)},
                  {"giving it back", std::make_unique<Drill>(program, false, seconds)}};
    for (Row& row : rows) {
        if (!row.drill->launch()) return 1;
    }
    for (int take = 1; take <= takes; ++take) {
        for (size_t turn = 0; turn < std::size(rows); ++turn) {
            Row& row = rows[(turn + size_t(take)) % std::size(rows)];
            if (!row.drill->take()) return 1;
            if ((take == 1 || take == takes) && !row.drill->measureIdle(take == 1, take == takes)) return 1;
            const Figures& f = row.drill->figures;
            std::fprintf(stderr, "take %d/%d, %s: %ld MB; %.1f frames per second, %.1f CPU ms per frame\n", take, takes,
                         row.name, row.drill->residentKbNow() / 1024, f.takeFramesPerSecond.back(), f.takeCpuMsPerFrame.back());
        }
    }
    std::printf("%-24s %10s %10s %12s %10s %10s\n", "idle resident memory", "launch", "1 take", "last take", "1 take ×",
                "last ×");
    for (const Row& row : rows) {
        const Figures& f = row.drill->figures;
        std::printf("%-24s %7.0f MB %7.0f MB %9.0f MB %9.2f× %9.2f×\n", row.name, mb(f.launchKb), mb(f.oneTakeKb),
                    mb(f.lastKb), double(f.oneTakeKb) / double(f.launchKb), double(f.lastKb) / double(f.launchKb));
    }
    std::printf("%-24s %18s %18s %18s %18s\n", "the capture", "frames per second", "CPU ms per second", "CPU ms per frame",
                "page faults per s");
    for (const Row& row : rows) {
        const Figures& f = row.drill->figures;
        std::printf("%-24s %18.1f %18.0f %18.1f %18.0f\n", row.name, f.framesPerSecond(), f.cpuMsPerSecond(),
                    f.cpuMsPerFrame(), f.faultsPerSecond());
    }
    const std::vector<double> trims = rows[1].drill->trimMs();
    if (!trims.empty()) {
        std::printf("its trims (on a worker, none while taking): %zu, %.0f ms on average, %.0f ms at most\n", trims.size(),
                    std::accumulate(trims.begin(), trims.end(), 0.0) / double(trims.size()),
                    *std::max_element(trims.begin(), trims.end()));
    }
    const Figures& before = rows[0].drill->figures;
    const Figures& after = rows[1].drill->figures;
    // Each take beside the other copy's of the same turn: the median of their ratios.
    const auto medianRatio = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) ratios.push_back(a[i] / b[i]);
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        return ratios[ratios.size() / 2];
    };
    std::printf("after %d takes: %.2f× the memory at launch (before: %.2f×); the capture's frames per second %.2f× and "
                "CPU per frame %.2f× before's (the median of the takes side by side: %.2f× and %.2f×)\n",
                takes, double(after.lastKb) / double(after.launchKb), double(before.lastKb) / double(before.launchKb),
                after.framesPerSecond() / before.framesPerSecond(), after.cpuMsPerFrame() / before.cpuMsPerFrame(),
                medianRatio(after.takeFramesPerSecond, before.takeFramesPerSecond),
                medianRatio(after.takeCpuMsPerFrame, before.takeCpuMsPerFrame));
    return 0;
}
