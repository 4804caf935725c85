/*
 * Opens a recorded take from its folder and gathers its parts into one value for the editor. The
 * manifest is read first, because its flags decide whether the camera and audio movies are looked
 * for and its bubble style is the starting point for the recorded bubble. A failure there or in
 * the screen movie ends the load with an error; a later part that cannot be used is left empty or
 * at its fallback and the load goes on. The background variant runs the same load on a pool thread
 * and delivers the result through a continuation.
 */
#include "session/SessionMedia.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "session/JSONLinesReader.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace norvale {

using namespace platform;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// "domain code: description", the detailed text of an error.
QString detailedText(const SessionFileError& error) {
    // A file error with code 2 reads "POSIX 2: " and its description. An error that is neither of
    // the two kinds tested here gets the fixed code -1.
    if (const auto* file = std::get_if<FileError>(&error.error))
        return QStringLiteral("POSIX %1: %2").arg(file->code).arg(qs(description(error)));
    if (const auto* decoding = std::get_if<DecodingError>(&error.error))
        return QStringLiteral("JSON %1: %2").arg(static_cast<int>(decoding->kind)).arg(qs(description(error)));
    return QStringLiteral("JSON -1: %1").arg(qs(description(error)));
}

QString detailedText(const RenderError& error) {
    return QStringLiteral("org.norvale.Norvale.RenderError %1: %2").arg(static_cast<int>(error.code)).arg(description(error));
}

// The error_code overload keeps the check from throwing, so a path that cannot be examined counts
// as absent. Folders and other non-regular files count as absent too.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Expected<SessionMedia, RenderError> SessionMedia::load(const SessionFolder& folder) {
    // 1. The manifest.
    auto manifest = SessionManifest::read(folder);
    if (!manifest) {
        logError(lcRender(), QStringLiteral("Couldn’t read session.json in %1: %2")
                                 .arg(qs(folder.url.filename().string()), qs(description(manifest.error()))));
        return unexpected(RenderError::readFailed(detailedText(manifest.error())));
    }
    SessionMedia media;
    media.folder = folder;
    media.manifest = std::move(*manifest);

    // 2. The screen movie: required.
    auto screen = Asset::open(folder.screenURL().string());
    if (!screen) {
        logError(lcRender(), QStringLiteral("Couldn’t open screen.mov: %1").arg(screen.error().detailedText()));
        return unexpected(RenderError::screenMissing());
    }
    const auto screenTracks = (*screen)->tracks(MediaType::video);
    // A movie that opens but holds no video track ends the load with the same error as one that
    // does not open.
    if (screenTracks.empty()) {
        logError(lcRender(), QStringLiteral("Couldn’t open screen.mov: %1").arg(detailedText(RenderError::screenMissing())));
        return unexpected(RenderError::screenMissing());
    }
    media.screen = *screen;
    media.screenTrack = screenTracks.front();
    const MediaTime screenDuration = (*screen)->duration();

    // 3. The camera movie, when the take had a camera.
    if (media.manifest.hasCamera && fileExists(folder.cameraURL())) {
        auto camera = Asset::open(folder.cameraURL().string());
        // Camera, track and size are set together or not at all. A movie that opens without a
        // video track leaves all three empty, and no line is logged for it.
        if (!camera) {
            logError(lcRender(), QStringLiteral("Leaving out camera.mov: %1").arg(camera.error().detailedText()));
        } else if (auto tracks = (*camera)->tracks(MediaType::video); !tracks.empty()) {
            media.camera = *camera;
            media.cameraTrack = tracks.front();
            media.cameraSize = tracks.front().naturalSize;
        }
    }

    // 4. The audio movie: the processed microphone and the system audio, never the raw microphone.
    MediaTime audioDuration = MediaTime::zero();
    const bool microphone = media.manifest.hasMicrophone;
    const bool systemAudio = media.manifest.hasSystemAudio;
    if ((microphone || systemAudio) && fileExists(folder.audioURL())) {
        auto audio = Asset::open(folder.audioURL().string());
        if (!audio) {
            logError(lcRender(), QStringLiteral("Leaving out audio.mov: %1").arg(audio.error().detailedText()));
        } else {
            auto tracks = (*audio)->tracks(MediaType::audio);
            // The first and last tracks are picked by position below, so the order must follow the
            // track ids and not the order in which the asset lists them.
            std::stable_sort(tracks.begin(), tracks.end(), [](const AssetTrack& a, const AssetTrack& b) { return a.trackId < b.trackId; });
            std::optional<AssetTrack> mic;
            std::optional<AssetTrack> system;
            const size_t n = tracks.size();
            if (n > 0) {
                const bool lastEnabled = tracks.back().isEnabled;
                if (microphone) mic = tracks.front();
                // With both sources recorded, the lowest id is the microphone and the highest may
                // be the system audio. One track gives the microphone alone; two give both only if
                // the second is enabled; ids 1, 2, 3 give 1 and 3, whether or not 3 is enabled,
                // and 2 goes unused.
                if (microphone && systemAudio) {
                    if (n == 2 && lastEnabled) system = tracks.back();
                    else if (n >= 3) system = tracks.back();
                } else if (systemAudio) {
                    system = tracks.back();
                }
            }
            // The asset is kept only when a track was picked; otherwise its length stays out of
            // the take's duration as well.
            if (mic || system) {
                media.audio = *audio;
                media.microphoneTrack = mic;
                media.systemAudioTrack = system;
                audioDuration = (*audio)->duration();
            }
        }
    }

    // 5–7. The recorded bubble with the user's edits, keyframes in time order.
    const BubbleTrack recorded = loadBubbleTrack(folder, media.manifest);
    media.bubbleTrack.style = recorded.style;
    media.bubbleTrack.keyframes = recorded.keyframes;
    // The sort is stable, so keyframes with equal times keep their recorded order. It must come
    // before makeFades below, which takes the sorted list.
    std::stable_sort(media.bubbleTrack.keyframes.begin(), media.bubbleTrack.keyframes.end(),
                     [](const BubbleKeyframe& a, const BubbleKeyframe& b) { return a.t < b.t; });
    media.bubbleTrack.edits = loadBubbleEdits(folder);
    media.bubbleTrack.fades = BubbleTrack::makeFades(media.bubbleTrack.style.visible, media.bubbleTrack.keyframes);

    // 8. Space and noise events.
    media.spaceEvents = readOptionalFile<SpaceEvent>(
        folder.spacesURL(), [](const std::filesystem::path& url) { return readJSONLines<SpaceEvent>(url); });
    media.noiseEvents = readOptionalFile<NoiseEvent>(
        folder.noiseURL(), [](const std::filesystem::path& url) { return readJSONLines<NoiseEvent>(url); });

    // 9. The longer of the numeric durations.
    MediaTime duration = MediaTime::zero();
    // A non-numeric duration is skipped, and zero remains if neither counts. A 60 s screen movie
    // with 61.5 s of audio gives 61.5 s; the camera movie's length plays no part.
    for (const MediaTime& candidate : {screenDuration, audioDuration})
        if (candidate.isNumeric() && candidate > duration) duration = candidate;
    media.duration = duration;

    // 10. Sizes as the tracks report them.
    media.contentSize = media.screenTrack.naturalSize;
    return media;
}

Continuation<Expected<SessionMedia, RenderError>> SessionMedia::loadInBackground(SessionFolder folder, std::stop_token stop) {
    Continuation<Expected<SessionMedia, RenderError>> continuation(std::move(stop));
    // The job owns its copy of the folder, since it may run after this function has returned.
    QThreadPool::globalInstance()->start([continuation, folder = std::move(folder)] { continuation.resume(load(folder)); });
    return continuation;
}

BubbleTrack SessionMedia::loadBubbleTrack(const SessionFolder& folder, const SessionManifest& manifest) {
    // Carries only the manifest's style; returned both when the file is absent and when reading it
    // fails.
    BubbleTrack fallback;
    fallback.style = manifest.bubbleStyle;
    if (!fileExists(folder.bubbleTrackURL())) return fallback;
    auto records = readJSONLines<BubbleTrackRecord>(folder.bubbleTrackURL());
    if (!records) {
        logError(lcRender(), QStringLiteral("Using the starting bubble style, bubble.jsonl is damaged: %1").arg(qs(description(records.error()))));
        return fallback;
    }
    std::vector<BubbleTrackRecord> list = std::move(records).value();
    const bool hasStyle = std::any_of(list.begin(), list.end(), [](const BubbleTrackRecord& r) {
        return r.type() == BubbleTrackRecord::RecordType::style;
    });
    // A style found in the file wins over the manifest's. Without one, the manifest's goes in
    // front, so records r1, r2 become style, r1, r2.
    if (!hasStyle) list.insert(list.begin(), BubbleTrackRecord::style(manifest.bubbleStyle));
    return BubbleTrack::fromRecords(list);
}

std::optional<BubbleEdits> SessionMedia::loadBubbleEdits(const SessionFolder& folder) {
    auto bytes = readWholeFile(folder.bubbleEditsURL());
    if (!bytes) {
        // A missing file just means there are no edits, so it is not logged; other read errors
        // are.
        if (bytes.error().code == ENOENT) return std::nullopt;
        logError(lcRender(), QStringLiteral("Ignoring bubble-edits.json: %1").arg(qs(std::strerror(bytes.error().code))));
        return std::nullopt;
    }
    auto json = parseJson(*bytes);
    if (!json) {
        logError(lcRender(), QStringLiteral("Ignoring bubble-edits.json: %1").arg(qs(description(json.error()))));
        return std::nullopt;
    }
    // Valid JSON can still fail to decode as edits, and then none of it is used.
    auto edits = BubbleEdits::fromJson(*json);
    if (!edits) {
        logError(lcRender(), QStringLiteral("Ignoring bubble-edits.json: %1").arg(qs(description(edits.error()))));
        return std::nullopt;
    }
    return std::move(edits).value();
}

}  // namespace norvale
