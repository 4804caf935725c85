#pragma once
// The small pictures of recordings: a still of the screen movie kept once per session as
// "thumbnail.jpg" and in a memory cache bounded by bytes. Reading and making them happens on
// the shared thread pool, at most two at a time (ThumbnailGate). Any thread; the shared state
// lives as long as the last job that uses it.

#include "library/RecordingSummary.h"
#include "library/ThumbnailGate.h"
#include "platform/core/Continuation.h"
#include "platform/core/MediaTime.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace norvale {

class RecordingThumbnails {
public:
    static constexpr qsizetype kCacheBytes = 32 * 1024 * 1024;
    static constexpr int kLargestSide = 240;   // pixels, either way
    static constexpr int kJpegQuality = 80;    // percent

    RecordingThumbnails();
    ~RecordingThumbnails();
    RecordingThumbnails(const RecordingThumbnails&) = delete;
    RecordingThumbnails& operator=(const RecordingThumbnails&) = delete;

    // The picture in memory; never reads a file.
    std::optional<QImage> cachedImage(const SessionFolder& folder) const;
    // Drops the folder's picture from memory (its file stays).
    void evict(const SessionFolder& folder);

    // The recording's picture: from memory, from "thumbnail.jpg", or made from "screen.mov" and
    // saved. None when there is nothing to show or `stop` was requested while waiting for the gate.
    // `done` runs on a pool thread, or on this one when the answer is at hand.
    void thumbnail(const SessionFolder& folder, std::optional<double> durationSeconds, std::stop_token stop,
                   std::function<void(std::optional<QImage>)> done);
    // The same, resumed on the GUI thread.
    platform::Continuation<std::optional<QImage>> thumbnail(const SessionFolder& folder,
                                                            std::optional<double> durationSeconds,
                                                            std::stop_token stop = {});

    // Loads the pictures of these recordings one after another in the background, skipping
    // those cached and those whose screen is missing. Returns at once; true when work started.
    bool preload(const std::vector<RecordingSummary>& recordings);

    // Whether the session has a picture to show: "thumbnail.jpg", or a "screen.mov" with a video
    // track. Blocking.
    static bool hasThumbnailSource(const SessionFolder& folder);
    // When the still is taken: half the duration, at most 1 s; 0 without a duration.
    static platform::MediaTime frameTime(std::optional<double> durationSeconds);

    ThumbnailGate& gate();

private:
    struct Shared;
    static void request(const std::shared_ptr<Shared>& shared, const SessionFolder& folder,
                        std::optional<double> durationSeconds, std::stop_token stop,
                        std::function<void(std::optional<QImage>)> done);
    const std::shared_ptr<Shared> d;
};

}  // namespace norvale
