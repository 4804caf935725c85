/*
 * Works out folder paths from the real user's password entry, from environment variables and from
 * the "user-dirs.dirs" file. Home and environment paths count only when absolute, so a relative
 * one is treated as unset and the next source is tried. The functions return paths only: they
 * neither create a folder nor check that it exists.
 */
#include "platform/core/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvale::platform {

namespace {

std::optional<std::filesystem::path> lookUpHome() {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // A zero return with a null result means no entry for this user, so both are tested. The
    // strings in `entry` point into `buffer`; the path returned below copies what it needs before
    // the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return std::nullopt;
    if (!entry.pw_dir || entry.pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(entry.pw_dir);
}

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The value of one `NAME="value"` line, with shell quoting of '"', '\\' and '$' undone.
std::optional<std::string> quotedValue(std::string_view line, std::string_view key) {
    if (line.substr(0, key.size()) != key) return std::nullopt;
    line.remove_prefix(key.size());
    // The '=' must follow the key directly, so a longer name that starts with the key does not
    // match. The shortest rest accepted is `=""`, three characters, which yields an empty value.
    if (line.size() < 3 || line.front() != '=' || line[1] != '"') return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return value;
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value: `a\"b` gives `a"b`.
        if (c == '\\' && i + 1 < line.size()) {
            value += line[++i];
            continue;
        }
        value += c;
    }
    return std::nullopt;   // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> userDatabaseHome() {
    // A failed lookup is kept for the life of the process too.
    static const std::optional<std::filesystem::path> home = lookUpHome();
    return home;
}

std::filesystem::path xdgUserDirectory(const std::filesystem::path& home, std::string_view name,
                                       std::string_view fallback) {
    const std::filesystem::path config = absoluteEnvironmentPath("XDG_CONFIG_HOME").value_or(home / ".config");
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    std::optional<std::string> found;
    while (std::getline(file, line)) {
        if (auto value = quotedValue(line, key)) found = std::move(value);   // the last line counts
    }
    if (found) {
        // With home /home/u, "$HOME/Films" gives /home/u/Films. The slash is cut off with the
        // prefix because joining an absolute right side would discard `home`.
        if (found->rfind("$HOME/", 0) == 0) return home / found->substr(6);
        if (*found == "$HOME") return home;
        // An empty or relative value is ignored and the fallback is used.
        if (!found->empty() && found->front() == '/') return std::filesystem::path(*found);
    }
    return home / fallback;
}

std::optional<std::filesystem::path> xdgCacheHome() {
    if (auto cache = absoluteEnvironmentPath("XDG_CACHE_HOME")) return cache;
    if (auto home = absoluteEnvironmentPath("HOME")) return *home / ".cache";
    if (auto home = userDatabaseHome()) return *home / ".cache";
    return std::nullopt;
}

}  // namespace norvale::platform
