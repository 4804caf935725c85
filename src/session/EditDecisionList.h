#pragma once
// Everything the user decided about a take, in source time: trim points, cuts, suggested cuts,
// speeds and volumes. A plain value: every operation keeps the lists sorted, clipped and merged,
// and ignores arguments it cannot use. Stored as "edits.json"; the edited timeline (kept ranges,
// playback pieces and the mapping between edited and source time) is derived from it afresh on
// every call.

#include "platform/core/Json.h"
#include "platform/core/MediaTime.h"
#include "platform/core/TimeRange.h"
#include "session/PlaybackPiece.h"
#include "session/SpeedRange.h"
#include "session/SuggestedCut.h"
#include "session/VolumeAdjustment.h"

#include <optional>
#include <string_view>
#include <vector>

namespace norvale {

struct EditDecisionList {
    // The shortest kept part trimming allows (capped by the duration).
    static constexpr platform::MediaTime kMinimumLength{1, 10};

    platform::MediaTime duration = platform::MediaTime::zero();   // numeric, not negative
    platform::MediaTime trimIn = platform::MediaTime::zero();
    platform::MediaTime trimOut = platform::MediaTime::zero();
    std::vector<platform::TimeRange> cuts;     // merged within the trim range
    std::vector<SuggestedCut> suggestedCuts;   // kept exactly as given
    std::vector<SpeedRange> speeds;            // normalised within the trim range, never overlapping
    bool showsSpeedIndicator = true;
    std::vector<VolumeAdjustment> volumes;     // inside 0 ... duration, sorted, never overlapping

    EditDecisionList() = default;
    // A non-numeric or non-positive duration gives zero; the trim range is the whole duration.
    explicit EditDecisionList(const platform::MediaTime& duration, std::vector<SuggestedCut> suggestedCuts = {});

    platform::TimeRange trimRange() const { return platform::TimeRange::fromStartEnd(trimIn, trimOut); }
    platform::MediaTime minimumLength() const { return platform::min(duration, kMinimumLength); }

    void setTrimIn(const platform::MediaTime& time);
    void setTrimOut(const platform::MediaTime& time);
    // A rate of 1 (after rounding to hundredths and limiting to 1 ... 5) resets the range.
    void setSpeed(double rate, const platform::TimeRange& range);
    // A gain of 1 (after limiting to 0 ... 2 and rounding to hundredths) resets the range.
    void setVolume(float gain, const platform::TimeRange& range);

    // Valid ranges clipped to `bounds`, sorted by start and merged where they touch or overlap.
    static std::vector<platform::TimeRange> mergedRanges(std::vector<platform::TimeRange> ranges,
                                                         const platform::TimeRange& bounds);
    // Like mergedRanges, but only equal rates merge and entries at rate 1 are dropped.
    static std::vector<SpeedRange> normalizedSpeeds(std::vector<SpeedRange> speeds, const platform::TimeRange& bounds);

    // "edits.json". Decoding repairs what it can use (clamps, clips, merges) and fails only on a
    // missing required key, a wrong JSON type, an integer out of range or an unknown reason.
    platform::Json toJson() const;
    static platform::Decoded<EditDecisionList> fromJson(const platform::Json& json);
    static platform::Decoded<EditDecisionList> decode(std::string_view text);

    // The edited timeline.
    // The user's cuts plus the applied suggested cuts, merged within the trim range.
    std::vector<platform::TimeRange> allCuts() const;
    std::vector<platform::TimeRange> keptRanges() const;
    std::vector<PlaybackPiece> playbackPieces() const;
    // Edited ranges of continuous source: split at cuts, not at speed changes.
    std::vector<platform::TimeRange> sourceSegments() const;
    // Past the end gives the last piece's source end; with no pieces, trimIn.
    platform::MediaTime sourceTime(const platform::MediaTime& edited) const;
    // None for a time that is trimmed, cut, or at or after the end.
    std::optional<platform::MediaTime> editedTime(const platform::MediaTime& source) const;
    std::optional<platform::MediaTime> keptTime(const platform::MediaTime& atOrAfter) const;

    // Checks and clamps of the editing operations.
    // The end of the last piece on the edited timeline; zero with no pieces.
    platform::MediaTime editedLength() const;
    // Whether the edited length is above zero and at least minimumLength().
    bool keepsMinimumLength() const;
    // `time` snapped into kept material: keptTime(atOrAfter:), else the end of the last kept
    // range, else trimIn.
    platform::MediaTime keptTimeClamping(const platform::MediaTime& time) const;
    // A proposed trim start, no later than where only minimumLength() of edited time is left.
    platform::MediaTime clampedTrimStart(const platform::MediaTime& proposed) const;
    // A proposed trim end, no earlier than where minimumLength() of edited time has played.
    platform::MediaTime clampedTrimEnd(const platform::MediaTime& proposed) const;
    // Edited time to source time, a time at a piece's end staying in that piece; past every piece
    // the last piece's source end; with no pieces, trimOut.
    platform::MediaTime clampedSourceTime(const platform::MediaTime& edited) const;

    friend bool operator==(const EditDecisionList&, const EditDecisionList&) = default;
};

}  // namespace norvale
