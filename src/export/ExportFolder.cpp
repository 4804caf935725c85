/*
 * Decides which folder exports go to and which names in it are free. Folders are compared as lists
 * of resolved path components, not as strings, and the bookmark code uses those comparisons to
 * refuse a folder. Resolving and saving both end in fromResolution, so the choice between a chosen
 * and the standard folder is made in one place. Access is a pair of explicit steps: whoever
 * creates one must call stop() when the work is over.
 */
#include "export/ExportFolder.h"

#include "library/CurrentRecordingsFolder.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserFolders.h"

#include <vector>

namespace norvale {

namespace fs = std::filesystem;

namespace {

// Links resolved as far as the path exists, "." and ".." gone, split into components.
std::vector<fs::path> components(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // Resolving can fail, for example on a loop of links; the path is then only tidied as text,
    // with its links left in place.
    if (ec) canonical = fs::absolute(path, ec).lexically_normal();
    std::vector<fs::path> parts;
    for (const fs::path& part : canonical) {
        if (!part.empty()) parts.push_back(part);
    }
    // "/a/b/" and "/a/b" are the same folder.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

}  // namespace

bool isSameFolder(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Whole components are compared: for the folder "/a/b", "/a/b/c" is inside, while "/a/bc" is
// outside although its text begins the same.
bool isOutside(const fs::path& url, const fs::path& folder) {
    const auto inner = components(url);
    const auto outer = components(folder);
    // Needed before std::equal, which would read past the end of a shorter inner list.
    if (outer.size() > inner.size()) return true;
    return !std::equal(outer.begin(), outer.end(), inner.begin());
}

ExportFolder::Access::Access(const ExportFolder& folder) : url(folder.url) {
    isAccessing = folder.isCustom && platform::PathBookmark::startAccessing(url);
}

void ExportFolder::Access::stop() {
    if (isAccessing) platform::PathBookmark::stopAccessing(url);
    // Cleared so that a second call does nothing.
    isAccessing = false;
}

fs::path ExportFolder::standardURL() {
    if (auto recordings = currentRecordingsFolder()) return *recordings;
    const std::optional<fs::path> home = platform::userDatabaseHome();
    return platform::xdgUserDirectory(home.value_or(fs::path("/")), "VIDEOS", "Videos");
}

ExportFolder ExportFolder::fromResolution(const ExportFolderBookmark::Resolution& resolution) {
    if (resolution.kind == ExportFolderBookmark::Resolution::Kind::chosen) return {resolution.url, true};
    return {standardURL(), false};
}

platform::Expected<ExportFolder, ExportFolderError> ExportFolder::save(const fs::path& url, AppSettings& settings) {
    auto saved = ExportFolderBookmark::save(url, settings);
    if (!saved) return platform::unexpected(saved.error());
    return fromResolution(*saved);
}

FolderChoiceRequest ExportFolder::choiceRequest(std::optional<fs::path> startingAt, QWidget* window) {
    return FolderChoiceRequest{QStringLiteral("Choose"), QStringLiteral("Choose where to save exported videos."),
                               std::move(startingAt), window};
}

QCoro::Task<std::optional<fs::path>> ExportFolder::choose(FolderChooser& chooser, std::optional<fs::path> startingAt,
                                                          QWidget* window) {
    co_return co_await chooser.chooseFolder(choiceRequest(std::move(startingAt), window));
}

bool ExportFolder::fileExists(const QString& name, const fs::path& folder) {
    // The link itself: a dangling link still takes the name.
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / name.toStdString(), ec));
}

QString ExportFolder::freeMovieName(const QString& base, const fs::path& folder) {
    // The folder is captured by reference, which holds because freeFileName uses the callback only
    // before it returns.
    return freeFileName(base, QStringLiteral(".mp4"), [&folder](const QString& name) { return fileExists(name, folder); });
}

}  // namespace norvale
