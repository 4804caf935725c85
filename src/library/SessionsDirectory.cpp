/*
 * Makes and lists session folders through POSIX calls, so a failure to make one carries its errno.
 * Creation first secures the sessions directory, then claims a name with mkdir itself, which
 * leaves no gap between checking a name and taking it. Listing goes from directory entries to
 * decoded manifests and skips what it cannot read.
 */
#include "library/SessionsDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace norvale {

namespace {

// The default argument reads errno at the call, before building the string could change it. Pass
// the code when another call has run since the failure.
platform::FileError fileError(const char* operation, const std::filesystem::path& path, int code = errno) {
    return platform::FileError{code, operation, path.string()};
}

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

platform::Expected<std::filesystem::path, platform::FileError> sessionsDirectory(
    const std::filesystem::path& recordingsFolder, RecordingsFolderMaking making) {
    const std::filesystem::path sessions = recordingsFolder / kSessionsDirectoryName;
    // Tried without looking first: EEXIST then covers a directory that was there and one made
    // meanwhile by another process.
    if (::mkdir(sessions.c_str(), 0777) == 0) return sessions;
    int code = errno;
    // The recordings folder went away (deleted while the app ran): made again, one level only,
    // inside the chosen folder, which must still be there.
    if (code == ENOENT && making == RecordingsFolderMaking::insideChosenFolder) {
        if (::mkdir(recordingsFolder.c_str(), 0777) != 0 && errno != EEXIST) return platform::unexpected(fileError("mkdir", recordingsFolder));
        if (::mkdir(sessions.c_str(), 0777) == 0) return sessions;
        code = errno;
    }
    if (code != EEXIST) return platform::unexpected(fileError("mkdir", sessions, code));
    struct stat st {};
    // EEXIST says only that the name is taken. stat follows links, so a link to a directory is
    // accepted, a dangling one fails here, and a plain file gives ENOTDIR.
    if (::stat(sessions.c_str(), &st) != 0) return platform::unexpected(fileError("stat", sessions));
    if (!S_ISDIR(st.st_mode)) return platform::unexpected(fileError("mkdir", sessions, ENOTDIR));
    return sessions;
}

std::string sessionFolderName(std::chrono::system_clock::time_point date) {
    // TZ may have changed since the last call: localtime_r alone need not look again.
    ::tzset();
    // Floor also rounds down before 1970: half a second before the epoch becomes -1, not 0.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(date));
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[64];
    // tm counts years from 1900 and months from 0, so 124 and 2 print as 2024-03.
    std::snprintf(text, sizeof text, "%lld-%02d-%02d %02d-%02d-%02d", static_cast<long long>(local.tm_year) + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

platform::Expected<SessionFolder, platform::FileError> createSessionFolder(
    std::chrono::system_clock::time_point date, const std::filesystem::path& recordingsFolder, RecordingsFolderMaking making) {
    auto sessions = sessionsDirectory(recordingsFolder, making);
    if (!sessions) return platform::unexpected(sessions.error());
    const std::string base = sessionFolderName(date);
    // The first try is the bare name, the second ends in " 2". Only a taken name moves on, since
    // another name would not cure other errors.
    for (int n = 1; n <= kSessionFolderAttempts; ++n) {
        const std::string name = n == 1 ? base : base + " " + std::to_string(n);
        const std::filesystem::path candidate = *sessions / name;
        // mkdir never follows or replaces: a dangling link of the name fails with EEXIST too.
        if (::mkdir(candidate.c_str(), 0777) == 0) return SessionFolder{candidate};
        if (errno != EEXIST) return platform::unexpected(fileError("mkdir", candidate));
    }
    return platform::unexpected(fileError("mkdir", *sessions / base, EEXIST));
}

std::vector<StoredSession> loadSessions(const std::filesystem::path& recordingsFolder) {
    const std::filesystem::path sessions = recordingsFolder / kSessionsDirectoryName;
    std::vector<StoredSession> result;
    std::unique_ptr<DIR, DirClose> dir(::opendir(sessions.c_str()));
    if (!dir) return result;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        // Session folders are only ever made by mkdir: a link in "Sessions" is none of ours.
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
        SessionFolder folder{sessions / name};
        auto manifest = SessionManifest::read(folder);
        if (!manifest) continue;
        result.push_back({std::move(folder), std::move(manifest).value()});
    }
    // readdir promises no order. The name settles equal times, so "x 2" comes before "x": of two
    // names that begin alike, the longer is the greater.
    std::sort(result.begin(), result.end(), [](const StoredSession& a, const StoredSession& b) {
        if (a.manifest.createdAt != b.manifest.createdAt) return a.manifest.createdAt > b.manifest.createdAt;
        return a.folder.url.filename().native() > b.folder.url.filename().native();
    });
    return result;
}

}  // namespace norvale
