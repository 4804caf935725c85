/*
 * Writes the samples of one or more tracks into a single movie file and closes it after a bounded
 * flush. create() leaves the asset writer running, startSession() opens the timeline, and append()
 * passes samples on, dropping what a busy input can't take instead of waiting. finish() sets
 * flushTrack() going for each input; completeFlush() ends that phase and endAndFinish() closes the
 * file. A track number is the shared index into m_tracks, m_inputs and m_droppedCounts. Once
 * m_isFinishing is set, append() takes nothing more.
 */
#include "recording/TrackWriter.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "recording/AudioTimeline.h"

#include <QFileInfo>

namespace norvale {

using namespace platform;

namespace {
// The movie is written in fragments, the first after 1 s and later ones every 2 s, so a recording
// cut short stays readable up to its last complete fragment.
constexpr int64_t kInitialFragmentNs = 1'000'000'000;
constexpr int64_t kFragmentNs = 2'000'000'000;
constexpr int64_t kDropLogInterval = 100;
}  // namespace

// The drop counters take their size from m_tracks, since the parameter has been moved from by
// then; this relies on m_tracks being declared before m_droppedCounts.
TrackWriter::TrackWriter(const std::string& path, std::vector<Track> tracks, SerialQueue& queue)
    : m_path(path),
      m_fileName(QFileInfo(QString::fromStdString(path)).fileName()),
      m_queue(queue),
      m_tracks(std::move(tracks)),
      m_droppedCounts(m_tracks.size(), 0) {}

TrackWriter::~TrackWriter() = default;

Expected<std::shared_ptr<TrackWriter>, RecordingError> TrackWriter::create(const std::string& path, std::vector<Track> tracks,
                                                                           SerialQueue& queue) {
    NORVALE_ASSERT_ON(queue);
    // Must be owned by a shared_ptr from the start, because finish() and endAndFinish() call
    // shared_from_this(). An early return below releases the half-built writer.
    std::shared_ptr<TrackWriter> w(new TrackWriter(path, std::move(tracks), queue));
    const QString& file = w->m_fileName;
    auto writer = AssetWriter::create(path);
    if (!writer) {
        logError(lcCapture(), QStringLiteral("Couldn’t create %1: %2").arg(file, writer.error().description));
        return unexpected(RecordingError::couldNotCreateFile(file));
    }
    w->m_writer = std::move(*writer);
    w->m_writer->setMovieFragmentInterval(MediaTime::fromNanoseconds(kFragmentNs));
    w->m_writer->setInitialMovieFragmentInterval(MediaTime::fromNanoseconds(kInitialFragmentNs));
    // Inputs are added in the order of the tracks, which keeps both indices equal, and before
    // startWriting(), after which a writer accepts no new inputs.
    for (const Track& track : w->m_tracks) {
        if (!w->m_writer->canApply(track.outputSettings, track.mediaType)) {
            logError(lcCapture(), QStringLiteral("%1 can’t use the %2 settings").arg(file, track.name));
            return unexpected(RecordingError::couldNotCreateFile(file));
        }
        auto input = std::make_shared<AssetWriterInput>(track.mediaType, track.outputSettings);
        input->setExpectsMediaDataInRealTime(true);
        input->setMarkedEnabled(track.isEnabled);
        // The audio lane has already placed every buffer on its track: what it took as
        // continuous is written back to back, and only a gap it filled leaves a hole.
        if (track.mediaType == MediaType::audio)
            input->setAudioContinuityToleranceNs(secondsToNs(AudioTimeline::kToleranceSeconds));
        if (!w->m_writer->canAdd(*input)) return unexpected(RecordingError::couldNotCreateFile(file));
        w->m_writer->add(input);
        w->m_inputs.push_back(std::move(input));
    }
    if (!w->m_writer->startWriting()) {
        logError(lcCapture(), QStringLiteral("Couldn’t start %1: %2").arg(file, w->writerErrorText()));
        return unexpected(RecordingError::couldNotCreateFile(file));
    }
    return w;
}

bool TrackWriter::isWriting() const { return m_writer && m_writer->status() == AssetWriterStatus::writing; }

bool TrackWriter::hasWriterFailed() const {
    NORVALE_ASSERT_ON(m_queue);
    return m_writer && m_writer->status() == AssetWriterStatus::failed;
}

bool TrackWriter::hasTrackFailed(int track) const {
    NORVALE_ASSERT_ON(m_queue);
    return m_inputs.at(static_cast<size_t>(track))->hasFailed();
}

QString TrackWriter::writerErrorText() const {
    const auto error = m_writer ? m_writer->error() : std::nullopt;
    return error ? error->description : QStringLiteral("unknown error");
}

void TrackWriter::reportFailure() {
    logError(lcCapture(), QStringLiteral("%1 failed: %2").arg(m_fileName, writerErrorText()));
}

void TrackWriter::reportTrackFailure(int track) {
    const auto error = m_inputs.at(static_cast<size_t>(track))->error();
    logError(lcCapture(), QStringLiteral("%1 failed in its %2 track: %3")
                              .arg(m_fileName, m_tracks.at(static_cast<size_t>(track)).name,
                                   error ? error->description : QStringLiteral("unknown error")));
}

void TrackWriter::startSession(MediaTime sourceTime) {
    NORVALE_ASSERT_ON(m_queue);
    // A file gets one session: a repeated call, or one after the session has ended, changes
    // nothing.
    if (m_isInSession || m_hasEndedSession || !isWriting()) return;
    m_writer->startSession(sourceTime);
    m_isInSession = true;
}

bool TrackWriter::isReady(int track) const {
    NORVALE_ASSERT_ON(m_queue);
    return !m_isFinishing && isWriting() && m_inputs.at(static_cast<size_t>(track))->isReadyForMoreMediaData();
}

TrackWriter::AppendResult TrackWriter::append(const SampleBuffer& sample, int track) {
    NORVALE_ASSERT_ON(m_queue);
    // The order of these checks decides what the lane hears. A sample that comes after finishing
    // began is merely not written, even if the writer has stopped, so a normal end isn't taken for
    // a failure. A sample before the session is likewise not written, and isn't counted as a drop.
    if (m_isFinishing) return AppendResult::notWritten;
    if (!isWriting()) return AppendResult::failed;
    if (!m_isInSession) return AppendResult::notWritten;
    AssetWriterInput& input = *m_inputs.at(static_cast<size_t>(track));
    if (input.hasFailed()) return AppendResult::failed;
    if (!input.isReadyForMoreMediaData()) {
        noteDrop(track);
        return AppendResult::notWritten;
    }
    if (input.append(sample)) return AppendResult::written;
    // A refused sample has two possible causes: this track's encoder failed while the file goes
    // on, or the writer itself failed. The input's own state tells which error to log.
    if (input.hasFailed()) {
        reportTrackFailure(track);
    } else {
        reportFailure();
    }
    return AppendResult::failed;
}

void TrackWriter::noteDrop(int track) {
    NORVALE_ASSERT_ON(m_queue);
    int64_t& count = m_droppedCounts.at(static_cast<size_t>(track));
    ++count;
    // Logs the 1st, 100th, 200th drop and so on, so a writer that stays busy doesn't flood the
    // log.
    if (count == 1 || count % kDropLogInterval == 0)
        logInfo(lcCapture(), QStringLiteral("Dropped %1 %2 samples because the writer was busy").arg(count).arg(m_tracks[static_cast<size_t>(track)].name));
}

void TrackWriter::finish(MediaTime stopTime, Remaining remaining, Completion completion) {
    // The strong reference keeps the writer alive until the queued work has run, even if the lane
    // lets go of it.
    auto self = shared_from_this();
    m_queue.async([self, stopTime, remaining = std::move(remaining), completion = std::move(completion)]() mutable {
        NORVALE_ASSERT_ON(self->m_queue);
        self->m_isFinishing = true;
        if (!self->isWriting()) {
            completion(unexpected(RecordingError::couldNotCreateFile(self->m_fileName)));
            return;
        }
        // Without a session append() has written nothing, so there is nothing to flush.
        if (!self->m_isInSession) {
            self->endAndFinish(stopTime, std::move(completion));
            return;
        }
        self->m_remaining = std::move(remaining);
        // All tracks are entered before the first callback is requested; otherwise a track that
        // ends at once could empty the set and complete the flush while others still wait.
        for (size_t i = 0; i < self->m_inputs.size(); ++i) self->m_flushingTracks.insert(static_cast<int>(i));
        self->m_flushCompletion = [self, stopTime, completion = std::move(completion)]() mutable {
            self->endAndFinish(stopTime, std::move(completion));
        };
        for (size_t i = 0; i < self->m_inputs.size(); ++i) {
            const int track = static_cast<int>(i);
            // The input is owned by this writer and keeps the callback, so a strong reference here
            // would form a cycle.
            std::weak_ptr<TrackWriter> weak = self;
            self->m_inputs[i]->requestMediaDataWhenReady(self->m_queue, [weak, track] {
                if (auto w = weak.lock()) w->flushTrack(track);
            });
        }
        // An input that never becomes ready would hold up the file forever; after 1 s the file is
        // closed with what it has. An empty m_flushCompletion means the flush already ended and
        // the timer has nothing to do.
        self->m_queue.after(kFlushTimeLimitNs, [self] {
            if (!self->m_flushCompletion) return;
            logError(lcCapture(), QStringLiteral("%1 didn’t take its last samples in time").arg(self->m_fileName));
            self->completeFlush();
        });
    });
}

void TrackWriter::flushTrack(int track) {
    NORVALE_ASSERT_ON(m_queue);
    // The callback can come again after its track is done or the flush was cut short; the set
    // tells whether it still counts.
    if (!m_flushingTracks.count(track)) return;
    AssetWriterInput& input = *m_inputs[static_cast<size_t>(track)];
    if (input.hasFailed()) {   // it has nothing more to take; the file keeps what it had
        m_flushingTracks.erase(track);
        if (m_flushingTracks.empty()) completeFlush();
        return;
    }
    // Writes until the input is busy, then returns and relies on being called again when it is
    // ready. With three samples left and room for two, the third goes in on the next call, and the
    // empty answer after it marks the track as finished.
    while (isWriting() && input.isReadyForMoreMediaData()) {
        std::optional<SampleBuffer> next = m_remaining ? m_remaining(track) : std::nullopt;
        if (!next) {
            input.markAsFinished();
            m_flushingTracks.erase(track);
            if (m_flushingTracks.empty()) completeFlush();
            return;
        }
        // One refused sample ends the flush for all tracks; endAndFinish() then checks whether the
        // writer can still close the file.
        if (!input.append(*next)) {
            reportFailure();
            completeFlush();
            return;
        }
    }
}

void TrackWriter::completeFlush() {
    NORVALE_ASSERT_ON(m_queue);
    // The state is cleared before the completion runs, so the timer, a late callback or cancel()
    // finds nothing left and the completion runs once. The explicit null is needed because a
    // moved-from std::function has no specified content.
    std::function<void()> completion = std::move(m_flushCompletion);
    m_flushCompletion = nullptr;
    m_flushingTracks.clear();
    m_remaining = nullptr;
    if (completion) completion();
}

void TrackWriter::endAndFinish(MediaTime stopTime, Completion completion) {
    NORVALE_ASSERT_ON(m_queue);
    if (!isWriting()) {
        completion(unexpected(RecordingError::couldNotCreateFile(m_fileName)));
        return;
    }
    if (m_isInSession) {
        m_writer->endSession(stopTime);
        m_isInSession = false;
        m_hasEndedSession = true;
    }
    auto self = shared_from_this();
    // The result is handled back on the lane's queue, whichever thread finishWriting() reports on,
    // as finish() promises for its completion.
    m_writer->finishWriting([self, completion = std::move(completion)]() mutable {
        self->m_queue.async([self, completion = std::move(completion)] {
            if (self->m_writer->status() == AssetWriterStatus::completed) {
                completion({});
                return;
            }
            logError(lcCapture(), QStringLiteral("Couldn’t finish %1: %2").arg(self->m_fileName, self->writerErrorText()));
            completion(unexpected(RecordingError::couldNotCreateFile(self->m_fileName)));
        });
    });
}

void TrackWriter::cancel() {
    NORVALE_ASSERT_ON(m_queue);
    m_isFinishing = true;
    // Cancelling comes before completeFlush(), because a pending flush goes on into
    // endAndFinish(), which checks isWriting() before it ends the file. The caller of that
    // finish() thus still gets an answer.
    if (isWriting()) m_writer->cancelWriting();
    completeFlush();
}

}  // namespace norvale
