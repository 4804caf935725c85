#pragma once
// The hidden folder in the destination in which an export writes its movie before moving it
// into place: ".Exporting <UUID>", made inside an existing destination only, and locked with
// flock while the run holds it, so that a later export can tell the folder of a run that died
// (unlocked, removed) from one that another process is still writing (locked, left alone).
// An owner: moves, never copies; one thread at a time.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"

#include <filesystem>
#include <string_view>

namespace norvale {

class ExportStagingFolder {
public:
    static constexpr std::string_view kNamePrefix = ".Exporting ";

    // Makes and locks a new staging folder directly in `destination` (never its parents).
    static platform::Expected<ExportStagingFolder, platform::FileError> create(const std::filesystem::path& destination);
    // Removes every unlocked real directory in `destination` named exactly ".Exporting <UUID>";
    // links are never followed, nothing else is touched. Returns how many went.
    static int removeAbandoned(const std::filesystem::path& destination);
    static bool isStagingFolderName(std::string_view name);

    ExportStagingFolder(ExportStagingFolder&& other) noexcept;
    ExportStagingFolder& operator=(ExportStagingFolder&& other) noexcept;
    ExportStagingFolder(const ExportStagingFolder&) = delete;
    ExportStagingFolder& operator=(const ExportStagingFolder&) = delete;
    ~ExportStagingFolder();

    const std::filesystem::path& url() const { return m_url; }
    // Removes the folder with what is left in it and lets go of the lock; later calls do nothing.
    platform::Expected<void, platform::FileError> remove();

private:
    ExportStagingFolder(std::filesystem::path url, int parentFd, int lockFd);

    std::filesystem::path m_url;
    int m_parentFd = -1;   // the destination, for removing the folder by name
    int m_lockFd = -1;     // the folder itself, locked
};

}  // namespace norvale
