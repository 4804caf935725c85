#pragma once
// The user's standard folders: the home the user database records for the real user (not
// $HOME, which a sandbox may point elsewhere), the XDG user directories ("Videos", …) of a
// home, and the XDG cache directory. Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale::platform {

// The real user's home from the user database, looked up once per process; none when the
// lookup fails.
std::optional<std::filesystem::path> userDatabaseHome();

// The XDG user directory `name` ("VIDEOS", "DOCUMENTS", …) of `home`, read from the
// "user-dirs.dirs" file in $XDG_CONFIG_HOME (or `home`/.config), with "$HOME" standing for
// `home`; `fallback` inside `home` when the file does not name it.
std::filesystem::path xdgUserDirectory(const std::filesystem::path& home, std::string_view name,
                                       std::string_view fallback);

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache (the user database's home when
// $HOME is unset); none when neither is known.
std::optional<std::filesystem::path> xdgCacheHome();

}  // namespace norvale::platform
