/*
 * Turns the stored bookmark into a folder to use, and a chosen folder into a stored bookmark.
 * Reading has two steps: the overload on raw data only interprets it, and the one on the settings
 * adds the refresh of a stale bookmark. Saving compares the folder with the recordings folder
 * first and writes a new bookmark only once those checks have passed.
 */
#include "export/ExportFolderBookmark.h"

#include "export/ExportFolder.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"

namespace norvale {

namespace {
QString text(const platform::BookmarkError& error) { return QString::fromStdString(platform::description(error)); }
}  // namespace

ExportFolderBookmark::Resolution ExportFolderBookmark::resolve(const std::optional<AppSettings::Bytes>& data) {
    if (!data) return Resolution::standard();
    auto resolved = platform::PathBookmark::resolve(*data);
    if (!resolved) {
        platform::logError(lcSettings(), QStringLiteral("Export folder bookmark didn’t resolve: %1").arg(text(resolved.error())));
        return Resolution::unavailable();
    }
    return Resolution::chosen(resolved->url, resolved->isStale);
}

ExportFolderBookmark::Resolution ExportFolderBookmark::resolve(AppSettings& settings) {
    const Resolution resolution = resolve(settings.exportFolderBookmark());
    // The result still says stale after a refresh, as it describes the bookmark that was read. If
    // no fresh data can be made, the old bookmark stays and the next call tries again.
    if (resolution.kind == Resolution::Kind::chosen && resolution.isStale &&
        platform::PathBookmark::startAccessing(resolution.url)) {
        auto fresh = platform::PathBookmark::makeData(resolution.url);
        platform::PathBookmark::stopAccessing(resolution.url);
        if (fresh) settings.setExportFolderBookmark(*fresh);
    }
    return resolution;
}

platform::Expected<ExportFolderBookmark::Resolution, ExportFolderError> ExportFolderBookmark::save(
    const std::filesystem::path& url, AppSettings& settings, const std::optional<std::filesystem::path>& root) {
    const std::optional<std::filesystem::path> recordings = root ? root : currentRecordingsFolder();
    if (recordings) {
        // Tested before the "Sessions" check: the recordings folder itself is a valid choice and
        // needs no bookmark, so choosing it removes the stored one.
        if (isSameFolder(url, *recordings)) {
            settings.setExportFolderBookmark(std::nullopt);
            return Resolution::standard();
        }
        // When "Sessions" cannot be made, nothing can be inside it yet.
        if (auto sessions = sessionsDirectory(*recordings); sessions && !isOutside(url, *sessions))
            return platform::unexpected(ExportFolderError::insideSessionsFolder);
    }
    auto data = platform::PathBookmark::makeData(url);
    if (!data) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t bookmark the export folder: %1").arg(text(data.error())));
        return platform::unexpected(ExportFolderError::couldNotSave);
    }
    settings.setExportFolderBookmark(*data);
    return Resolution::chosen(url, false);
}

}  // namespace norvale
