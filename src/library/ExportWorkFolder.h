#pragma once
// A private folder for the intermediate files of one export run: "Export <UUID>" (upper-case
// UUID) in "org.norvale.Norvale/Exports" of the user's cache directory, not in the shared
// temporary directory, which is often memory and too small for an hour of float sound. Root and
// folder are the user's alone (mode 0700). The run holds an exclusive flock on its folder until
// it lets go, so the launch clean-up of another running copy leaves it alone. An owner: moves,
// never copies; any thread, one at a time.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale {

class ExportWorkFolder {
public:
    static constexpr std::string_view kNamePrefix = "Export ";

    // "org.norvale.Norvale/Exports" in the XDG cache directory; none when there is no home.
    static std::optional<std::filesystem::path> defaultRoot();

    // Makes and locks a new work folder in `root`, making the root and its parents when missing.
    // An existing root must be a real directory (never a link) that this user owns; a root that
    // others may enter is tightened to 0700. A failure leaves nothing made behind.
    static platform::Expected<ExportWorkFolder, platform::FileError> create(const std::filesystem::path& root);

    // Removes every unlocked real directory in `root` named exactly "Export <UUID>": the work of
    // runs that died. Links are never followed, other entries never touched, a folder that a
    // running export holds is kept. Logs each removal or failure; returns how many went.
    static int removeUnfinished(const std::filesystem::path& root);

    // "Export " and a UUID in its 8-4-4-4-12 hexadecimal form.
    static bool isWorkFolderName(std::string_view name);
    // A UUID in its 8-4-4-4-12 hexadecimal form, either case.
    static bool isUuidText(std::string_view text);

    ExportWorkFolder(ExportWorkFolder&& other) noexcept;
    ExportWorkFolder& operator=(ExportWorkFolder&& other) noexcept;
    ExportWorkFolder(const ExportWorkFolder&) = delete;
    ExportWorkFolder& operator=(const ExportWorkFolder&) = delete;
    // Removes the folder if it is still there, and lets go of it.
    ~ExportWorkFolder();

    const std::filesystem::path& url() const { return m_url; }

    // Removes the folder with everything in it and releases the lock; later calls do nothing.
    platform::Expected<void, platform::FileError> remove();

private:
    ExportWorkFolder(std::filesystem::path url, int rootFd, int lockFd);

    std::filesystem::path m_url;
    int m_rootFd = -1;   // the root, for removing the folder by name without following links
    int m_lockFd = -1;   // the folder itself, locked
};

}  // namespace norvale
