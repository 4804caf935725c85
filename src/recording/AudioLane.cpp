/*
 * Turns timed sound from the microphone and the system into the tracks of one audio file. append()
 * moves a buffer to recording time, place() trims it against the anchor and its track's timeline,
 * and it is queued behind any silence it needs until the writer is ready. System audio that stays
 * away is replaced by silence, paced by the picture's time, and lost stretches are kept as gaps
 * for the summary. The state belongs to the serial queue: open(), waitForMicrophone() and finish()
 * hop onto it themselves, while start(), append() and the note methods must be called there.
 */
#include "recording/AudioLane.h"

#include "platform/core/Logger.h"
#include "recording/WriterSettings.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using namespace platform;

namespace {

// Long silence is written in pieces of this length, so one buffer of it stays small: 24000 frames
// at 48000 Hz.
constexpr double kSilenceChunkSeconds = 0.5;
// The silence given to a track that would otherwise end without a sample, about 21 ms at 48000 Hz.
constexpr int64_t kEmptyTrackFrames = 1024;
constexpr double kDefaultRateHz = 48000;
// How far the system audio may lag the picture before silence stands in for it: a sink's
// monitor delivers nothing while the sink is suspended, and little at first after it wakes.
// Below the lag at which the movie's fragments stop waiting for a track, so that a quiet
// system audio still has its part in each fragment.
constexpr double kQuietSystemAudioSeconds = 0.2;
// The same while its source plays: its sound is on its way, only held up (a busy sound server
// or machine), and silence put in for it would have to give that sound up. Beyond this the
// lane stops waiting, so that a take killed then keeps its track up to here.
constexpr double kPlayingSystemAudioSeconds = 1.0;
// A playing system audio whose sound ends more than this before the stop lost its last part.
constexpr double kLostAtStopSeconds = 0.25;
// Samples within this of zero are silence: less than one step of 16-bit sound.
constexpr float kSilentLevel = 1.0f / 32768;

// A buffer without an audio format has rate 0, which endOf() and the `r >= 1` tests in place()
// treat as "cannot be measured in frames".
double rateOf(const SampleBuffer& buffer) {
    const auto format = buffer.audioFormat();
    return format ? format->sampleRateHz : 0.0;
}

// start + frames at `rate`, the rate truncated to a timescale; the start itself at rate 0.
MediaTime endOf(MediaTime start, int64_t frames, double rate) {
    // The negated comparison also refuses NaN, and the upper bound is the largest int32_t, so the
    // cast below stays in range.
    if (!(rate >= 1) || rate > 2147483647.0) return start;
    return start + MediaTime(frames, static_cast<int32_t>(rate));
}

// Frames [a, b) of `buffer` as a buffer starting at `t`; none when it cannot be cut.
std::optional<SampleBuffer> cut(const SampleBuffer& buffer, int64_t a, int64_t b, MediaTime t) {
    // A range as long as the buffer needs no slicing, at most a new start time.
    if (b - a >= buffer.numSamples()) {
        if (buffer.presentationTime() == t) return buffer;
        return buffer.withPresentationTime(t);
    }
    if (!buffer.audioFormat() || a < 0) return std::nullopt;
    return SampleBuffer::audio(buffer.audioBuffer().slice(a, b), t);
}

// Whether frames [first, last) of `buffer` hold anything louder than silence.
bool holdsSound(const AudioBuffer& buffer, int64_t first, int64_t last) {
    const int channels = buffer.format().channelCount;
    // The range is clamped to the buffer, and an empty one holds no sound. One channel above the
    // level is enough.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, buffer.frameCount());
    for (int64_t f = first; f < last; ++f)
        for (int c = 0; c < channels; ++c)
            if (std::fabs(buffer.sample(f, c)) > kSilentLevel) return true;
    return false;
}

}  // namespace

AudioLane::AudioLane(std::string path, SerialQueue& queue, SharedRecordingClock& clock, bool recordsMicrophone,
                     bool recordsSystemAudio)
    : m_path(std::move(path)), m_queue(queue), m_clock(clock) {
    // The order here fixes each source's track index. open() hands the tracks to the writer in the
    // same order and the vectors below have one entry per source, so one index serves them all.
    if (recordsMicrophone) {
        m_sources.push_back(Source::processedMicrophone);
        m_sources.push_back(Source::rawMicrophone);
    }
    if (recordsSystemAudio) m_sources.push_back(Source::systemAudio);
    const size_t n = m_sources.size();
    m_gates.assign(n, SampleGate<SampleBuffer>(false, std::nullopt));
    m_timelines.assign(n, AudioTimeline{});
    m_pending.resize(n);
    m_pendingFrames.assign(n, 0);
    m_ends.assign(n, std::nullopt);
    m_failedTracks.assign(n, false);
}

// These names go to the writer and are also the keys of the summary's dropped counts.
QString AudioLane::trackName(Source source) {
    switch (source) {
    case Source::processedMicrophone: return QStringLiteral("microphone");
    case Source::rawMicrophone: return QStringLiteral("microphoneRaw");
    case Source::systemAudio: return QStringLiteral("systemAudio");
    }
    return {};
}

// -1 means the take does not record this source; callers test for it before using the index.
int AudioLane::indexOf(Source source) const {
    for (size_t i = 0; i < m_sources.size(); ++i)
        if (m_sources[i] == source) return static_cast<int>(i);
    return -1;
}

double AudioLane::secondsSinceAnchor(MediaTime t) const {
    // 0 also stands for "no anchor yet", so a caller that must tell the two apart asks anchor()
    // itself.
    const auto a = anchor();
    return a ? (t - *a).seconds() : 0.0;
}

void AudioLane::open(FailureHandler onFailure, std::function<void(Expected<void, RecordingError>)> done) {
    std::vector<TrackWriter::Track> tracks;
    for (Source source : m_sources) {
        const AudioOutputSettings& settings =
            source == Source::systemAudio ? WriterSettings::systemAudio() : WriterSettings::microphone();
        tracks.push_back(TrackWriter::Track{trackName(source), MediaType::audio, settings, source != Source::rawMicrophone});
    }
    // The writer is created on the queue, and `done` runs there too. On an error m_writer stays
    // empty, and writeTrack() then leaves the queued sound alone.
    m_queue.async([this, tracks = std::move(tracks), onFailure = std::move(onFailure), done = std::move(done)]() mutable {
        auto writer = TrackWriter::create(m_path, std::move(tracks), m_queue);
        if (!writer) {
            done(unexpected(writer.error()));
            return;
        }
        m_writer = std::move(*writer);
        m_onFailure = std::move(onFailure);
        done({});
    });
}

void AudioLane::start(MediaTime a) {
    NORVALE_ASSERT_ON(m_queue);
    if (m_writer) m_writer->startSession(a);
    for (auto& gate : m_gates) gate.start(a);
    // The system-audio track begins at the anchor: what its source delivers later than that
    // (or before it) is placed against the anchor, silence before its first sound.
    if (const int track = indexOf(Source::systemAudio); track >= 0)
        m_timelines[static_cast<size_t>(track)] = AudioTimeline{a, kDefaultRateHz, 0};
}

void AudioLane::append(const SampleBuffer& buffer, Source source) {
    NORVALE_ASSERT_ON(m_queue);
    const int track = indexOf(source);
    if (track < 0) return;
    const MediaTime start = buffer.presentationTime();
    const int64_t frames = buffer.numSamples();
    const double rate = rateOf(buffer);
    const MediaTime end = endOf(start, frames, rate);
    const std::optional<RecordingClock> clock = m_clock.current();

    // Noted before the gates and even after a failure: waitForMicrophone() needs to know how far
    // the sound was delivered, not how much of it was written.
    const MediaTime recordedEnd = clock ? clock->recordingTime(end) : end;
    auto& latest = m_ends[static_cast<size_t>(track)];
    if (!latest || recordedEnd > *latest) latest = recordedEnd;

    if (!m_hasFailed) {
        if (clock) {
            // The clock may split a buffer into runs, each with its own recording time. A run that
            // covers the whole buffer at its own start is placed uncut; for 1024 frames, a run of
            // [0, 400) is cut to 400 frames and stamped with the run's time.
            for (const RecordingClock::Run& run : clock->runs(start, frames, rate)) {
                if (run.frameBegin == 0 && run.frameEnd >= frames && run.time == start) {
                    place(buffer, track);
                } else if (auto piece = cut(buffer, run.frameBegin, run.frameEnd, run.time)) {
                    place(*piece, track);
                }
            }
        } else {
            place(buffer, track);
        }
    }
    // Comes last, so that the buffer that reaches the stop time has been placed before the waiter
    // goes on.
    resumeWaiterIfReached();
}

void AudioLane::place(const SampleBuffer& whole, int track) {
    const size_t i = static_cast<size_t>(track);
    SampleBuffer buffer = whole;
    MediaTime s = buffer.presentationTime();
    int64_t n = buffer.numSamples();
    const double r = rateOf(buffer);
    MediaTime e = endOf(s, n, r);
    if (m_failedTracks[i] || !m_gates[i].admit(buffer, s, e)) return;
    // With the anchor at 10.00 s, 1024 frames at 48000 Hz from 9.99 s give k = 480: those are cut
    // and 544 frames are left, starting at the anchor. From 9.97 s k is 1440, more than the buffer
    // holds, and it is dropped whole. A start less than half a frame early rounds to k = 0 and is
    // kept as it is.
    if (const auto a = anchor(); a && s < *a && r >= 1) {
        // Nothing before the anchor is written: a buffer that straddles it begins there.
        const auto k = static_cast<int64_t>(std::llround((*a - s).seconds() * r));
        if (k >= n) return;
        if (k > 0) {
            auto piece = cut(buffer, k, n, s + MediaTime(k, static_cast<int32_t>(r)));
            if (!piece) return;
            buffer = *piece;
            s = buffer.presentationTime();
            n -= k;
        }
    }
    const bool isSystemAudio = m_sources[i] == Source::systemAudio;
    // Read before place() takes in this buffer: it is where the track ends so far, and so where
    // the silence for a gap must begin.
    const std::optional<MediaTime> expected = m_timelines[i].nextStart();
    std::optional<AudioTimeline::Placement> placement;
    if (isSystemAudio && m_systemAudioFilledFrom && expected && s < *expected && r >= 1) {
        // Sound for a stretch already filled with silence: that part is given up, cut off
        // exactly rather than shifted within the timeline's tolerance, and recorded as lost.
        noteLostSystemAudio(buffer, s, e, expected);
        // If silence reaches 5.00 s and 1024 frames at 48000 Hz start at 4.99 s, k is 480 and the
        // last 544 frames go in at 5.00 s. A buffer wholly inside the silence counts as covered
        // and never reaches the timeline.
        const auto k = static_cast<int64_t>(std::llround((*expected - s).seconds() * r));
        if (k >= n) {
            placement = AudioTimeline::Placement::covered();
        } else if (k > 0) {
            auto rest = cut(buffer, k, n, *expected);
            if (!rest) return;
            buffer = *rest;
            s = *expected;
            n -= k;
        }
    }
    if (!placement) placement = m_timelines[i].place(s, n, r);
    switch (placement->kind) {
    case AudioTimeline::Placement::Kind::continuous:
        enqueue(track, Pending{false, buffer, n, {}, {}});
        break;
    // The silence goes into the queue ahead of the buffer, so the writer gets them in time order.
    // For 4800 frames at 48000 Hz after a track that ends at 2.0 s, it runs from 2.0 to 2.1 s.
    case AudioTimeline::Placement::Kind::gap:
        if (auto format = buffer.audioFormat(); format && expected)
            enqueue(track, Pending{true, {}, placement->frames, *expected, *format});
        enqueue(track, Pending{false, buffer, n, {}, {}});
        break;
    // The first k frames are already on the track. With k = 100 of 1024, the remaining 924 frames
    // are queued, starting 100 frames later.
    case AudioTimeline::Placement::Kind::overlap: {
        const int64_t k = placement->frames;
        if (auto piece = cut(buffer, k, n, s + MediaTime(k, static_cast<int32_t>(r))))
            enqueue(track, Pending{false, *piece, n - k, {}, {}});
        break;
    }
    // Nothing is queued, but the buffer still counts as delivered sound for the gap detectors
    // below.
    case AudioTimeline::Placement::Kind::covered:
        break;
    }
    // Sound after the silence put in for it: what comes next follows real sound.
    if (isSystemAudio && placement->kind != AudioTimeline::Placement::Kind::covered) m_systemAudioFilledFrom.reset();
    writeTrack(track);
    // A write that just failed opened interruptions at this buffer; observing the buffer would
    // close them again at once and lose the gap up to the stop.
    if (m_hasFailed || m_failedTracks[i]) return;
    const double startSeconds = secondsSinceAnchor(s);
    const double endSeconds = secondsSinceAnchor(e);
    // The raw microphone has no gap detector; gaps are kept for the processed microphone and the
    // system audio.
    if (m_sources[i] == Source::processedMicrophone) m_microphoneGaps.observe(startSeconds, endSeconds);
    else if (isSystemAudio) {
        m_systemAudioGaps.observe(startSeconds, endSeconds);
        // Sound has come back after noteSystemAudioLoss(), so quiet stretches may be filled with
        // silence again.
        m_systemAudioLost = false;
    }
}

// Records the part of `buffer` that falls on silence already put in, if it can be heard. With
// silence from 4.0 to 5.0 s and a buffer from 4.9 to 5.1 s at 48000 Hz, frames 0 to 4800 are
// checked and 4.9 to 5.0 s is noted as lost. place() calls this before cutting, while `s` and the
// frames still match.
void AudioLane::noteLostSystemAudio(const SampleBuffer& buffer, MediaTime s, MediaTime e, std::optional<MediaTime> expected) {
    if (!m_systemAudioFilledFrom || !expected || !anchor()) return;
    const MediaTime from = std::max(s, *m_systemAudioFilledFrom);
    const MediaTime to = std::min(e, *expected);
    if (!(from < to)) return;
    const double rate = rateOf(buffer);
    const auto first = static_cast<int64_t>(std::llround((from - s).seconds() * rate));
    const auto last = static_cast<int64_t>(std::llround((to - s).seconds() * rate));
    if (!holdsSound(buffer.audioBuffer(), first, last)) return;
    m_systemAudioGaps.noteLost(secondsSinceAnchor(from), secondsSinceAnchor(to));
}

// Queues an item and keeps the waiting samples within kMaxPendingFrames. Beyond that the oldest
// samples turn into silence of the same length, so memory stays bounded and later sound keeps its
// place in time.
void AudioLane::enqueue(int track, Pending item) {
    const size_t i = static_cast<size_t>(track);
    auto& queue = m_pending[i];
    const bool isSamples = !item.isSilence;
    const int64_t frames = item.frames;
    queue.push_back(std::move(item));
    // Silence is only a frame count until nextBuffer() makes it, so it does not count towards the
    // limit.
    if (!isSamples) return;
    m_pendingFrames[i] += frames;
    while (m_pendingFrames[i] > kMaxPendingFrames) {
        auto it = std::find_if(queue.begin(), queue.end(), [](const Pending& p) { return !p.isSilence; });
        if (it == queue.end()) break;
        m_pendingFrames[i] -= it->frames;
        if (m_writer) m_writer->noteDrop(track);
        const auto format = it->buffer.audioFormat();
        // Without a format no silence can be made in its place, so the item is removed.
        if (!format) {
            queue.erase(it);
            continue;
        }
        if (it != queue.begin()) {
            Pending& before = *std::prev(it);
            // Joined to the silence before it, so a long stall leaves one growing item rather than
            // one per dropped buffer: 2048 frames of silence and 1024 dropped ones become 3072.
            if (before.isSilence && before.format == *format) {
                before.frames += it->frames;
                queue.erase(it);
                continue;
            }
        }
        *it = Pending{true, {}, it->frames, it->buffer.presentationTime(), *format};
    }
}

void AudioLane::writeTrack(int track) {
    if (!m_writer || m_hasFailed || m_failedTracks[static_cast<size_t>(track)]) return;
    // A failed file ends the whole lane, a failed track only itself.
    const auto fail = [this, track](MediaTime start) {
        if (m_writer->hasWriterFailed()) failWriting(start);
        else failTrack(track, start);
    };
    while (m_writer->isReady(track)) {
        // This takes the item out of the queue, so after a refused append its start time has to
        // come from `next`.
        std::optional<SampleBuffer> next = nextBuffer(track);
        if (!next) return;
        if (m_writer->append(*next, track) == TrackWriter::AppendResult::failed) {
            fail(next->presentationTime());
            return;
        }
    }
    // A failed file or track is never ready again, so no append would ever be refused: the
    // samples would wait and be counted as drops while nothing is written. Fail instead.
    if (m_writer->hasWriterFailed() || m_writer->hasTrackFailed(track)) {
        const auto& queue = m_pending[static_cast<size_t>(track)];
        // An invalid time tells the fail methods that nothing was waiting; they then take the gap
        // detector's expected start.
        MediaTime start = MediaTime::invalid();
        if (!queue.empty()) start = queue.front().isSilence ? queue.front().start : queue.front().buffer.presentationTime();
        fail(start);
    }
}

// Gives up one track while the others go on. Its waiting items are thrown away, and from here on
// place() and writeTrack() skip it.
void AudioLane::failTrack(int track, MediaTime bufferStart) {
    const size_t i = static_cast<size_t>(track);
    m_failedTracks[i] = true;
    m_pending[i].clear();
    m_pendingFrames[i] = 0;
    if (anchor()) {
        GapDetector* gaps = m_sources[i] == Source::processedMicrophone ? &m_microphoneGaps
                            : m_sources[i] == Source::systemAudio     ? &m_systemAudioGaps
                                                                       : nullptr;
        // Opened where the unwritten sound begins, since everything from there to the stop is
        // missing from the file.
        if (gaps) gaps->beginInterruption(bufferStart.isNumeric() ? secondsSinceAnchor(bufferStart) : gaps->expectedStart,
                                          GapDetector::kFileNotWritten);
    }
    if (m_onFailure) m_onFailure(QStringLiteral("audio"));
}

// Gives up the whole file. append() places nothing more but still notes how far each source was
// delivered, so a wait for the microphone can end normally.
void AudioLane::failWriting(MediaTime bufferStart) {
    m_hasFailed = true;
    if (anchor()) {
        // The lost sound begins with the buffer that could not be written or, when none was
        // waiting, where each stream's delivered sound ended.
        const auto lostFrom = [&](const GapDetector& gaps) {
            return bufferStart.isNumeric() ? secondsSinceAnchor(bufferStart) : gaps.expectedStart;
        };
        if (indexOf(Source::processedMicrophone) >= 0)
            m_microphoneGaps.beginInterruption(lostFrom(m_microphoneGaps), GapDetector::kFileNotWritten);
        if (indexOf(Source::systemAudio) >= 0)
            m_systemAudioGaps.beginInterruption(lostFrom(m_systemAudioGaps), GapDetector::kFileNotWritten);
    }
    if (m_onFailure) m_onFailure(QStringLiteral("audio"));
}

// Takes the next buffer to write off the track's queue, making silence only when it is asked for.
// Used by writeTrack() during the take and by the writer's finish() for what is left.
std::optional<SampleBuffer> AudioLane::nextBuffer(int track) {
    auto& queue = m_pending[static_cast<size_t>(track)];
    while (!queue.empty()) {
        Pending& item = queue.front();
        if (!item.isSilence) {
            SampleBuffer buffer = std::move(item.buffer);
            m_pendingFrames[static_cast<size_t>(track)] -= item.frames;
            queue.pop_front();
            return buffer;
        }
        const double rate = item.format.hasStreamDescription() ? item.format.sampleRateHz : kDefaultRateHz;
        // At 48000 Hz, 60000 frames of silence come out as 24000, 24000 and 12000. The item stays
        // at the front of the queue with its start moved on until its last piece is taken.
        const int64_t chunk = std::min<int64_t>(item.frames, static_cast<int64_t>(rate * kSilenceChunkSeconds));
        const MediaTime start = item.start;
        const AudioFormat format = item.format;
        if (chunk >= item.frames) {
            queue.pop_front();
        } else {
            item.frames -= chunk;
            item.start = endOf(item.start, chunk, rate);
        }
        // Silence needs a stream description to say what it is.
        if (!format.hasStreamDescription() || chunk <= 0) continue;
        return SampleBuffer::audio(AudioBuffer::silence(format, chunk), start);
    }
    return std::nullopt;
}

void AudioLane::noteSystemAudioInterruption(MediaTime hostTime, const std::string& reason) {
    NORVALE_ASSERT_ON(m_queue);
    if (!anchor() || indexOf(Source::systemAudio) < 0) return;
    const auto clock = m_clock.current();
    // Gaps are kept in recording time, so the host time goes through the clock first, as sound
    // does in append().
    const MediaTime t = clock ? clock->recordingTime(hostTime) : hostTime;
    m_systemAudioGaps.beginInterruption(secondsSinceAnchor(t), reason);
}

void AudioLane::endSystemAudioInterruption(MediaTime hostTime) {
    NORVALE_ASSERT_ON(m_queue);
    const int track = indexOf(Source::systemAudio);
    // After a failed write the interruption has to last to the stop, and after a loss only
    // arriving sound may end it, so a report that the source is back is ignored in both cases.
    if (m_hasFailed || m_systemAudioLost || !anchor() || (track >= 0 && m_failedTracks[static_cast<size_t>(track)])) return;
    const auto clock = m_clock.current();
    const MediaTime t = clock ? clock->recordingTime(hostTime) : hostTime;
    m_systemAudioGaps.endInterruption(secondsSinceAnchor(t));
}

void AudioLane::notePictureTime(MediaTime hostTime) {
    NORVALE_ASSERT_ON(m_queue);
    if (m_hasFailed || !anchor() || indexOf(Source::systemAudio) < 0) return;
    const auto clock = m_clock.current();
    const MediaTime t = clock ? clock->recordingTime(hostTime) : hostTime;
    const double lag = m_systemAudioPlaying ? kPlayingSystemAudioSeconds : kQuietSystemAudioSeconds;
    fillQuietSystemAudio(t - MediaTime::fromSeconds(lag));
}

void AudioLane::noteSystemAudioPlaying(bool playing) {
    NORVALE_ASSERT_ON(m_queue);
    // Chooses the lag in notePictureTime() and lets finish() tell lost sound from plain quiet.
    m_systemAudioPlaying = playing;
}

// Extends the system-audio track with silence up to `until`, if it ends before that. After a loss
// it does nothing until sound returns or finish() clears the flag.
void AudioLane::fillQuietSystemAudio(MediaTime until) {
    const int track = indexOf(Source::systemAudio);
    if (track < 0 || m_systemAudioLost) return;
    const size_t i = static_cast<size_t>(track);
    AudioTimeline& timeline = m_timelines[i];
    // No silence goes in past the stop time.
    if (const auto& stop = m_gates[i].stopTime; stop && *stop < until) until = *stop;
    const std::optional<MediaTime> from = timeline.nextStart();
    if (!from || !(*from < until) || m_failedTracks[i]) return;
    // Rounded down so that the silence never passes `until`; the part of a frame left over is
    // picked up by the next call. From 0.3 to 0.8 s at 48000 Hz this is about 24000 frames.
    const auto frames = static_cast<int64_t>(std::floor((until - *from).seconds() * timeline.sampleRate));
    if (frames <= 0) return;
    const int channels = WriterSettings::systemAudio().channelCount;
    enqueue(track, Pending{true, {}, frames, *from, AudioFormat::float32(timeline.sampleRate, channels)});
    // The silence does not go through the timeline's place(), so it is counted here. Otherwise the
    // next call would fill the same stretch again.
    timeline.framesPlaced += frames;
    // Kept from the first fill after real sound and not moved by later ones, so it marks where the
    // heard sound ended. place() clears it when sound is put on the track again.
    if (!m_systemAudioFilledFrom) m_systemAudioFilledFrom = *from;
    writeTrack(track);
}

void AudioLane::noteSystemAudioLoss(MediaTime hostTime) {
    NORVALE_ASSERT_ON(m_queue);
    if (!anchor() || indexOf(Source::systemAudio) < 0) return;
    const auto clock = m_clock.current();
    const MediaTime t = clock ? clock->recordingTime(hostTime) : hostTime;
    // Passes on the reason the detector already holds, so the loss does not replace it.
    m_systemAudioGaps.beginInterruption(secondsSinceAnchor(t), m_systemAudioGaps.reason);
    m_systemAudioLost = true;
}

// Both microphone tracks must have been delivered up to the stop; the system audio is not waited
// for. Without a microphone this is true at once.
bool AudioLane::microphoneReached(MediaTime stopTime) const {
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i] == Source::systemAudio) continue;
        if (!m_ends[i] || *m_ends[i] < stopTime) return false;
    }
    return true;
}

void AudioLane::resumeWaiterIfReached() {
    if (!m_drainWaiter || !microphoneReached(m_drainWaiter->stopTime)) return;
    // The callback is moved out and the waiter cleared before the call, so `done` finds no waiter
    // left and may start a new wait.
    m_drainWaiter->timeout.cancel();
    auto done = std::move(m_drainWaiter->done);
    m_drainWaiter.reset();
    if (done) done();
}

// Closes the gates at the stop time, then calls `done` on the queue once the microphone's sound
// has reached it or the timeout has passed, whichever comes first.
void AudioLane::waitForMicrophone(MediaTime stopTime, double timeoutSeconds, std::function<void()> done) {
    m_queue.async([this, stopTime, timeoutSeconds, done = std::move(done)]() mutable {
        for (auto& gate : m_gates) gate.stop(stopTime);
        if (microphoneReached(stopTime)) {
            done();
            return;
        }
        const uint64_t id = ++m_nextWaiterId;
        if (m_drainWaiter) m_drainWaiter->timeout.cancel();
        m_drainWaiter = Waiter{stopTime, std::move(done), id, {}};
        m_drainWaiter->timeout = m_queue.after(secondsToNs(timeoutSeconds), [this, id, timeoutSeconds] {
            // The id ties a timer to its waiter: if the timer of wait 1 still fires while wait 2
            // is stored, it returns without ending that one.
            if (!m_drainWaiter || m_drainWaiter->id != id) return;
            auto resume = std::move(m_drainWaiter->done);
            m_drainWaiter.reset();
            logInfo(lcCapture(), QStringLiteral("The microphone didn’t reach the stop time within %1 s").arg(timeoutSeconds, 0, 'f', 2));
            if (resume) resume();
        });
    });
}

void AudioLane::finish(MediaTime stopTime, std::function<void(Summary)> done) {
    m_queue.async([this, stopTime, done = std::move(done)]() mutable {
        // Set here as well, since finish() may be called without a wait before it.
        for (auto& gate : m_gates) gate.stop(stopTime);
        if (const auto a = anchor()) {
            const double x = secondsSinceAnchor(stopTime);
            // Only a stream the take records has gaps.
            if (indexOf(Source::processedMicrophone) >= 0) m_microphoneGaps.finish(x);
            if (const int track = indexOf(Source::systemAudio); track >= 0) {
                // Taken before the detector's finish() and before the flag is cleared below, as
                // both change what it is read from.
                const bool wasLost = m_systemAudioLost || m_systemAudioGaps.interruption.has_value();
                m_systemAudioGaps.finish(x);
                // A source that plays but whose sound stopped coming well before the stop lost
                // the rest (an open interruption already is a gap up to the stop).
                const size_t i = static_cast<size_t>(track);
                // Silence put in by the lane is not heard sound, so its beginning counts when
                // there is any. With a stop at 10.0 s, sound heard until 9.5 s leaves 0.5 s, and
                // that is noted as lost; until 9.9 s the rest is just filled with silence.
                const auto heardUntil = m_systemAudioFilledFrom ? m_systemAudioFilledFrom : m_timelines[i].nextStart();
                const bool written = !m_hasFailed && !m_failedTracks[i];
                if (m_systemAudioPlaying && !wasLost && written && heardUntil &&
                    (stopTime - *heardUntil).seconds() > kLostAtStopSeconds)
                    m_systemAudioGaps.noteLost(secondsSinceAnchor(*heardUntil), x);
                // A quiet system audio is silence up to the stop.
                m_systemAudioLost = false;
                fillQuietSystemAudio(stopTime);
            }
            for (size_t i = 0; i < m_sources.size(); ++i) {
                // A track that got neither sound nor silence is given a short silence, so it has
                // something to write. This needs the anchor as its start, so it happens only in a
                // take that started.
                if (m_timelines[i].framesPlaced > 0 || !m_pending[i].empty()) continue;
                const int channels = m_sources[i] == Source::systemAudio ? 2 : 1;
                m_pending[i].push_back(Pending{true, {}, kEmptyTrackFrames, *a, AudioFormat::float32(48000, channels)});
            }
        }
        // Built after the writer is done, so its drop counts and any failure while finishing are
        // included. It uses `this`, so the lane must live until `done` has run.
        auto summary = [this](bool finishFailed) {
            Summary s;
            s.gaps = m_microphoneGaps.gaps;
            s.gaps.insert(s.gaps.end(), m_systemAudioGaps.gaps.begin(), m_systemAudioGaps.gaps.end());
            for (size_t i = 0; i < m_sources.size(); ++i)
                s.dropped[trackName(m_sources[i]).toStdString()] = m_writer ? m_writer->droppedCounts()[i] : 0;
            s.failed = finishFailed || m_hasFailed ||
                       std::find(m_failedTracks.begin(), m_failedTracks.end(), true) != m_failedTracks.end();
            return s;
        };
        // This reference is captured by the completion below and keeps the writer alive until
        // then.
        std::shared_ptr<TrackWriter> writer = m_writer;
        if (!writer) {
            done(summary(false));
            return;
        }
        // The writer pulls what is still queued through nextBuffer(), rather than this method
        // pushing it, so it can take each buffer when it has room.
        writer->finish(stopTime, [this](int track) { return nextBuffer(track); },
                       [writer, summary, done = std::move(done)](Expected<void, RecordingError> result) {
                           done(summary(!result));
                       });
    });
}

// Drops the file and all waiting sound. A pending wait is ended with its callback, so whoever
// waits for the microphone is not left hanging.
void AudioLane::cancel() {
    NORVALE_ASSERT_ON(m_queue);
    if (m_writer) {
        m_writer->cancel();
        m_writer.reset();
    }
    for (auto& queue : m_pending) queue.clear();
    std::fill(m_pendingFrames.begin(), m_pendingFrames.end(), 0);
    if (m_drainWaiter) {
        m_drainWaiter->timeout.cancel();
        auto done = std::move(m_drainWaiter->done);
        m_drainWaiter.reset();
        if (done) done();
    }
}

}  // namespace norvale
