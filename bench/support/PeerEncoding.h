#pragma once
// What the benchmark programs share: the cores this process may use, CPU time, and the ffmpeg
// command-line options that encode a screen movie as our writer does (libx265 driven with the
// same settings), so a peer measured in the same run does the same work.

#include "platform/media/AssetWriterInput.h"
#include "recording/WriterSettings.h"

#include <algorithm>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace norvale::bench {

inline int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(std::thread::hardware_concurrency());
}

inline double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return cpuSeconds(usage);
}

// Output options, after ffmpeg's input, for the screen movie of width×height at fps.
inline std::vector<std::string> screenEncoderOptions(int width, int height, int fps) {
    const auto settings = WriterSettings::screen(width, height, fps);
    const int keyint = platform::AssetWriterInput::keyFrameInterval(settings, settings.compression.realTime);
    const std::string params = "log-level=error:bframes=0:frame-threads=" + std::to_string(std::clamp(usableCores() / 2, 2, 4)) +
                               ":keyint=" + std::to_string(keyint) + ":min-keyint=1:scenecut=0";
    return {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "main", "-pix_fmt", "yuv420p",
            "-b:v", std::to_string(settings.compression.averageBitRate), "-x265-params", params,
            "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-tag:v", "hvc1",
            "-movflags", "frag_keyframe+empty_moov", "-f", "mov"};
}

}  // namespace norvale::bench
