/*
 * Turns a chosen folder into the recordings folder in use, at launch from the stored bookmark and
 * later from the user's answer. Both ways meet in use(), which derives the folder's path, makes it
 * if allowed, publishes it and then sets the state. A failure at launch shows in the state, while
 * a failed choice sets the choice error and leaves the folder in use as it was. The bookmark
 * stored is that of the folder the user picked, so use() derives the same recordings folder from
 * it at the next launch.
 */
#include "library/RecordingsFolder.h"

#include "library/CurrentRecordingsFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/SerialQueue.h"
#include "session/AppSettings.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace norvale {

namespace {

QString errnoText(int code) { return QString::fromUtf8(std::strerror(code)); }

// Makes `folder` when missing; an existing directory is fine, anything else there is not.
// Returns 0 or the errno of the failure.
int makeFolder(const std::filesystem::path& folder, bool mayCreate) {
    // Making it first and looking afterwards leaves no gap in which another process could create
    // it between a check and the mkdir.
    if (mayCreate && ::mkdir(folder.c_str(), 0777) == 0) return 0;
    if (mayCreate && errno != EEXIST) return errno;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory passes. When creation is not allowed,
    // a missing folder ends here with ENOENT.
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

RecordingsFolder::RecordingsFolder(AppSettings& settings, FolderChooser& chooser,
                                   std::optional<std::filesystem::path> userHome, QObject* parent)
    : QObject(parent), m_settings(settings), m_chooser(chooser), m_userHome(std::move(userHome)) {
    NORVALE_ASSERT_MAIN_THREAD();
    restore();
}

void RecordingsFolder::restore() {
    const std::optional<AppSettings::Bytes> stored = m_settings.recordingsFolderBookmark();
    // Nothing stored leaves the state at its default, notChosen, which is not an error.
    if (!stored) return;
    auto resolved = platform::PathBookmark::resolve(*stored);
    if (!resolved) {
        platform::logError(lcSettings(), QStringLiteral("Recordings folder bookmark didn’t resolve: %1")
                                             .arg(QString::fromStdString(platform::description(resolved.error()))));
        setState(State::unavailable());
        return;
    }
    if (!platform::PathBookmark::startAccessing(resolved->url)) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t access the recordings folder"));
        setState(State::unavailable());
        return;
    }
    // Access is kept for the life of the process.
    if (resolved->isStale) {
        // A stale bookmark still resolved, so it is replaced while the folder can be reached. If
        // no new one can be made, the old one stays stored.
        if (auto fresh = platform::PathBookmark::makeData(resolved->url)) m_settings.setRecordingsFolderBookmark(*fresh);
    }
    if (auto used = use(resolved->url); !used) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t open the recordings folder: %1").arg(description(used.error())));
        setState(State::unavailable());
    }
}

platform::Expected<void, RecordingsFolderError> RecordingsFolder::use(const std::filesystem::path& chosen) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::filesystem::path location = chosen.lexically_normal();
    // A trailing slash gives an empty file name, which would hide the folder's real name from the
    // comparison below. "/data/Norvale/" becomes "/data/Norvale" and is used as it is; "/data/"
    // becomes "/data" and leads to "/data/Norvale".
    if (!location.has_filename() && location.has_parent_path()) location = location.parent_path();
    const bool isItself = location.filename() == kFolderName;
    const std::filesystem::path folder = isItself ? location : location / kFolderName;
    // A chosen folder that already has the name must exist; it is not created here.
    if (const int code = makeFolder(folder, !isItself); code != 0) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t create the recordings folder: %1").arg(errnoText(code)));
        return platform::unexpected(RecordingsFolderError::couldNotCreate);
    }
    // Published before the state changes, so whoever hears stateChanged already finds the new
    // folder current.
    setCurrentRecordingsFolder(folder, !isItself);
    setState(State::available(folder));
    return {};
}

FolderChoiceRequest RecordingsFolder::choiceRequest(QWidget* window) const {
    FolderChoiceRequest request;
    request.prompt = QStringLiteral("Choose");
    const QString name = QString::fromUtf8(kFolderName.data(), static_cast<int>(kFolderName.size()));
    request.message = isAvailable()
        ? QStringLiteral("Choose where to keep new recordings. They go in a folder named “%1” there. "
                         "Recordings you’ve already made stay where they are.").arg(name)
        : QStringLiteral("Choose where to keep your recordings. They go in a folder named “%1” there.").arg(name);
    if (isAvailable()) {
        // The chooser opens on the folder that contains the recordings folder, also when the user
        // picked the recordings folder itself.
        request.startingDirectory = m_state.url.parent_path();
    } else if (m_userHome) {
        const std::filesystem::path videos = platform::xdgUserDirectory(*m_userHome, "VIDEOS", "Videos");
        std::error_code ec;
        // With the error code the check does not throw; a videos folder that is missing or
        // unreadable gives way to the home folder.
        request.startingDirectory = std::filesystem::is_directory(videos, ec) ? videos : *m_userHome;
    }
    request.window = window;
    return request;
}

QCoro::Task<> RecordingsFolder::choose(QWidget* window) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The coroutine is suspended while the dialog is open and uses members afterwards, so this
    // object must still exist when the answer comes.
    const std::optional<std::filesystem::path> chosen = co_await m_chooser.chooseFolder(choiceRequest(window));
    if (!chosen || chosen->empty()) co_return;
    // The bookmark is made before the folder is put to use: a folder that cannot be remembered
    // never becomes the current one.
    auto bookmark = platform::PathBookmark::make(*chosen);
    auto data = bookmark ? bookmark->data() : platform::unexpected(bookmark.error());
    if (!data) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t bookmark the recordings folder: %1")
                                             .arg(QString::fromStdString(platform::description(data.error()))));
        setChoiceError(RecordingsFolderError::couldNotSave);
        co_return;
    }
    if (auto used = use(bookmark->path); !used) {
        setChoiceError(used.error());
        co_return;
    }
    // Stored only once use() has succeeded, so after a failure the next launch still restores the
    // earlier folder.
    m_settings.setRecordingsFolderBookmark(*data);
    setChoiceError(std::nullopt);
    // Runs even when the same folder was chosen again, a case in which setState() emits nothing.
    if (onChange) onChange();
}

void RecordingsFolder::setState(State state) {
    if (state == m_state) return;
    m_state = std::move(state);
    emit stateChanged();
}

void RecordingsFolder::setChoiceError(std::optional<RecordingsFolderError> error) {
    if (error == m_choiceError) return;
    m_choiceError = error;
    emit choiceErrorChanged();
}

}  // namespace norvale
