#pragma once
// A linear PCM audio file (Core Audio Format) written or read block by block, as intermediate
// files of the offline soundtrack are: the file holds 32-bit float samples as its settings say,
// and the caller hands over or receives one run of float samples per channel. Synchronous; used
// on one thread at a time by its owner. A file open for writing is complete only after close().

#include "platform/core/Expected.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaError.h"
#include "platform/media/OutputSettings.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace norvale::platform {

class AudioFile {
public:
    // Creates (or replaces) the file at `path`. The settings must describe 32-bit float linear
    // PCM, little-endian, at a positive rate with 1…8 channels.
    static Expected<std::unique_ptr<AudioFile>, MediaError> createForWriting(const std::string& path,
                                                                            const AudioOutputSettings& settings);
    static Expected<std::unique_ptr<AudioFile>, MediaError> openForReading(const std::string& path);
    ~AudioFile();   // a file still open for writing is closed; its error is lost
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // The file's rate and channel count (the caller's side is one run per channel).
    const AudioFormat& processingFormat() const;
    // Frames in the file: as read from it, or written so far.
    int64_t length() const;
    // The next frame to read, or the frames written.
    int64_t framePosition() const;

    // Appends `frames` frames; `channels` holds one run per channel of at least that length.
    Expected<void, MediaError> write(std::span<const float* const> channels, int64_t frames);
    // Reads up to `frames` frames into one run per channel; 0 at the end.
    Expected<int64_t, MediaError> read(std::span<float* const> channels, int64_t frames);
    // Writing: completes the file. Reading: nothing to do.
    Expected<void, MediaError> close();

private:
    AudioFile();
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
