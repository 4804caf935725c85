/*
 * Carries one export from its options to a finished movie, as a coroutine started on the main
 * thread. The soundtrack is rendered into a work folder, the movie is written into a staging
 * folder inside the destination, and a rename then gives it a free name there, so a half-written
 * movie does not appear under its final name. The stop token is read between the stages and handed
 * to the two long ones. On each way out, RunFolders deletes what the run has made so far.
 */
#include "export/Exporter.h"

#include "editor/CompositionBuilder.h"
#include "export/AudioRenderer.h"
#include "export/ExportFileName.h"
#include "export/ExportFolder.h"
#include "export/ExportStagingFolder.h"
#include "library/ExportWorkFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "platform/media/MediaError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale {

namespace fs = std::filesystem;
using platform::MediaError;

namespace {

// What a run made, removed on every way out: the staging folder first, then the work folder.
struct RunFolders {
    std::optional<ExportStagingFolder> staging;
    std::optional<ExportWorkFolder> work;
    fs::path destination;
    bool accessing = false;

    // After a successful run the movie has already been renamed out of the staging folder, so only
    // leftovers are deleted. Access to the destination is given back last, once the folder inside
    // it has been dealt with.
    ~RunFolders() {
        if (staging) (void)staging->remove();
        if (work) (void)work->remove();
        if (accessing) platform::PathBookmark::stopAccessing(destination);
    }
};

ExportRunner::Result failed(RenderError error) { return platform::unexpected(ExportFailure::of(std::move(error))); }
ExportRunner::Result cancelled() { return platform::unexpected(ExportFailure::cancelled()); }

// Makes the destination when it is missing, but only the last folder of it: a path remembered
// from a disk that is not mounted now would otherwise be rebuilt on the system disk.
std::optional<MediaError> ensureDestination(const fs::path& destination) {
    // mkdir is tried first and its errno saved, because stat may overwrite it. An existing
    // directory is fine, also through a link, which stat follows. A regular file at the path gives
    // EEXIST and is reported as ENOTDIR; a missing parent keeps its ENOENT.
    if (::mkdir(destination.c_str(), 0777) == 0) return std::nullopt;
    const int code = errno;
    struct stat st {};
    if (code == EEXIST && ::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return MediaError::fromErrno(code == EEXIST ? ENOTDIR : code);
}

// renameat2 with RENAME_NOREPLACE; -1 with errno as the kernel answers.
int renameWithoutReplacing(const fs::path& from, const fs::path& to, bool refuseFlag) {
    // Answers as a file system without the flag would, so that a hook can send moveIntoPlace down
    // its claiming path.
    if (refuseFlag) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// EINVAL is how a file system rejects the flag, ENOSYS how a kernel without the call answers.
bool flagRefused(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP; }

}  // namespace

// Looking for a free name and taking it are two steps, and another process can take the name in
// between. The rename therefore refuses to replace anything, and EEXIST starts a new round with a
// freshly chosen name, up to kMoveAttempts rounds. Other errors end the move at once.
platform::Expected<fs::path, RenderError> Exporter::moveIntoPlace(const fs::path& written, const fs::path& directory,
                                                                  const QString& base, const Hooks& hooks) {
    const auto refuse = [](int code) {
        const MediaError error = MediaError::fromErrno(code);
        platform::logError(lcExport(), QStringLiteral("Couldn’t move the export into place: %1").arg(error.detailedText()));
        return platform::unexpected(RenderError::fromWriteError(error));
    };
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        const fs::path target = directory / (ExportFolder::freeMovieName(base, directory) + QStringLiteral(".mp4")).toStdString();
        // Runs in the gap between choosing the name and taking it, where a hook can put a file in
        // the way.
        if (hooks.beforeMove) hooks.beforeMove(target);
        if (renameWithoutReplacing(written, target, hooks.withoutNoReplaceMove) == 0) return target;
        if (errno == EEXIST) continue;
        if (!flagRefused(errno)) return refuse(errno);
        // This file system cannot rename without replacing: claim the name first, so that the
        // rename only ever replaces our own empty claim.
        const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (claim < 0) {
            // O_EXCL lets only one creator win the name; the loser looks for another.
            if (errno == EEXIST) continue;
            return refuse(errno);
        }
        ::close(claim);
        if (::rename(written.c_str(), target.c_str()) == 0) return target;
        // Saved before unlink can change errno. The claim is deleted so that no empty movie stays
        // behind.
        const int code = errno;
        ::unlink(target.c_str());
        return refuse(code);
    }
    return platform::unexpected(RenderError::writeFailed(QStringLiteral("No free file name")));
}

QCoro::Task<ExportRunner::Result> Exporter::run(Progress progress, std::stop_token stop) {
    NORVALE_ASSERT_MAIN_THREAD();
    const auto started = std::chrono::steady_clock::now();
    const fs::path destination = m_options.destinationDirectory;
    // Checked before anything is created, because the name later becomes part of a path in the
    // destination.
    if (!isSafeFileName(m_options.fileName)) co_return failed(RenderError::writeFailed(QStringLiteral("The file name can’t be used")));

    // Declared before the reporter and the renderer, so it is destroyed after them and the files
    // outlast both.
    RunFolders folders;
    folders.destination = destination;
    folders.accessing = platform::PathBookmark::startAccessing(destination);

    // Has to come before the staging folder, which can only be made in an existing directory, and
    // spares a long render when the destination is unusable.
    if (auto error = ensureDestination(destination)) {
        platform::logError(lcExport(), QStringLiteral("Export folder unavailable: %1").arg(error->detailedText()));
        co_return failed(RenderError::destinationUnavailable());
    }
    auto work = ExportWorkFolder::create(m_temporaryDirectory);
    if (!work) co_return failed(RenderError::fromWriteError(MediaError::fromErrno(work.error().code)));
    folders.work.emplace(std::move(*work));

    // The composition and the movie writer are both given this one size, so their frames agree.
    const platform::Size size = renderSize(m_media.contentSize);
    auto built = buildComposition(m_media, m_edits,
                                  {.frameRate = m_options.frameRate, .mode = CompositionMode::exportMovie, .renderSize = size});
    if (!built) co_return failed(built.error());

    // Without audio tracks the audio stage gets no share of the progress.
    ProgressReporter reporter(progress, built->audioTracks.empty() ? 0 : ProgressReporter::kAudioShareWithSoundtrack);
    // The hook runs before the token is read, so a stop it requests takes effect at this
    // checkpoint.
    if (m_hooks.atCheckpoint) m_hooks.atCheckpoint(1);
    if (stop.stop_requested()) co_return cancelled();

    auto queue = std::make_shared<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".audioRenderer");
    AudioRenderer renderer(*built, m_options.normalisesLoudness, m_options.loudnessTarget, folders.work->url(), queue);
    // Awaited values are named first: temporaries inside a co_await expression are destroyed
    // twice by this compiler.
    platform::Continuation<AudioRenderer::Result> renderDone =
        renderer.render([&reporter](double f) { reporter.update(ExportProgress::Stage::audio, f); }, stop);
    // The progress callback holds a reference to reporter, which stays valid because it lives in
    // this coroutine's frame while the run is suspended here.
    const std::optional<AudioRenderer::Result> rendered = co_await renderDone;
    // The result has three layers: an empty optional counts as cancelled, an inner error is a
    // failed render, and a successful value can still be empty, which means a movie without a
    // soundtrack.
    if (!rendered) co_return cancelled();
    if (!*rendered) co_return platform::unexpected(rendered->error());
    const std::optional<fs::path> soundtrack =
        rendered->value() ? std::optional<fs::path>(rendered->value()->url) : std::nullopt;
    if (m_hooks.atCheckpoint) m_hooks.atCheckpoint(2);
    if (stop.stop_requested()) co_return cancelled();

    // The staging folders of runs that died with their process go first.
    ExportStagingFolder::removeAbandoned(destination);
    // Made only after the audio is done, so a run that ends earlier puts no staging folder in the
    // destination.
    auto staging = ExportStagingFolder::create(destination);
    if (!staging) co_return failed(RenderError::fromWriteError(MediaError::fromErrno(staging.error().code)));
    folders.staging.emplace(std::move(*staging));
    // The fixed name cannot collide, as each run has its own staging folder; the chosen name is
    // applied by the move.
    const fs::path movie = folders.staging->url() / "Export.mp4";

    platform::Continuation<MovieResult> movieDone = writeMovie(*built, soundtrack, movie, size, reporter, stop);
    const std::optional<MovieResult> written = co_await movieDone;
    if (!written) co_return cancelled();
    if (!*written) co_return platform::unexpected(written->error());
    const SampleFeed::Counts counts = written->value();
    if (m_hooks.atCheckpoint) m_hooks.atCheckpoint(3);
    // The last point at which a stop counts. After the move the token is not read again, since the
    // movie already stands under its final name.
    if (stop.stop_requested()) co_return cancelled();

    auto placed = moveIntoPlace(movie, destination, m_options.fileName, m_hooks);
    if (!placed) co_return failed(placed.error());
    // Reported only after the move, so a finished progress means the movie is in place.
    reporter.update(ExportProgress::Stage::finishing, 1);

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    platform::logInfo(lcExport(), QStringLiteral("Exported %1: %2 %3×%4 at %5 fps, %6 s in %7 s, %8 frames encoded, %9 held")
                                      .arg(QString::fromStdString(placed->filename().string()),
                                           m_options.codec == ExportCodec::hevc ? QStringLiteral("HEVC") : QStringLiteral("H.264"))
                                      .arg(static_cast<qint64>(size.width))
                                      .arg(static_cast<qint64>(size.height))
                                      .arg(m_options.frameRate)
                                      .arg(built->duration.seconds(), 0, 'f', 1)
                                      .arg(elapsed, 0, 'f', 1)
                                      .arg(counts.encoded)
                                      .arg(counts.held));
    co_return *placed;
}

}  // namespace norvale
