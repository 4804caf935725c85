#pragma once
// One recorded session opened for editing: the manifest, the three movies with the tracks the
// editor composes, the recorded bubble with the user's bubble edits, the Space and noise
// events, the take's duration and the picture sizes. A value: copies share the assets.
// Loading blocks on file and media reads: run load() off the GUI thread (loadInBackground).

#include "session/RenderError.h"
#include "platform/media/Asset.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "session/BubbleEdits.h"
#include "session/BubbleTrack.h"
#include "session/NoiseEvent.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"
#include "session/SpaceEvent.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct SessionMedia {
    SessionFolder folder;
    SessionManifest manifest;
    std::shared_ptr<const platform::Asset> screen;
    std::shared_ptr<const platform::Asset> camera;   // null when the camera is left out
    std::shared_ptr<const platform::Asset> audio;    // null when the audio is left out
    BubbleTrack bubbleTrack;
    std::vector<SpaceEvent> spaceEvents;
    std::vector<NoiseEvent> noiseEvents;
    platform::MediaTime duration = platform::MediaTime::zero();
    platform::AssetTrack screenTrack;
    std::optional<platform::AssetTrack> cameraTrack;
    std::optional<platform::Size> cameraSize;
    std::optional<platform::AssetTrack> microphoneTrack;
    std::optional<platform::AssetTrack> systemAudioTrack;
    platform::Size contentSize;

    // Fails with readFailed when "session.json" cannot be read, screenMissing when "screen.mov"
    // cannot be used; nothing else fails the load.
    static platform::Expected<SessionMedia, RenderError> load(const SessionFolder& folder);
    // load() on a thread of the shared pool; the continuation resumes on the GUI thread, or at
    // once with no value when `stop` is requested first (the load itself still runs out).
    static platform::Continuation<platform::Expected<SessionMedia, RenderError>> loadInBackground(SessionFolder folder,
                                                                                                  std::stop_token stop = {});

    // The recorded bubble from "bubble.jsonl" with the manifest's starting style; never fails.
    static BubbleTrack loadBubbleTrack(const SessionFolder& folder, const SessionManifest& manifest);
    // The user's edits from "bubble-edits.json", or none; never fails.
    static std::optional<BubbleEdits> loadBubbleEdits(const SessionFolder& folder);

    friend bool operator==(const SessionMedia&, const SessionMedia&) = default;
};

}  // namespace norvale
