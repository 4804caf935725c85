#include "platform/media/EncoderThreads.h"

#include "platform/core/HostClock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace norvale::platform {

namespace {

// A pool thread sets its priority and mask first thing and then sleeps until there is work;
// this is far longer than that takes on a loaded machine.
constexpr int64_t kSettleNs = 250'000'000;
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// The scheduler state letter of a thread ('R' running, 'S' sleeping, …), or 0 when it is gone.
char stateOf(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses; the state follows the last ')'.
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

bool sameMask(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b); }

// Gives `tid` the nice value and mask; true when something had to change.
bool bringBack(pid_t tid, int nice, const cpu_set_t& mask) {
    bool changed = false;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && current != nice && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) changed = true;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) == 0 && !sameMask(set, mask) &&
        sched_setaffinity(tid, sizeof mask, &mask) == 0)
        changed = true;
    return changed;
}

}  // namespace

}  // namespace norvale::platform

// libx265 lowers each thread of its pool with nice(10) as the thread starts, and taking the
// priority back afterwards needs a right a desktop user seldom has. In this process nice()
// lowers no thread: a step up the nice scale leaves the caller's priority as it is and returns
// it; a step down (a higher priority) works as the C library's does. Every program that encodes
// exports this definition (src/platform/media/CMakeLists.txt), so the libraries it loads call it.
extern "C" int nice(int increment) noexcept {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);   // 0: the calling thread
    if (errno != 0) return -1;
    if (increment >= 0) return current;
    if (setpriority(PRIO_PROCESS, 0, std::max(current + increment, -20)) != 0) {
        if (errno == EACCES) errno = EPERM;
        return -1;
    }
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

namespace norvale::platform {

std::vector<pid_t> EncoderThreads::threadIds() {
    std::vector<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            ids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
        }
        closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

EncoderThreads::EncoderThreads() : m_before(threadIds()) {}

std::vector<pid_t> EncoderThreads::hold() {
    // The recorder's own: the main thread's nice value and mask (what `nice` and `taskset`
    // gave the process).
    const pid_t process = getpid();
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(process));
    if (errno != 0) nice = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(process, sizeof mask, &mask) != 0) return {};

    std::vector<pid_t> waiting;
    for (pid_t tid : threadIds())
        if (!std::binary_search(m_before.begin(), m_before.end(), tid)) waiting.push_back(tid);
    std::vector<pid_t> changed;
    const int64_t deadline = hostTimeNs() + kSettleNs;
    while (!waiting.empty()) {
        const bool late = hostTimeNs() >= deadline;
        std::erase_if(waiting, [&](pid_t tid) {
            const char state = stateOf(tid);
            if (state == 0) return true;   // it ended
            if (state != 'S' && !late) return false;
            if (bringBack(tid, nice, mask)) changed.push_back(tid);
            return true;
        });
        if (!waiting.empty()) std::this_thread::sleep_for(kPollInterval);
    }
    return changed;
}

}  // namespace norvale::platform
