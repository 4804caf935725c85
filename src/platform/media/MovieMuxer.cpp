#include "platform/media/MovieMuxer.h"

#include "platform/media/AssetWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <deque>

namespace norvale::platform {

namespace {
using PacketPtr = std::unique_ptr<AVPacket, MovieMuxer::PacketFree>;
constexpr AVRational kNs{1, 1'000'000'000};
}  // namespace

void MovieMuxer::PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }

void WriterState::fail(const MediaError& e) {
    std::lock_guard lock(mutex);
    if (!error) error = e;
    int writing = static_cast<int>(AssetWriterStatus::writing);
    status.compare_exchange_strong(writing, static_cast<int>(AssetWriterStatus::failed));
}

bool WriterState::isWriting() const { return status.load() == static_cast<int>(AssetWriterStatus::writing); }

struct MovieMuxer::Track {
    AVStream* stream = nullptr;   // owned by the format context
    AVRational encoderTimeBase{1, 1};
    std::deque<PacketPtr> pending;   // newest packets, not yet final
    bool isVideo = false;
    int64_t lastDts = INT64_MIN;
    int64_t holdBackNs = MovieMuxer::kHoldBackNs;
    bool isLive = false;
    int64_t writtenEndNs = -1;   // where the packets written so far end on the session's timeline
    // A track whose source went quiet, or that takes no more packets, holds no fragment back.
    bool isQuiet = false;
    bool isSettled = false;
};

Expected<std::unique_ptr<MovieMuxer>, MediaError> MovieMuxer::open(const std::string& path) {
    return open(path, Layout{});
}

Expected<std::unique_ptr<MovieMuxer>, MediaError> MovieMuxer::open(const std::string& path, const Layout& layout) {
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer);
    muxer->m_layout = layout;
    int rc = avformat_alloc_output_context2(&muxer->m_context, nullptr, layout.mpeg4 ? "mp4" : "mov", path.c_str());
    if (rc < 0 || !muxer->m_context) return unexpected(MediaError::fromAVError(rc < 0 ? rc : AVERROR(ENOMEM)));
    rc = avio_open(&muxer->m_context->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    return muxer;
}

MovieMuxer::~MovieMuxer() { abandon(); }

void MovieMuxer::setLayout(const Layout& layout) {
    std::lock_guard lock(m_mutex);
    if (!m_started) m_layout = layout;
}

void MovieMuxer::setFragmentIntervals(int64_t initialNs, int64_t laterNs) {
    std::lock_guard lock(m_mutex);
    m_initialFragmentNs = initialNs > 0 ? initialNs : m_initialFragmentNs;
    m_fragmentNs = laterNs > 0 ? laterNs : m_fragmentNs;
    m_nextFragmentNs = m_initialFragmentNs;
}

Expected<int, MediaError> MovieMuxer::addTrack(const AVCodecContext* encoder, bool enabled, bool live) {
    std::lock_guard lock(m_mutex);
    if (m_started || !m_context) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    AVStream* stream = avformat_new_stream(m_context, nullptr);
    if (!stream) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    if (encoder->codec_id == AV_CODEC_ID_HEVC) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    stream->time_base = encoder->time_base;
    // The muxer marks a track enabled exactly when its stream is a default stream.
    stream->disposition = enabled ? AV_DISPOSITION_DEFAULT : 0;
    auto track = std::make_unique<Track>();
    track->stream = stream;
    track->encoderTimeBase = encoder->time_base;
    track->isVideo = encoder->codec_type == AVMEDIA_TYPE_VIDEO;
    track->isLive = live;
    track->holdBackNs = live ? kLiveHoldBackNs : kHoldBackNs;
    m_tracks.push_back(std::move(track));
    return static_cast<int>(m_tracks.size()) - 1;
}

Expected<void, MediaError> MovieMuxer::start() {
    std::lock_guard lock(m_mutex);
    AVDictionary* options = nullptr;
    // Fragments are cut by us (frag_custom) on the media timeline; the movie header goes out
    // with the first fragment so it can carry each track's edit list (encoder priming). A
    // plain file gets its header at the end, or moved to the front in a second pass.
    if (m_layout.fragmented) av_dict_set(&options, "movflags", "frag_custom+empty_moov+delay_moov", 0);
    else if (m_layout.headerFirst) av_dict_set(&options, "movflags", "faststart", 0);
    const int rc = avformat_write_header(m_context, &options);
    av_dict_free(&options);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    m_started = true;
    return {};
}

void MovieMuxer::setEndNs(int64_t endNs) {
    std::lock_guard lock(m_mutex);
    m_endNs = endNs;
}

Expected<void, MediaError> MovieMuxer::write(int index, AVPacket* packet) {
    PacketPtr owned(av_packet_alloc());
    av_packet_move_ref(owned.get(), packet);
    std::lock_guard lock(m_mutex);
    if (!m_started || m_closed || index < 0 || index >= static_cast<int>(m_tracks.size()))
        return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    Track& track = *m_tracks[static_cast<size_t>(index)];
    if (owned->pts == AV_NOPTS_VALUE) owned->pts = owned->dts;
    if (owned->dts == AV_NOPTS_VALUE) owned->dts = owned->pts;
    if (m_endNs && owned->pts >= av_rescale_q(*m_endNs, kNs, track.encoderTimeBase)) return {};   // outside the session
    if (!track.pending.empty()) {
        AVPacket* previous = track.pending.back().get();
        const int64_t duration = owned->dts - previous->dts;
        if (duration <= 0) return {};   // out of order: the muxer would refuse it
        previous->duration = duration;
    }
    track.pending.push_back(std::move(owned));
    // Packets well behind the newest are final; the newest ones wait, so that an end set
    // later can still leave them out or cut them.
    const int64_t holdTb = av_rescale_q(track.holdBackNs, kNs, track.encoderTimeBase);
    track.isQuiet = false;
    bool wrote = false;
    while (track.pending.size() > 1 && track.pending.front()->pts < track.pending.back()->pts - holdTb) {
        PacketPtr front = std::move(track.pending.front());
        track.pending.pop_front();
        if (auto r = writePacket(track, std::move(front)); !r) return r;
        wrote = true;
    }
    if (wrote) return maybeFlushFragment();
    return {};
}

std::optional<int64_t> MovieMuxer::fragmentEndNs() {
    std::lock_guard lock(m_mutex);
    if (!m_layout.fragmented) return std::nullopt;
    return m_nextFragmentNs;
}

Expected<void, MediaError> MovieMuxer::writePacket(Track& track, PacketPtr packet) {
    // The movie header carries each track's edit list, which hides the encoder's priming (the
    // packets before zero). A track whose first packet comes after the header went out has no
    // edit list: its priming would push all its sound later, so it is left out instead.
    if (m_headerWritten && track.lastDts == INT64_MIN && packet->pts < 0) return {};
    if (packet->duration <= 0) packet->duration = 1;
    track.writtenEndNs = std::max(track.writtenEndNs, av_rescale_q(packet->pts + packet->duration, track.encoderTimeBase, kNs));
    packet->stream_index = track.stream->index;
    av_packet_rescale_ts(packet.get(), track.encoderTimeBase, track.stream->time_base);
    if (packet->dts <= track.lastDts) return {};
    track.lastDts = packet->dts;
    const int rc = av_write_frame(m_context, packet.get());
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    m_hasUnflushedPackets = true;
    return {};
}

Expected<void, MediaError> MovieMuxer::maybeFlushFragment() {
    if (!m_layout.fragmented) {
        // The muxer does not report a failed write (a full disk); the I/O context keeps it.
        if (m_context->pb->error < 0) return unexpected(MediaError::fromAVError(m_context->pb->error));
        return {};
    }
    // The fragment ends once every track has written up to its end, so that each holds its
    // part; a track lagging further behind than the grace does not hold the others back.
    int64_t least = INT64_MAX, most = -1;
    bool startsLate = false;
    for (const auto& track : m_tracks) {
        most = std::max(most, track->writtenEndNs);
        // Only a live track that has written nothing yet (its source still starting) is waited for.
        if (track->isQuiet || track->isSettled || (!track->isLive && track->writtenEndNs < 0)) continue;
        least = std::min(least, track->writtenEndNs);
        startsLate = startsLate || track->writtenEndNs < 0;
    }
    const int64_t grace = startsLate ? kStartingTrackGraceNs : kLaggingTrackGraceNs;
    const int64_t endNs = std::max(least == INT64_MAX ? most : least, most - grace);
    if (endNs < m_nextFragmentNs) return {};
    while (m_nextFragmentNs <= endNs) m_nextFragmentNs += m_fragmentNs;
    return endFragment();
}

Expected<void, MediaError> MovieMuxer::endFragment() {
    // The first end writes the movie header alone and keeps the packets for the next one: they
    // follow at once, so the first fragment is on disk with its header.
    const int ends = m_headerWritten ? 1 : 2;
    for (int i = 0; i < ends; ++i)
        if (const int rc = av_write_frame(m_context, nullptr); rc < 0) return unexpected(MediaError::fromAVError(rc));
    m_headerWritten = true;
    m_hasUnflushedPackets = false;
    avio_flush(m_context->pb);
    // The muxer does not report a failed write of the fragment itself (a full disk); the I/O
    // context keeps the error.
    if (m_context->pb->error < 0) return unexpected(MediaError::fromAVError(m_context->pb->error));
    return {};
}

Expected<void, MediaError> MovieMuxer::settleTrack(int index) {
    std::lock_guard lock(m_mutex);
    if (!m_started || m_closed || index < 0 || index >= static_cast<int>(m_tracks.size())) return {};
    Track& track = *m_tracks[static_cast<size_t>(index)];
    track.isSettled = true;
    if (track.pending.empty()) return {};
    const int64_t endTb = m_endNs ? av_rescale_q(*m_endNs, kNs, track.encoderTimeBase) : INT64_MAX;
    while (!track.pending.empty()) {
        PacketPtr packet = std::move(track.pending.front());
        track.pending.pop_front();
        if (packet->pts >= endTb) continue;
        if (auto r = writePacket(track, std::move(packet)); !r) return r;
    }
    if (!m_layout.fragmented) return {};
    return endFragment();
}

Expected<void, MediaError> MovieMuxer::flushQuietTrack(int index) {
    std::lock_guard lock(m_mutex);
    if (!m_started || m_closed || index < 0 || index >= static_cast<int>(m_tracks.size())) return {};
    Track& track = *m_tracks[static_cast<size_t>(index)];
    track.isQuiet = true;
    while (track.pending.size() > 1) {
        PacketPtr packet = std::move(track.pending.front());
        track.pending.pop_front();
        if (auto r = writePacket(track, std::move(packet)); !r) return r;
    }
    if (!m_layout.fragmented || !m_hasUnflushedPackets) return {};
    return endFragment();
}

Expected<void, MediaError> MovieMuxer::finish() {
    std::lock_guard lock(m_mutex);
    if (!m_started || m_closed) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    for (auto& track : m_tracks) {
        const int64_t endTb = m_endNs ? av_rescale_q(*m_endNs, kNs, track->encoderTimeBase) : INT64_MAX;
        while (!track->pending.empty() && track->pending.back()->pts >= endTb) track->pending.pop_back();
        if (!track->pending.empty()) {
            AVPacket* last = track->pending.back().get();
            // A picture lasts until the session's end; sound only as long as it is, cut at the end.
            if (m_endNs && (track->isVideo || last->duration <= 0 || last->pts + last->duration > endTb))
                last->duration = endTb - last->pts;
            else if (last->duration <= 0 && track->pending.size() > 1) last->duration = last->dts - track->pending[track->pending.size() - 2]->dts;
        }
        while (!track->pending.empty()) {
            PacketPtr packet = std::move(track->pending.front());
            track->pending.pop_front();
            if (m_endNs && packet->pts + packet->duration > endTb) packet->duration = std::max<int64_t>(endTb - packet->pts, 1);
            if (auto r = writePacket(*track, std::move(packet)); !r) {
                m_closed = true;
                avio_closep(&m_context->pb);
                return r;
            }
        }
    }
    int rc = av_write_trailer(m_context);
    const int closeRc = avio_closep(&m_context->pb);
    m_closed = true;
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    if (closeRc < 0) return unexpected(MediaError::fromAVError(closeRc));
    return {};
}

void MovieMuxer::abandon() {
    std::lock_guard lock(m_mutex);
    if (m_context) {
        if (!m_closed && m_context->pb) avio_closep(&m_context->pb);
        avformat_free_context(m_context);
        m_context = nullptr;
    }
    m_tracks.clear();
    m_closed = true;
}

}  // namespace norvale::platform
