#include "platform/media/Asset.h"

#include "platform/core/AtomicFile.h"
#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace norvale::platform {

void InputClose::operator()(AVFormatContext* c) const { avformat_close_input(&c); }

Expected<InputPtr, MediaError> openInput(const std::string& path) {
    // The demuxer would wait forever on a FIFO someone named like a movie: the file is opened
    // here, without waiting or following a link, and the demuxer reads that very file through
    // its descriptor, so nothing can be put in its place in between.
    auto opened = openRegularFile(path);
    if (!opened) return unexpected(MediaError::fromErrno(opened.error().code));
    const std::string own = "/proc/self/fd/" + std::to_string(opened->file.fd);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, own.c_str(), nullptr, nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    InputPtr input(raw);
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    return input;
}

MediaTime streamTime(int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return MediaTime::invalid();
    const __int128 scaled = static_cast<__int128>(value) * timeBase.num;
    if (scaled >= INT64_MIN && scaled <= INT64_MAX) return MediaTime(static_cast<int64_t>(scaled), timeBase.den);
    return MediaTime::fromNanoseconds(av_rescale_q(value, timeBase, AVRational{1, 1'000'000'000}));
}

namespace {

// One box header read at `offset`: its type and its whole size (header included); size 0 when
// the box runs to the end of the file or the header is damaged.
struct BoxHeader {
    char type[4] = {};
    uint64_t size = 0;
    uint64_t headerSize = 8;
};

bool readBoxHeader(std::FILE* file, long long offset, BoxHeader& box) {
    unsigned char bytes[16];
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(bytes, 1, 8, file) != 8) return false;
    std::memcpy(box.type, bytes + 4, 4);
    box.size = (uint64_t(bytes[0]) << 24) | (uint64_t(bytes[1]) << 16) | (uint64_t(bytes[2]) << 8) | bytes[3];
    box.headerSize = 8;
    if (box.size == 1) {
        if (std::fread(bytes + 8, 1, 8, file) != 8) return false;
        box.size = 0;
        for (int i = 8; i < 16; ++i) box.size = (box.size << 8) | bytes[i];
        box.headerSize = 16;
    }
    if (box.size < box.headerSize) box.size = 0;
    return true;
}

// Whether a QuickTime file is written in fragments: a movie fragment at the top level, or a
// movie header that announces them (movie extends), as a file cut off before its first fragment
// has.
bool hasMovieFragments(const std::string& path) {
    auto opened = openRegularFile(path);
    if (!opened) return false;
    std::FILE* file = ::fdopen(opened->file.fd, "rb");
    if (!file) return false;
    opened->file.release();   // the stream closes it
    bool found = false;
    long long offset = 0;
    BoxHeader box;
    while (!found && readBoxHeader(file, offset, box)) {
        if (std::memcmp(box.type, "moof", 4) == 0 || std::memcmp(box.type, "mfra", 4) == 0) {
            found = true;
        } else if (std::memcmp(box.type, "moov", 4) == 0 && box.size > 0) {
            const long long end = offset + static_cast<long long>(box.size);
            long long child = offset + static_cast<long long>(box.headerSize);
            BoxHeader inner;
            while (child < end && readBoxHeader(file, child, inner) && inner.size > 0) {
                if (std::memcmp(inner.type, "mvex", 4) == 0) {
                    found = true;
                    break;
                }
                child += static_cast<long long>(inner.size);
            }
        }
        if (box.size == 0) break;   // to the end of the file, or damaged
        offset += static_cast<long long>(box.size);
    }
    std::fclose(file);
    return found;
}

// The clockwise turn of a track's display matrix, in quarter turns; 0 without a matrix.
int rotationOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterClockwise)) return 0;
    const long quarters = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace

Expected<std::shared_ptr<const Asset>, MediaError> Asset::open(const std::string& path) {
    auto input = openInput(path);
    if (!input) return unexpected(input.error());
    auto asset = std::make_shared<Asset>();
    asset->m_path = path;
    asset->m_fragmented = hasMovieFragments(path);
    AVFormatContext* ctx = input->get();
    MediaTime end = MediaTime::zero();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AssetTrack track;
        track.trackId = stream->id;
        track.streamIndex = static_cast<int>(i);
        track.mediaType = par->codec_type == AVMEDIA_TYPE_VIDEO ? MediaType::video : MediaType::audio;
        // The demuxer marks exactly the enabled tracks as default streams.
        track.isEnabled = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
        if (track.mediaType == MediaType::video) {
            track.naturalSize = Size{double(par->width), double(par->height)};
            track.rotationDegrees = rotationOf(stream);
        } else {
            track.sampleRateHz = par->sample_rate;
            track.channelCount = par->ch_layout.nb_channels;
        }
        track.start = streamTime(stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time, stream->time_base);
        if (!track.start.isNumeric() || track.start < MediaTime::zero()) track.start = MediaTime::zero();
        track.duration = streamTime(stream->duration, stream->time_base);
        if (track.duration.isNumeric()) end = max(end, track.start + track.duration);
        asset->m_tracks.push_back(track);
    }
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        // The QuickTime demuxer gives the movie header's duration, which already counts from the
        // movie's zero (an empty edit before the first frame included); a duration that the
        // demuxer works out from the streams counts from their start.
        const bool countsFromZero = ctx->iformat && std::strncmp(ctx->iformat->name, "mov", 3) == 0;
        const int64_t startUs =
            !countsFromZero && ctx->start_time != AV_NOPTS_VALUE && ctx->start_time > 0 ? ctx->start_time : 0;
        end = max(end, MediaTime(startUs + ctx->duration, AV_TIME_BASE));
    }
    asset->m_duration = end;
    return std::shared_ptr<const Asset>(std::move(asset));
}

std::vector<AssetTrack> Asset::tracks(MediaType type) const {
    std::vector<AssetTrack> out;
    for (const auto& t : m_tracks)
        if (t.mediaType == type) out.push_back(t);
    return out;
}

}  // namespace norvale::platform
