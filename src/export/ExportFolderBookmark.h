#pragma once
// The export folder the user chose, remembered as a path bookmark in the setting
// "exportFolderBookmark". Resolving goes by the path alone: a folder that is gone is
// `unavailable` and its bookmark stays stored until the user chooses again; a folder with a new
// identity at the same path is `chosen` and stale, and the stored bookmark is refreshed.
// Stateless; called on the GUI thread.

#include "export/ExportFolderError.h"
#include "platform/core/Expected.h"
#include "session/AppSettings.h"

#include <filesystem>
#include <optional>

namespace norvale {

struct ExportFolderBookmark {
    struct Resolution {
        enum class Kind { chosen, standard, unavailable };
        Kind kind = Kind::standard;
        std::filesystem::path url;   // chosen only
        bool isStale = false;        // chosen only

        static Resolution chosen(std::filesystem::path url, bool isStale) { return {Kind::chosen, std::move(url), isStale}; }
        static Resolution standard() { return {}; }
        static Resolution unavailable() { return {Kind::unavailable, {}, false}; }
        friend bool operator==(const Resolution&, const Resolution&) = default;
    };

    // The stored bookmark's resolution; a stale one is replaced by fresh data in `settings`.
    static Resolution resolve(AppSettings& settings);
    static Resolution resolve(const std::optional<AppSettings::Bytes>& data);

    // Remembers `url` as the export folder. The recordings folder itself (`root`, or the one in
    // use when none is given) clears the setting and gives `standard`; its "Sessions" directory
    // or anything inside it is refused with insideSessionsFolder; a folder that cannot be
    // bookmarked gives couldNotSave. The setting is unchanged on every error.
    static platform::Expected<Resolution, ExportFolderError> save(const std::filesystem::path& url, AppSettings& settings,
                                                                  const std::optional<std::filesystem::path>& root = std::nullopt);
};

}  // namespace norvale
