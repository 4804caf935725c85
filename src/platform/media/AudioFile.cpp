/*
 * Writes and reads 32-bit float PCM in a CAF container through libavformat, turning the caller's
 * one run per channel into interleaved packets and back. An object is either a writer or a reader,
 * fixed by the factory that made it, and write() and read() refuse the other kind. Both share one
 * packet, one interleaved scratch vector and a position counted in frames. A writer goes from
 * header to packets to trailer, and close() ends that sequence; a reader keeps the undelivered
 * rest of a packet for the next read().
 */
#include "platform/media/AudioFile.h"

#include "platform/media/FFmpegHandles.h"
#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace norvale::platform {

namespace {

// Freeing a format context does not close its I/O context, so that has to happen first. After
// close() has run, `pb` is null and only the context itself is left to free.
struct OutputFree {
    void operator()(AVFormatContext* c) const {
        if (!c) return;
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

constexpr int kMaxChannels = 8;

// Reads the most significant byte first, whatever the machine's own byte order: the bytes 01 02
// give 258.
uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Frames of linear PCM in a Core Audio Format file: the 'data' chunk's size (after its 4-byte
// edit count) over the bytes per frame; a chunk of unknown size runs to the end of the file.
int64_t pcmFrames(const std::string& path, int bytesPerFrame) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    std::fseek(file, 0, SEEK_END);
    const long long fileSize = std::ftell(file);
    long long offset = 8;   // 'caff', version, flags
    int64_t frames = 0;
    unsigned char header[12];
    // Each chunk starts with a 4-byte type and an 8-byte big-endian size that does not count these
    // 12 bytes. The walk goes from header to header until it meets 'data' or too few bytes remain
    // for another header.
    while (offset + 12 <= fileSize && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(header, 1, 12, file) == 12) {
        const auto size = static_cast<int64_t>(bigEndian(header + 4, 8));
        if (std::memcmp(header, "data", 4) == 0) {
            const long long available = fileSize - offset - 12;
            // A negative size means unknown, and a size beyond the end of the file means the file
            // was cut short; in both cases only the bytes really present are counted.
            const long long bytes = (size < 0 || size > available) ? available : size;
            // A stereo chunk of 8004 bytes at 8 bytes per frame gives (8004 - 4) / 8 = 1000
            // frames. A chunk shorter than its edit count gives 0.
            frames = std::max<long long>(0, bytes - 4) / bytesPerFrame;
            break;
        }
        // Without a size there is no way to find the chunk after this one, so the result stays 0
        // frames.
        if (size < 0) break;
        offset += 12 + size;
    }
    std::fclose(file);
    return frames;
}

}  // namespace

struct AudioFile::Private {
    bool writing = false;
    bool closed = false;
    AudioFormat format;
    int64_t length = 0;
    // Advances only when a call succeeds. A writer also uses it as the next packet's timestamp and
    // as the file's length.
    int64_t position = 0;
    OutputPtr output;
    InputPtr input;
    int streamIndex = -1;
    PacketPtr packet{av_packet_alloc()};
    // Kept as a member so that its allocation is reused from one call to the next.
    std::vector<float> interleaved;   // writing: the packet being made; reading: frames left over
    size_t leftoverOffset = 0;        // reading: samples of `interleaved` already handed out
    bool inputEnded = false;
};

AudioFile::AudioFile() : d(std::make_unique<Private>()) {}

AudioFile::~AudioFile() {
    if (d->writing && !d->closed) (void)close();
}

Expected<std::unique_ptr<AudioFile>, MediaError> AudioFile::createForWriting(const std::string& path,
                                                                            const AudioOutputSettings& settings) {
    // write() emits native floats in one fixed layout and converts nothing, so settings that
    // describe another sample format are refused here, before a file is created.
    if (settings.formatId != kAudioFormatLinearPCM || settings.linearPCMBitDepth != 32 || !settings.linearPCMIsFloat ||
        settings.linearPCMIsBigEndian || settings.sampleRateHz < 1 || settings.channelCount < 1 ||
        settings.channelCount > kMaxChannels)
        return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    std::unique_ptr<AudioFile> file(new AudioFile);
    Private& p = *file->d;
    p.writing = true;
    // The format is planar because it describes the caller's side; the stream set up below is
    // interleaved.
    p.format = AudioFormat::float32(settings.sampleRateHz, settings.channelCount, false);
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "caf", path.c_str());
    p.output.reset(raw);
    if (rc < 0 || !raw) return unexpected(MediaError::fromAVError(rc < 0 ? rc : AVERROR(ENOMEM)));
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    const int rateHz = static_cast<int>(settings.sampleRateHz);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_F32LE;
    stream->codecpar->sample_rate = rateHz;
    av_channel_layout_default(&stream->codecpar->ch_layout, settings.channelCount);
    stream->codecpar->bits_per_coded_sample = 32;
    stream->codecpar->block_align = 4 * settings.channelCount;
    stream->codecpar->format = AV_SAMPLE_FMT_FLT;
    // One tick is one frame, which lets write() use the frame position directly as a timestamp.
    stream->time_base = AVRational{1, rateHz};
    // The header goes out through `pb`, so the file must be open first, and the stream's
    // parameters must be complete by then because the muxer reads them for the header.
    if ((rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return unexpected(MediaError::fromAVError(rc));
    if ((rc = avformat_write_header(raw, nullptr)) < 0) return unexpected(MediaError::fromAVError(rc));
    return file;
}

Expected<std::unique_ptr<AudioFile>, MediaError> AudioFile::openForReading(const std::string& path) {
    auto input = openInput(path);
    if (!input) return unexpected(input.error());
    std::unique_ptr<AudioFile> file(new AudioFile);
    Private& p = *file->d;
    p.input = std::move(*input);
    p.streamIndex = av_find_best_stream(p.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (p.streamIndex < 0) return unexpected(MediaError::fromAVError(p.streamIndex));
    const AVStream* stream = p.input->streams[p.streamIndex];
    const int channels = stream->codecpar->ch_layout.nb_channels;
    // read() copies packet bytes straight into floats, so little-endian 32-bit float is the only
    // codec it can take.
    if (stream->codecpar->codec_id != AV_CODEC_ID_PCM_F32LE || channels < 1 || channels > kMaxChannels)
        return unexpected(MediaError::fromAVError(AVERROR_PATCHWELCOME));
    p.format = AudioFormat::float32(stream->codecpar->sample_rate, channels, false);
    // Linear PCM: the data chunk's size gives the length exactly (the demuxer only estimates it).
    p.length = pcmFrames(path, stream->codecpar->block_align > 0 ? stream->codecpar->block_align : 4 * channels);
    // The demuxer may drop packets of the streams nobody reads; read() still checks the stream
    // index of what it gets.
    for (unsigned i = 0; i < p.input->nb_streams; ++i)
        if (static_cast<int>(i) != p.streamIndex) p.input->streams[i]->discard = AVDISCARD_ALL;
    return file;
}

const AudioFormat& AudioFile::processingFormat() const { return d->format; }
int64_t AudioFile::length() const { return d->writing ? d->position : d->length; }
int64_t AudioFile::framePosition() const { return d->position; }

// Interleaves the runs into the scratch vector, copies that into a packet and sends it to the
// muxer at once. Zero or negative `frames` succeeds without writing, even when `channels` is too
// short.
Expected<void, MediaError> AudioFile::write(std::span<const float* const> channels, int64_t frames) {
    Private& p = *d;
    if (!p.writing || p.closed) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    const int count = p.format.channelCount;
    if (frames <= 0) return {};
    if (static_cast<int>(channels.size()) < count) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    p.interleaved.resize(static_cast<size_t>(frames * count));
    for (int c = 0; c < count; ++c) {
        const float* run = channels[static_cast<size_t>(c)];
        // A null run stands for a silent channel. With two channels, frame 3 of channel 1 lands at
        // index 3 * 2 + 1 = 7.
        for (int64_t f = 0; f < frames; ++f) p.interleaved[static_cast<size_t>(f * count + c)] = run ? run[f] : 0.0f;
    }
    AVPacket* packet = p.packet.get();
    int rc = av_new_packet(packet, static_cast<int>(p.interleaved.size() * sizeof(float)));
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    std::memcpy(packet->data, p.interleaved.data(), p.interleaved.size() * sizeof(float));
    packet->stream_index = 0;
    // After two writes of 512 frames the next packet is stamped 1024, so packets follow each other
    // without gaps.
    packet->pts = packet->dts = p.position;
    packet->duration = frames;
    rc = av_write_frame(p.output.get(), packet);
    // av_write_frame() leaves the packet's data with the caller, so it is released here, before
    // the result is checked, and the packet can be filled again.
    av_packet_unref(packet);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    // The muxer does not report a failed write (a full disk); the I/O context keeps it.
    avio_flush(p.output->pb);
    // The flush above pushes buffered bytes out, so an error shows up in this call. The position
    // moves only after this check.
    if (p.output->pb->error < 0) return unexpected(MediaError::fromAVError(p.output->pb->error));
    p.position += frames;
    return {};
}

// Serves frames left from the last packet first and demuxes another only when they run out. If a
// packet holds 1024 frames and the caller asks for 1000, the other 24 start the next call. Fewer
// frames than asked for means the end was reached.
Expected<int64_t, MediaError> AudioFile::read(std::span<float* const> channels, int64_t frames) {
    Private& p = *d;
    if (p.writing) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    const int count = p.format.channelCount;
    if (static_cast<int>(channels.size()) < count) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    int64_t done = 0;
    while (done < frames) {
        const int64_t available = static_cast<int64_t>(p.interleaved.size() - p.leftoverOffset) / count;
        if (available > 0) {
            const int64_t n = std::min(available, frames - done);
            const float* source = p.interleaved.data() + p.leftoverOffset;
            for (int64_t f = 0; f < n; ++f)
                for (int c = 0; c < count; ++c) channels[static_cast<size_t>(c)][done + f] = source[f * count + c];
            p.leftoverOffset += static_cast<size_t>(n * count);
            done += n;
            continue;
        }
        // Remembered across calls, so a read after the end returns 0 without asking the demuxer
        // again.
        if (p.inputEnded) break;
        p.interleaved.clear();
        p.leftoverOffset = 0;
        const int rc = av_read_frame(p.input.get(), p.packet.get());
        if (rc == AVERROR_EOF) {
            p.inputEnded = true;
            break;
        }
        if (rc < 0) return unexpected(MediaError::fromAVError(rc));
        // A packet of another stream leaves the vector empty, and the loop simply fetches the next
        // one.
        if (p.packet->stream_index == p.streamIndex) {
            const size_t samples = static_cast<size_t>(p.packet->size) / sizeof(float);
            // Keeps whole frames only, so the channels cannot shift against each other: 7 floats
            // in stereo become 6.
            p.interleaved.resize(samples - samples % static_cast<size_t>(count));
            std::memcpy(p.interleaved.data(), p.packet->data, p.interleaved.size() * sizeof(float));
        }
        av_packet_unref(p.packet.get());
    }
    p.position += done;
    return done;
}

Expected<void, MediaError> AudioFile::close() {
    Private& p = *d;
    if (!p.writing || p.closed) return {};
    // Set before anything can fail, so that the destructor does not write a second trailer after
    // an error. A repeated close() returns success, whatever the first one returned.
    p.closed = true;
    int rc = av_write_trailer(p.output.get());
    // The trailer needs the open file, so closing comes second, and it happens even if the trailer
    // failed. When both fail, the trailer's error is the one reported.
    const int closeRc = avio_closep(&p.output->pb);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    if (closeRc < 0) return unexpected(MediaError::fromAVError(closeRc));
    return {};
}

}  // namespace norvale::platform
