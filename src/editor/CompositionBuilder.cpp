/*
 * Turns the kept pieces of a recording into composition tracks, one compositor instruction per
 * piece and a set of volume ramps. buildComposition runs the same list of pieces through
 * insertPieces for the screen, the camera and each sound track, and insertPieces hands every
 * stretch to layIn, which returns the cursor for the next one. A source time becomes an edited
 * time by one sum throughout: the piece's edited start plus the mapped length of the offset into
 * its source. The pieces have to be in edited order, because the cursor never moves back. The
 * first failure ends the build and is returned as a RenderError, so no half-filled composition
 * gets out.
 */
#include "editor/CompositionBuilder.h"

#include "editor/BubbleCompositor.h"
#include "platform/core/Logger.h"
#include "session/SpeedMapping.h"
#include "session/SuggestedCuts.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

namespace {

// Frames an export draws at once, at most; past this the decoders set the pace.
constexpr int kMostExportDrawingLanes = 4;

// Used for the log line in layIn; whatever is not video is named as sound.
const char* mediaTypeName(platform::MediaType type) { return type == platform::MediaType::video ? "vide" : "soun"; }

// The source span laid under a stretch where a picture track holds its first or last frame:
// shorter than any frame, so only that frame shows there.
constexpr MediaTime kHeldPictureSpan{1, 600};

// Lays `source` into `track` at `at` (an empty stretch from `cursor` when it lies later),
// stretched or squeezed to `length`; answers the new cursor.
platform::Expected<MediaTime, RenderError> layIn(platform::CompositionTrack& track, const std::shared_ptr<const platform::Asset>& asset,
                                                 const platform::AssetTrack& sourceTrack, const TimeRange& source,
                                                 MediaTime at, const MediaTime& length, const MediaTime& cursor) {
    // A start that falls before the cursor, for instance through rounding in the speed mapping,
    // moves up to it so that stretches never overlap. The length stays as given: with the cursor
    // at 5 s, a start of 4.9 s and a length of 2 s, the new cursor is 7 s.
    at = platform::max(cursor, at);
    if (at > cursor) track.insertEmptyTimeRange(TimeRange::fromStartEnd(cursor, at));
    if (!track.insertTimeRange(source, asset, sourceTrack, at)) {
        const QString text = QStringLiteral("Norvale -1: the range %1 … %2 s is not in the source track")
                                 .arg(source.start.seconds()).arg(source.end().seconds());
        qCCritical(lcRender, "Couldn’t insert %s at %f: %s", mediaTypeName(sourceTrack.mediaType), at.seconds(),
                   qPrintable(text));
        return platform::unexpected(RenderError::readFailed(text));
    }
    // The source goes in at its own duration and is scaled in place afterwards: 4 s of source with
    // a length of 2 s first takes 4 s of the track and is then squeezed to 2 s. Equal lengths need
    // no scaling.
    if (length != source.duration) track.scaleTimeRange(TimeRange{at, source.duration}, length);
    return at + length;
}

// Lays every piece into `track` (cursor at its end): a source that starts late, or pieces with
// nothing to insert, leave empty stretches so the track stays aligned with the edited timeline.
// A track that `holdsEnds` shows its first frame over what the pieces take from before it and
// its last frame over what they take from after it, rather than nothing: a picture track whose
// first frame came after the sound began, or that ended before it, still has a picture there.
platform::Expected<bool, RenderError> insertPieces(platform::CompositionTrack& track,
                                                    const std::shared_ptr<const platform::Asset>& asset,
                                                    const platform::AssetTrack& sourceTrack,
                                                    const std::vector<PlaybackPiece>& pieces, bool holdsEnds = false) {
    // The source track's time range: an opened asset has measured it, so this cannot fail.
    const TimeRange available{sourceTrack.start, sourceTrack.duration};
    // An invalid or empty source has no frame to hold, so such a track is treated as one that
    // doesn't hold its ends.
    const bool holds = holdsEnds && available.isValid() && available.duration > MediaTime::zero();
    // Capped at the track's own duration, so that the held range at either end stays inside the
    // source.
    const MediaTime heldSpan = holds ? platform::min(kHeldPictureSpan, available.duration) : MediaTime::zero();
    MediaTime cursor = MediaTime::zero();
    for (const PlaybackPiece& piece : pieces) {
        // With an edited start of 10 s and a source start of 4 s, a source time of 6 s is 2 s into
        // the piece; at a rate that maps 2 s to 1 s it lands at 11 s.
        const auto editedAt = [&piece](const MediaTime& sourceTime) {
            return piece.edited.start + SpeedMapping::mappedLength(sourceTime - piece.source.start, piece.rate);
        };
        if (holds && piece.source.start < available.start) {
            const MediaTime until = platform::min(available.start, piece.source.end());
            // When the whole piece lies before the first frame, its stored edited end is used
            // rather than a computed one, so that rounding leaves no sliver before the next piece.
            const MediaTime to = until == piece.source.end() ? piece.edited.end() : editedAt(until);
            // The length is measured from the later of the cursor and the piece's start, because
            // layIn moves the start in the same way. Measuring from the piece's start alone would
            // carry the held frame past its end.
            if (to > platform::max(cursor, piece.edited.start)) {
                auto laid = layIn(track, asset, sourceTrack, TimeRange{available.start, heldSpan}, piece.edited.start,
                                  to - platform::max(cursor, piece.edited.start), cursor);
                if (!laid) return platform::unexpected(laid.error());
                cursor = *laid;
            }
        }
        // The part of the piece that the source really covers. When there is none, nothing is
        // inserted here, and the next stretch laid in fills the gap with an empty range.
        const TimeRange inter = piece.source.intersection(available);
        if (inter.isValid() && inter.duration > MediaTime::zero()) {
            auto laid = layIn(track, asset, sourceTrack, inter, editedAt(inter.start),
                              SpeedMapping::mappedLength(inter.duration, piece.rate), cursor);
            if (!laid) return platform::unexpected(laid.error());
            cursor = *laid;
        }
        if (holds && piece.source.end() > available.end()) {
            // The inner maximum covers a piece that begins after the source has ended, which then
            // holds the last frame from its start. For a source ending at 9 s and a piece taking 8
            // to 12 s at normal speed onto 20 to 24 s, media fills 20 to 21 s and the last frame
            // is held from 21 to 24 s.
            const MediaTime from = platform::max(cursor, editedAt(platform::max(available.end(), piece.source.start)));
            if (piece.edited.end() > from) {
                auto laid = layIn(track, asset, sourceTrack, TimeRange{available.end() - heldSpan, heldSpan}, from,
                                  piece.edited.end() - from, cursor);
                if (!laid) return platform::unexpected(laid.error());
                cursor = *laid;
            }
        }
    }
    // The value says nothing beyond success; callers look only at whether there is an error.
    return true;
}

// Asks malloc for one frame at four bytes per pixel and gives it back at once, so a size malloc
// refuses ends the build with an error. 1920 × 1080 asks for 8,294,400 bytes. The sides must be
// finite and positive, as evenRenderSize makes them, because converting other doubles to size_t is
// undefined.
bool canAllocateRenderBuffer(platform::Size size) {
    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4;
    void* probe = std::malloc(bytes);
    if (!probe) return false;
    std::free(probe);
    return true;
}

}  // namespace

// Even sides suit NV12, which stores colour for blocks of two by two pixels. Rounding comes before
// halving, so 1079.6 gives 1080 and not 1078, while 1081 gives 1080. Zero, negative and infinite
// sides give 2.
platform::Size evenRenderSize(platform::Size size) {
    const auto side = [](double v) {
        if (!std::isfinite(v)) return 2.0;
        const double even = 2 * std::floor(std::round(v) / 2);
        return even < 2 ? 2.0 : even;
    };
    return platform::Size{side(size.width), side(size.height)};
}

// Compares in whole hundredths, so a rate that comes to 100 counts as normal speed even when the
// double is not exactly 1.
bool showsSpeed(double rate, bool showsSpeedIndicator) {
    return showsSpeedIndicator && SpeedMapping::hundredths(rate) != 100;
}

// Cuts each volume range against each piece, so a range that spans a cut yields one level per
// piece. With pieces taking 0 to 10 s and 12 to 20 s at normal speed, a change over 5 to 15 s
// becomes levels at 5 to 10 s and 10 to 13 s.
std::vector<AudioFades::Level> volumeLevels(const EditDecisionList& edits) {
    std::vector<AudioFades::Level> levels;
    for (const PlaybackPiece& piece : edits.playbackPieces()) {
        for (const VolumeAdjustment& v : edits.volumes) {
            const TimeRange inter = v.range.intersection(piece.source);
            if (!inter.isValid() || !(inter.duration > MediaTime::zero())) continue;
            const MediaTime start =
                piece.edited.start + SpeedMapping::mappedLength(inter.start - piece.source.start, piece.rate);
            // The piece's end is the limit, so rounding can't push a level into the next piece.
            const MediaTime end = platform::min(
                piece.edited.end(), piece.edited.start + SpeedMapping::mappedLength(inter.end() - piece.source.start, piece.rate));
            levels.push_back(AudioFades::Level{TimeRange::fromStartEnd(start, end), v.gain});
        }
    }
    return levels;
}

platform::Expected<BuiltComposition, RenderError> buildComposition(const SessionMedia& media, const EditDecisionList& edits,
                                                                   const CompositionRequest& request) {
    const std::vector<PlaybackPiece> pieces = edits.playbackPieces();
    // The duration below reads the last piece, so the list must not be empty.
    if (pieces.empty()) return platform::unexpected(RenderError::nothingKept());

    BuiltComposition built;
    built.duration = pieces.back().edited.end();
    built.segments = edits.sourceSegments();
    built.levels = volumeLevels(edits);
    auto composition = std::make_shared<platform::Composition>();

    platform::CompositionTrack& screen = composition->addMutableTrack(platform::MediaType::video);
    // The screen holds its ends because every instruction below requires this track, so each piece
    // should have a picture in it.
    if (auto inserted = insertPieces(screen, media.screen, media.screenTrack, pieces, true); !inserted)
        return platform::unexpected(inserted.error());
    const int screenTrackID = screen.trackId();
    built.videoTracks.push_back(screenTrackID);

    std::optional<int> cameraTrackID;
    if (media.cameraTrack && media.camera) {
        platform::CompositionTrack& camera = composition->addMutableTrack(platform::MediaType::video);
        if (auto inserted = insertPieces(camera, media.camera, *media.cameraTrack, pieces); !inserted)
            return platform::unexpected(inserted.error());
        // A camera that covers none of the kept pieces leaves an empty track. It is removed and
        // cameraTrackID stays unset, so no instruction asks for frames from it.
        if (camera.hasMedia()) {
            cameraTrackID = camera.trackId();
            built.videoTracks.push_back(camera.trackId());
        } else {
            composition->removeTrack(camera.trackId());
        }
    }

    // Both sounds come from the one audio asset. The order here sets the order of the IDs in
    // audioTracks.
    for (const auto& source : {media.microphoneTrack, media.systemAudioTrack}) {
        if (!source || !media.audio) continue;
        platform::CompositionTrack& audio = composition->addMutableTrack(platform::MediaType::audio);
        if (auto inserted = insertPieces(audio, media.audio, *source, pieces); !inserted)
            return platform::unexpected(inserted.error());
        if (audio.hasMedia()) built.audioTracks.push_back(audio.trackId());
        else composition->removeTrack(audio.trackId());
    }

    // A source from the request stays shared with the caller, so a track set there later reaches
    // this composition. Otherwise a new source starts from the session's own track.
    auto bubble = request.bubble ? request.bubble : std::make_shared<BubbleTrackSource>(media.bubbleTrack);
    const platform::Size renderSize = evenRenderSize(request.renderSize);
    if (!canAllocateRenderBuffer(renderSize)) return platform::unexpected(RenderError::graphicsUnavailable());

    auto context = std::make_shared<BubbleCompositionContext>();
    context->bubble = bubble;
    context->screenTrackID = screenTrackID;
    context->cameraTrackID = cameraTrackID;
    context->cameraGaps = cameraGapRanges(media.manifest.gaps);
    context->quality = request.mode == CompositionMode::preview ? RenderQuality::fast : RenderQuality::high;
    // The style is read from a copy of the track as it stands at build time.
    context->renderer = std::make_shared<BubbleRenderer>(bubble->current().style);
    context->badges = request.badges ? request.badges : DrawnSpeedBadgeImaging::shared();
    built.context = context;

    platform::VideoComposition& video = built.videoComposition;
    // All instructions share the one context. Each carries its piece's source start and rate,
    // which tie a time in its range to a time in the recording.
    for (const PlaybackPiece& piece : pieces) {
        auto instruction = std::make_shared<BubbleInstruction>();
        instruction->timeRange = piece.edited;
        instruction->requiredSourceTrackIDs.push_back(screenTrackID);
        // Required for the whole composition once the camera is kept, also over pieces where its
        // track is empty.
        if (cameraTrackID) instruction->requiredSourceTrackIDs.push_back(*cameraTrackID);
        instruction->sourceStart = piece.source.start;
        instruction->rate = piece.rate;
        instruction->showsSpeed = showsSpeed(piece.rate, edits.showsSpeedIndicator);
        instruction->context = context;
        video.instructions.push_back(std::move(instruction));
    }
    // Clamped before the narrowing to 32 bits. A request of 30 gives frames of 1/30 s; zero or a
    // negative rate gives one frame a second.
    const int64_t rate = std::clamp<int64_t>(request.frameRate, 1, std::numeric_limits<int32_t>::max());
    video.frameDuration = MediaTime(1, static_cast<int32_t>(rate < 2 ? 1 : rate));
    video.renderSize = renderSize;
    // Export writes NV12; the preview hands BGRA to a QImage, a still to an image file.
    switch (request.mode) {
    case CompositionMode::exportMovie:
        // An export reads ahead and never seeks, so frames are drawn on several lanes at once;
        // half the cores leaves the decoders and the encoder theirs.
        video.makeCompositor = [] {
            // Worked out when the factory runs, not when the composition is built. Eight threads
            // give 4 lanes, sixteen are capped at 4, and a single one still gets 1.
            return std::make_shared<BubbleCompositor>(platform::PixelFormat::nv12,
                                                      std::clamp(QThread::idealThreadCount() / 2, 1, kMostExportDrawingLanes));
        };
        break;
    case CompositionMode::preview:
        video.makeCompositor = [] { return std::make_shared<BubbleCompositor>(platform::PixelFormat::bgra); };
        break;
    case CompositionMode::stillFrame: video.makeCompositor = [] { return std::make_shared<StillFrameCompositor>(); }; break;
    }

    if (!built.audioTracks.empty()) {
        // Computed once, since every sound track gets the same fades and differs only in its track
        // ID.
        const auto ramps = AudioFades::ramps(built.segments, built.levels);
        platform::AudioMix mix;
        for (int trackId : built.audioTracks) {
            platform::AudioMixInputParameters parameters{trackId, {}};
            for (const auto& r : ramps) parameters.ramps.push_back(platform::VolumeRamp{r.from, r.to, r.range});
            mix.inputParameters.push_back(std::move(parameters));
        }
        built.audioMix = std::move(mix);
    }
    // Handed over last: from here on the result holds the composition as const, so tracks can't be
    // added or removed through it.
    built.composition = std::move(composition);
    return built;
}

}  // namespace norvale
