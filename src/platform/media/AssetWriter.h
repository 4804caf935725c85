#pragma once
// Writes one movie with one track per AssetWriterInput. A QuickTime movie is written as
// fragments (the first after the initial fragment interval, then one per fragment interval),
// so a process that dies leaves a movie playable up to its last fragment; an MPEG-4 file is
// plain, its movie header at the end or, optimised for network use, moved to the front when
// the file is finished. Samples outside the session [startSession, endSession) are not
// written; the movie ends at the session's end, and the last picture lasts until then.
// Control calls come from one thread (the owner's queue); encoding and muxing run on the
// inputs' threads, and finishing on a thread of its own.

#include "platform/media/AssetWriterInput.h"
#include "platform/core/Expected.h"
#include "platform/media/MediaError.h"
#include "platform/core/MediaTime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale::platform {

enum class AssetWriterStatus { unknown, writing, completed, failed, cancelled };
enum class FileType { quickTimeMovie, mpeg4 };

class AssetWriter {
public:
    // Creates (or replaces) the file at `path`.
    static Expected<std::unique_ptr<AssetWriter>, MediaError> create(const std::string& path,
                                                                     FileType fileType = FileType::quickTimeMovie);
    ~AssetWriter();   // cancels writing that was not finished
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    const std::string& path() const;
    FileType fileType() const;
    // MPEG-4 only: the movie header goes before the media data. Before writing starts.
    void setShouldOptimizeForNetworkUse(bool optimize);
    bool shouldOptimizeForNetworkUse() const;
    void setInitialMovieFragmentInterval(MediaTime interval);
    void setMovieFragmentInterval(MediaTime interval);

    // Whether `settings` describe a track of `mediaType` that this writer can encode.
    bool canApply(const OutputSettings& settings, MediaType mediaType) const;
    bool canAdd(const AssetWriterInput& input) const;
    void add(std::shared_ptr<AssetWriterInput> input);

    // Opens the encoders and writes the movie's header; false with error() on failure.
    bool startWriting();
    // The source time at which the movie begins (once).
    void startSession(MediaTime sourceTime);
    // The source time at which the movie ends.
    void endSession(MediaTime sourceTime);
    // Finishes every input, writes the rest and closes the file, then runs `completion` on a
    // thread of the writer (status() is then completed or failed).
    void finishWriting(std::function<void()> completion);
    // Stops writing and leaves the file as it is.
    void cancelWriting();

    AssetWriterStatus status() const;
    std::optional<MediaError> error() const;

private:
    AssetWriter();
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
