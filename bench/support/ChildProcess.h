#pragma once
// Running a peer program (ffmpeg) from a benchmark: its exit status, its CPU time and, when
// asked, what it printed; and the wall clock the figures are taken on.

#include "support/PeerEncoding.h"

#include <chrono>
#include <spawn.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace norvale::bench {

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `args` (found on PATH) and waits for it: its exit status, or -1 when it could not start or
// did not exit. Its CPU seconds into `childCpu`, its stdout and stderr into `output`, when given.
inline int run(std::vector<std::string> args, double* childCpu = nullptr, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    if (spawned != 0) {
        if (pipeFds[0] >= 0) close(pipeFds[0]);
        return -1;
    }
    if (output && pipeFds[0] >= 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) output->append(chunk, static_cast<size_t>(n));
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (childCpu) *childCpu = cpuSeconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A movie made once by ffmpeg with `args` (its inputs and encoding) and kept at `path` for later
// runs; written beside it first, so a run cut short leaves no half-made movie there.
inline bool makeMovieOnce(const std::filesystem::path& path, std::vector<std::string> args) {
    if (std::filesystem::exists(path)) return true;
    const std::filesystem::path partial = path.string() + ".part.mov";
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    args.push_back(partial.string());
    if (run(args) != 0) return false;
    std::filesystem::rename(partial, path);
    return true;
}

// Where a benchmark keeps the take it makes once: "<cache>/norvale-bench-<name>-<seconds>", the
// cache being $NORVALE_BENCH_CACHE or the temporary folder.
inline std::string keptTake(const std::string& name, int seconds) {
    const char* variable = std::getenv("NORVALE_BENCH_CACHE");
    const std::filesystem::path cache = variable ? variable : std::filesystem::temp_directory_path();
    return (cache / ("norvale-bench-" + name + "-" + std::to_string(seconds))).string();
}

// The screen and camera of a kept take, made once: a busy 1080p60 screen ("-screen.mov") and a
// 720p30 camera with a marker ("-camera.mov"), both HEVC.
inline bool makeScreenAndCameraOnce(const std::string& take, int seconds) {
    const std::string length = std::to_string(seconds);
    return makeMovieOnce(take + "-screen.mov", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", length, "-c:v",
                                                "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                                "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}) &&
           makeMovieOnce(take + "-camera.mov",
                         {"-f", "lavfi", "-i", "color=c=0xC82828:size=1280x720:rate=30,drawbox=x=280:y=0:w=240:h=240:color=white:t=fill",
                          "-t", length, "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                          "-pix_fmt", "yuv420p", "-tag:v", "hvc1"});
}

}  // namespace norvale::bench
