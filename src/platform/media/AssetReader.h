#pragma once
// Reads one track of an asset as decoded samples: video as BGRA pixel buffers, audio as
// interleaved float PCM at the track's own rate and channel count. Presentation times are on
// the movie's timeline. Used from one thread at a time.

#include "platform/media/Asset.h"

#include <memory>
#include <optional>

namespace norvale::platform {

class AssetReader {
public:
    static Expected<std::unique_ptr<AssetReader>, MediaError> create(const Asset& asset, const AssetTrack& track);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // The next decoded sample; none at the end of the track or after an error (see error()).
    std::optional<SampleBuffer> copyNextSampleBuffer();
    std::optional<MediaError> error() const;

private:
    AssetReader();
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
