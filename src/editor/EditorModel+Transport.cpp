// The transport: seeking, play and pause, the J/K/L shuttle ladder, frame steps, jumps on the
// edited timeline and the timeline's scrub. Rates always go through the player's rate operation,
// which holds one back while a seek is in flight.

#include "editor/EditorModel.h"

#include <cmath>

namespace norvale {

using namespace platform;

namespace {

// Moves the playhead and sets the shuttle rate in the model and the player together. Commands that
// start motion ask canPlay first, then move the playhead to where there is something to play, then
// apply the rate, so a refusal changes nothing. Forward play from a spot that is not kept begins
// at the first kept moment; reverse play at or before that moment begins at the edited end. A
// scrub stops the shuttle, remembers its rate and brings it back afterwards.
float reverseRate(float rate) {
    if (rate >= 0 || rate > -1) return -1;
    if (rate > -2) return -2;
    return -4;
}

// Presses go 1, 2, 4 and stay at 4. Coming from reverse the ladder restarts, so -4 leads to 1, and
// a rate between steps moves up to the next, 1.5 to 2.
float forwardRate(float rate) {
    if (rate <= 0 || rate < 1) return 1;
    if (rate < 2) return 2;
    return 4;
}

}  // namespace

// When the tail of the recording is cut, this is where the last played piece ends, not the end of
// the file. Without pieces it is zero.
MediaTime EditorModel::editedEndSourceTime() const {
    const std::vector<PlaybackPiece> pieces = m_edits->playbackPieces();
    return pieces.empty() ? MediaTime::zero() : pieces.back().source.end();
}

void EditorModel::seek(const MediaTime& time) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!time.isNumeric()) return;
    // Limited to the recording, not to the trim or the kept ranges, so cut material can still be
    // looked at.
    const MediaTime clamped = min(max(time, MediaTime::zero()), m_edits->duration);
    setPlayhead(clamped);
    if (m_playback) m_playback->seek(clamped);
    if (!m_isScrubbing) revealPlayhead();
}

// Asks no questions: callers check canPlay before passing a rate other than 0.
void EditorModel::applyShuttleRate(float rate) {
    setShuttle(Shuttle{rate});
    if (m_playback) m_playback->setRate(rate);
}

bool EditorModel::togglePlayback() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    // Any running rate counts as playing, so a press at -2 or 4 stops.
    const float rate = m_shuttle.rate == 0 ? 1.0f : 0.0f;
    if (rate != 0 && !m_playback->canPlay(rate)) return false;
    // Play from the end starts over from the first kept moment.
    if (rate != 0 && !m_edits->keptTime(*m_playhead)) seek(m_edits->keptTimeClamping(m_edits->trimIn));
    applyShuttleRate(rate);
    return true;
}

bool EditorModel::setShuttleRate(float rate) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    if (!std::isfinite(rate)) rate = 0;
    // Returns before the playhead is touched, so asking for the current rate never makes running
    // playback jump.
    if (rate == m_shuttle.rate) return true;
    if (rate != 0 && !m_playback->canPlay(rate)) return false;
    if (rate > 0 && !m_edits->keptTime(*m_playhead)) {
        seek(m_edits->keptTimeClamping(m_edits->trimIn));
    } else if (rate < 0) {
        const std::vector<TimeRange> kept = m_edits->keptRanges();
        if (kept.empty() || *m_playhead <= kept.front().start) seek(editedEndSourceTime());
    }
    applyShuttleRate(rate);
    return true;
}

bool EditorModel::shuttleReverse() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    const float rate = reverseRate(m_shuttle.rate);
    // At -4 a further press ends here and counts as handled.
    if (rate == m_shuttle.rate) return true;
    if (!m_playback->canPlay(rate)) return false;
    const std::vector<TimeRange> kept = m_edits->keptRanges();
    if (kept.empty() || *m_playhead <= kept.front().start) seek(editedEndSourceTime());
    applyShuttleRate(rate);
    return true;
}

bool EditorModel::shuttleForward() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    const float rate = forwardRate(m_shuttle.rate);
    if (rate == m_shuttle.rate) return true;
    if (!m_playback->canPlay(rate)) return false;
    if (!m_edits->keptTime(*m_playhead)) seek(m_edits->keptTimeClamping(m_edits->trimIn));
    applyShuttleRate(rate);
    return true;
}

bool EditorModel::shuttleStop() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    if (m_shuttle.rate != 0) applyShuttleRate(0);
    return true;
}

// Unlike shuttleStop, this does not ask isEditable and works without a player.
void EditorModel::stopShuttle() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_shuttle.rate == 0) return;
    applyShuttleRate(0);
}

bool EditorModel::step(int frames) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_playback) return false;
    m_shuttle.rate = 0;
    // Observers hear of the stop even when the shuttle already stood.
    emit shuttleChanged();
    refreshFramingCameraFrame();
    // The player pauses itself and ignores a step while a seek holds a pending rate.
    if (frames != 0) m_playback->step(frames);
    return true;
}

// Counts in edited time, so cuts are skipped: with 4 to 6 s cut and no speed changes, 5 s on from
// 3 s lands at 10 s of the source. It needs no player.
bool EditorModel::jump(double seconds) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !std::isfinite(seconds)) return false;
    const MediaTime end = m_edits->editedLength();
    // If even the clamped playhead has no edited time, the jump counts from the end.
    const MediaTime from = m_edits->editedTime(m_edits->keptTimeClamping(*m_playhead)).value_or(end);
    const MediaTime target = min(max(from + MediaTime::fromSeconds(seconds, 600), MediaTime::zero()), end);
    seek(m_edits->sourceTime(target));
    return true;
}

void EditorModel::beginScrub() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A second begin would overwrite the remembered rate with the 0 of the stopped shuttle.
    if (m_isScrubbing) return;
    m_isScrubbing = true;
    // Read before stopShuttle, which sets the rate to 0.
    m_scrubResumeRate = m_shuttle.rate;
    stopShuttle();
}

void EditorModel::endScrub() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_isScrubbing) return;
    // Lowered before resuming, because seek does not reveal the playhead during a scrub and player
    // times are ignored.
    m_isScrubbing = false;
    const float resume = m_scrubResumeRate;
    m_scrubResumeRate = 0;
    // Goes through setShuttleRate so that canPlay and the playhead's position are checked anew
    // after the scrub.
    if (resume != 0) setShuttleRate(resume);
}

}  // namespace norvale
