#pragma once
// A movie file opened for reading: its tracks (identifier, media type, enabled flag, natural
// size, time span) and its duration on the movie's timeline. Opening reads the header and
// measures every track exactly. Immutable once opened; shared by the values that hold it.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/media/MediaError.h"
#include "platform/core/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <memory>
#include <string>
#include <vector>

namespace norvale::platform {

struct AssetTrack {
    int trackId = 0;                 // the movie's track identifier
    int streamIndex = 0;             // position in the file, for readers
    MediaType mediaType = MediaType::video;
    bool isEnabled = true;
    Size naturalSize;                // video only
    int rotationDegrees = 0;         // video only: the clockwise turn the track asks for on display (0, 90, 180, 270)
    double sampleRateHz = 0;         // audio only
    int channelCount = 0;            // audio only
    MediaTime start;                 // where the track begins on the movie's timeline
    MediaTime duration;
    friend bool operator==(const AssetTrack&, const AssetTrack&) = default;
};

class Asset {
public:
    static Expected<std::shared_ptr<const Asset>, MediaError> open(const std::string& path);

    const std::string& path() const { return m_path; }
    // In the order the file lists them.
    const std::vector<AssetTrack>& tracks() const { return m_tracks; }
    std::vector<AssetTrack> tracks(MediaType type) const;
    // The end of the last track on the movie's timeline (which begins at zero).
    MediaTime duration() const { return m_duration; }
    // Whether the file was written as movie fragments.
    bool containsFragments() const { return m_fragmented; }

private:
    std::string m_path;
    std::vector<AssetTrack> m_tracks;
    MediaTime m_duration = MediaTime::zero();
    bool m_fragmented = false;
};

}  // namespace norvale::platform
