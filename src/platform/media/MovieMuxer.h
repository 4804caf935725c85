#pragma once
// Internal to the media layer: one movie being written, shared by the encoder threads of an
// asset writer's inputs: a fragmented QuickTime movie, or a plain MPEG-4 file whose movie
// header is moved to the front when it is finished. Thread-safe: every call takes the
// muxer's mutex.
// Each track holds back its newest packets (half a second of them, or a tenth for a live track),
// so that the session's end, given last, can still leave out or cut what lies beyond it and the
// movie ends exactly there. A packet is written only once the next one of its track gives its
// duration: the muxer takes a fragment's last duration as where the next fragment begins.

#include "platform/core/Expected.h"
#include "platform/media/MediaError.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;

namespace norvale::platform {

// The writer's status (an AssetWriterStatus) and first error, shared with its inputs' threads.
struct WriterState {
    std::atomic<int> status{0};
    std::mutex mutex;
    std::optional<MediaError> error;   // guarded by mutex
    // Moves a writing writer to failed and keeps the first error.
    void fail(const MediaError& e);
    bool isWriting() const;
};

class MovieMuxer {
public:
    struct PacketFree { void operator()(AVPacket* p) const; };
    struct Layout {
        bool mpeg4 = false;        // MPEG-4 file type instead of QuickTime
        bool fragmented = true;    // fragments as the movie is written
        bool headerFirst = false;  // a plain file's movie header before its media data
    };
    static Expected<std::unique_ptr<MovieMuxer>, MediaError> open(const std::string& path);
    static Expected<std::unique_ptr<MovieMuxer>, MediaError> open(const std::string& path, const Layout& layout);
    // Before start().
    void setLayout(const Layout& layout);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    void setFragmentIntervals(int64_t initialNs, int64_t laterNs);
    // A track for an opened encoder; `enabled` sets the track's enabled flag, `live` whether its
    // samples come as they happen (it then holds back kLiveHoldBackNs). Before start().
    Expected<int, MediaError> addTrack(const AVCodecContext* encoder, bool enabled, bool live = false);
    Expected<void, MediaError> start();

    // The end of the session in the track's encoder time base units: packets starting at or
    // after it are dropped, the last one is cut to end there.
    void setEndNs(int64_t endNs);
    // A packet in the encoder's time base; the muxer takes ownership of its data.
    Expected<void, MediaError> write(int track, AVPacket* packet);
    // How far behind a track's newest packet a packet becomes final and goes to the file. Longer
    // than any sample a caller still gives before ending the session (an audio buffer that
    // began just before the end), shorter than a fragment interval.
    static constexpr int64_t kHoldBackNs = 500'000'000;
    // The same for a live track: its samples come as they happen, so the session ends after all
    // of them but the buffer then being filled. Short, so that a fragment reaches the file soon
    // after its end.
    static constexpr int64_t kLiveHoldBackNs = 100'000'000;
    // How far a fragment waits for its slowest track: past this behind the others, the track's
    // packets go to the next fragment. A live source that has given nothing yet (a stream still
    // starting) is waited for longer.
    static constexpr int64_t kLaggingTrackGraceNs = 250'000'000;
    static constexpr int64_t kStartingTrackGraceNs = 500'000'000;
    // Where the fragment being filled ends on the session's timeline: it goes to the file once
    // every track has written its packets up to this time. None for a movie that is not
    // written in fragments.
    std::optional<int64_t> fragmentEndNs();
    // Writes a track's held packets now and ends the fragment, so that what the track holds is
    // on disk; for a track that will get no more packets.
    Expected<void, MediaError> settleTrack(int track);
    // For a track whose source has gone quiet (a pause, a source that stopped): writes every
    // held packet whose duration is known, that is all but the newest, and ends the fragment,
    // so that what came before the quiet is on disk however long it lasts.
    Expected<void, MediaError> flushQuietTrack(int track);
    // Writes the held packets, the trailer and closes the file.
    Expected<void, MediaError> finish();
    // Closes the file without a trailer (what was flushed as fragments stays readable).
    void abandon();

private:
    MovieMuxer() = default;
    struct Track;
    Expected<void, MediaError> writePacket(Track& track, std::unique_ptr<AVPacket, PacketFree> packet);   // m_mutex held
    Expected<void, MediaError> maybeFlushFragment();                    // m_mutex held
    Expected<void, MediaError> endFragment();                           // m_mutex held

    std::mutex m_mutex;
    Layout m_layout;                               // guarded by m_mutex
    AVFormatContext* m_context = nullptr;          // guarded by m_mutex
    std::vector<std::unique_ptr<Track>> m_tracks;  // guarded by m_mutex
    std::optional<int64_t> m_endNs;                // guarded by m_mutex
    int64_t m_initialFragmentNs = 1'000'000'000;
    int64_t m_fragmentNs = 2'000'000'000;
    int64_t m_nextFragmentNs = 1'000'000'000;      // guarded by m_mutex
    bool m_started = false;                        // guarded by m_mutex
    bool m_closed = false;                         // guarded by m_mutex
    bool m_headerWritten = false;                  // guarded by m_mutex: the first fragment went out
    bool m_hasUnflushedPackets = false;            // guarded by m_mutex: packets since the last fragment
};

}  // namespace norvale::platform
