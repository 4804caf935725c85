#include "export/ExportedVideoOpener.h"

#include "export/ExportFolder.h"
#include "export/ExportFolderBookmark.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/Workspace.h"

#include <QUrl>

#include <optional>
#include <system_error>

namespace norvale {

namespace {

constexpr std::string_view kMovieExtension = ".mp4";

// The file a movie's bookmark remembers, when the bookmark reads and something is there. A
// bookmark names its file by path; the identity it also holds cannot find a moved file here.
std::optional<std::filesystem::path> resolveFileBookmark(const std::vector<uint8_t>& data) {
    const auto bookmark = platform::PathBookmark::fromData(data);
    if (!bookmark) return std::nullopt;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(bookmark->path, error);
    if (error || !std::filesystem::exists(status)) return std::nullopt;
    return bookmark->path;
}

}  // namespace

ExportedVideoOpener::ExportedVideoOpener(AppSettings& settings, platform::Workspace& workspace)
    : m_settings(settings), m_workspace(workspace) {}

bool ExportedVideoOpener::isSingleComponent(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

bool ExportedVideoOpener::isOpenableMovie(const std::filesystem::path& file) {
    if (!file.is_absolute()) return false;
    const std::string name = file.filename().string();
    if (name.size() <= kMovieExtension.size() || !name.ends_with(kMovieExtension)) return false;
    std::error_code error;
    // Not followed: a link to a movie may later point at anything.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)) && !error;
}

bool ExportedVideoOpener::openIfExists(const std::filesystem::path& file) const {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isOpenableMovie(file)) return false;
    return m_workspace.open(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

bool ExportedVideoOpener::openLastExport(const RecordingSummary& recording) const {
    NORVALE_ASSERT_MAIN_THREAD();
    if (const auto& exported = recording.lastExport) {
        if (exported->bookmark) {
            if (const auto file = resolveFileBookmark(*exported->bookmark)) {
                const bool accessing = platform::PathBookmark::startAccessing(*file);
                const bool opened = openIfExists(*file);
                if (accessing) platform::PathBookmark::stopAccessing(*file);
                return opened;
            }
        }
        // A recording with an export record never looks in the export folder.
        return openIfExists(std::filesystem::path(exported->path));
    }
    if (const auto& name = recording.lastExportedFileName) {
        if (!isSingleComponent(*name)) return false;
        const ExportFolder folder = ExportFolder::fromResolution(ExportFolderBookmark::resolve(m_settings));
        ExportFolder::Access access(folder);
        const bool opened = openIfExists(folder.url / name->toStdString());
        access.stop();
        return opened;
    }
    return false;
}

}  // namespace norvale
