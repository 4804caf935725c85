#include "platform/media/AssetReader.h"

#include "platform/media/FFmpegHandles.h"
#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <deque>
#include <utility>

namespace norvale::platform {

struct AssetReader::Private {
    InputPtr input;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    CodecContextPtr decoder;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    SwsPtr scaler;
    SwrPtr resampler;
    Options options;
    bool startReached = true;   // until then samples before the start are dropped
    // The latest video frame at or before the start, decoded but not converted: the frames
    // passed over on the way to a start are never converted.
    FramePtr held{av_frame_alloc()};
    bool holding = false;
    bool rawPending = false;   // `frame` holds a decoded frame not converted yet
    bool inputEnded = false;
    bool decoderEnded = false;
    // The start being reached is reached by draining the decoder once a packet past it is read.
    bool drainsToStart = false;
    bool fed = false;   // a packet went in since decoding (re)started
    // After such a drain the decoder holds no references: reading on starts again at the key
    // frame and passes over the frames before the first packet held back.
    std::optional<int64_t> resumeAt;
    std::optional<int64_t> dropBefore;   // while decoding again up to there
    std::deque<FramePtr> kept;   // the frames decoded last, in order, since the last seek
    std::optional<MediaError> error;

    MediaTime timeOf(int64_t pts) const {
        return streamTime(pts, timeBase);
    }
    std::optional<SampleBuffer> convert(AVFrame* f);
    std::optional<SampleBuffer> convertHeld();
    void useFrameColorimetry(const AVFrame* f, bool toNv12);
    bool receiveFrame();
    std::optional<SampleBuffer> decodeNext();
    std::optional<SampleBuffer> reachStart();
    void restartDecoding();
    void resume();
    static int64_t ptsOf(const AVFrame* f) { return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts; }
};

AssetReader::AssetReader() : d(std::make_unique<Private>()) {}
AssetReader::~AssetReader() = default;

Expected<std::unique_ptr<AssetReader>, MediaError> AssetReader::create(const Asset& asset, const AssetTrack& track) {
    return create(asset, track, Options{});
}

Expected<std::unique_ptr<AssetReader>, MediaError> AssetReader::create(const Asset& asset, const AssetTrack& track,
                                                                        const Options& options) {
    auto input = openInput(asset.path());
    if (!input) return unexpected(input.error());
    std::unique_ptr<AssetReader> reader(new AssetReader);
    Private& p = *reader->d;
    p.input = std::move(*input);
    if (track.streamIndex < 0 || track.streamIndex >= static_cast<int>(p.input->nb_streams))
        return unexpected(MediaError::fromAVError(AVERROR_STREAM_NOT_FOUND));
    p.streamIndex = track.streamIndex;
    const AVStream* stream = p.input->streams[p.streamIndex];
    p.timeBase = stream->time_base;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return unexpected(MediaError::fromAVError(AVERROR_DECODER_NOT_FOUND));
    p.decoder.reset(avcodec_alloc_context3(codec));
    int rc = avcodec_parameters_to_context(p.decoder.get(), stream->codecpar);
    // Pictures decode on as many threads as the codec can use; sound needs none.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        p.decoder->thread_count = 0;
        if (options.seeksOften) p.decoder->thread_type = FF_THREAD_SLICE;
    }
    if (rc >= 0) rc = avcodec_open2(p.decoder.get(), codec, nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    for (unsigned i = 0; i < p.input->nb_streams; ++i)
        if (static_cast<int>(i) != p.streamIndex) p.input->streams[i]->discard = AVDISCARD_ALL;
    p.options = options;
    if (options.startTime.isNumeric()) {
        p.startReached = false;
        const int64_t target = av_rescale_q(options.startTime.nanoseconds(), AVRational{1, 1'000'000'000}, p.timeBase);
        // The keyframe at or before the start; a failed seek leaves the reader at the beginning,
        // which only costs the frames it then drops.
        av_seek_frame(p.input.get(), p.streamIndex, target, AVSEEK_FLAG_BACKWARD);
    }
    return reader;
}

std::optional<MediaError> AssetReader::error() const { return d->error; }

std::optional<SampleBuffer> AssetReader::copyNextSampleBuffer() {
    Private& p = *d;
    if (!p.startReached) return p.reachStart();
    return p.decodeNext();
}

// The first sample at the start time: video frames before it are decoded only, and the last of
// them is converted when the next one lies past the start.
std::optional<SampleBuffer> AssetReader::Private::reachStart() {
    const MediaTime start = options.startTime;
    if (decoder->codec_type != AVMEDIA_TYPE_VIDEO) {
        while (std::optional<SampleBuffer> sample = decodeNext()) {
            const auto format = sample->audioFormat();
            const MediaTime end = sample->presentationTime() +
                                  MediaTime::fromSeconds(static_cast<double>(sample->numSamples()) / (format ? format->sampleRateHz : 48000),
                                                         1'000'000'000);
            if (end <= start) continue;
            startReached = true;
            return sample;
        }
        startReached = true;
        return std::nullopt;
    }
    while (rawPending || receiveFrame()) {
        rawPending = false;
        const AVFrame* f = frame.get();
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (timeOf(pts) <= start) {
            // A frame that still shows at the start is the one: the next needs no decoding.
            if (timeOf(pts) == start || (f->pkt_duration > 0 && timeOf(pts + f->pkt_duration) > start)) {
                av_frame_unref(held.get());
                holding = false;
                startReached = true;
                rawPending = true;
                return decodeNext();
            }
            av_frame_unref(held.get());
            av_frame_move_ref(held.get(), frame.get());
            holding = true;
            continue;
        }
        // The first frame after the start: the held one shows at the start, this one next.
        startReached = true;
        rawPending = true;
        return holding ? convertHeld() : decodeNext();
    }
    startReached = true;
    return convertHeld();
}

std::optional<SampleBuffer> AssetReader::Private::convertHeld() {
    if (!holding) return std::nullopt;
    holding = false;
    std::optional<SampleBuffer> sample = convert(held.get());
    av_frame_unref(held.get());
    return sample;
}

std::optional<SampleBuffer> AssetReader::Private::decodeNext() {
    while (rawPending || receiveFrame()) {
        rawPending = false;
        auto sample = convert(frame.get());
        av_frame_unref(frame.get());
        if (sample) return sample;
    }
    return std::nullopt;
}

std::optional<MediaTime> AssetReader::nextPresentationTime() {
    Private& p = *d;
    Q_ASSERT_X(p.startReached && !p.holding, Q_FUNC_INFO, "a start time is still being reached");
    if (!p.rawPending) p.rawPending = p.receiveFrame();
    if (!p.rawPending) return std::nullopt;
    const AVFrame* f = p.frame.get();
    return p.timeOf(f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts);
}

void AssetReader::skipNextSample() {
    Private& p = *d;
    if (p.rawPending || p.receiveFrame()) av_frame_unref(p.frame.get());
    p.rawPending = false;
}

bool AssetReader::seekToKeyFrame(MediaTime time) {
    Private& p = *d;
    if (!time.isNumeric()) return false;
    const int64_t target = av_rescale_q(time.nanoseconds(), AVRational{1, 1'000'000'000}, p.timeBase);
    if (av_seek_frame(p.input.get(), p.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    p.restartDecoding();
    return true;
}

bool AssetReader::seek(MediaTime time, bool drain) {
    if (!seekToKeyFrame(time)) return false;
    Private& p = *d;
    p.options.startTime = time;
    p.startReached = false;
    const AVCodecParameters* parameters = p.input->streams[p.streamIndex]->codecpar;
    p.drainsToStart = drain && parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->video_delay == 0 &&
                      p.decoder->has_b_frames == 0;
    return true;
}

void AssetReader::skipTo(MediaTime time) {
    Private& p = *d;
    if (!time.isNumeric()) return;
    p.options.startTime = time;
    p.startReached = false;
    p.drainsToStart = false;
}

// Decoding again after a drain: from the key frame before the first packet held back, passing
// over the frames before it.
void AssetReader::Private::resume() {
    const int64_t at = *resumeAt;
    resumeAt.reset();
    if (av_seek_frame(input.get(), streamIndex, at, AVSEEK_FLAG_BACKWARD) < 0) return;
    avcodec_flush_buffers(decoder.get());
    inputEnded = false;
    decoderEnded = false;
    fed = false;
    dropBefore = at;
}

void AssetReader::Private::restartDecoding() {
    avcodec_flush_buffers(decoder.get());
    av_frame_unref(frame.get());
    av_frame_unref(held.get());
    holding = false;
    rawPending = false;
    inputEnded = false;
    decoderEnded = false;
    drainsToStart = false;
    fed = false;
    resumeAt.reset();
    dropBefore.reset();
    kept.clear();
    error.reset();
    startReached = true;
}

std::optional<SampleBuffer> AssetReader::recentFrame(MediaTime time) {
    Private& p = *d;
    // A kept frame shows until the next one decoded.
    for (size_t i = 0; i + 1 < p.kept.size(); ++i) {
        if (p.timeOf(Private::ptsOf(p.kept[i].get())) <= time && time < p.timeOf(Private::ptsOf(p.kept[i + 1].get())))
            return p.convert(p.kept[i].get());
    }
    return std::nullopt;
}

std::optional<MediaTime> AssetReader::keyFrameTime(MediaTime time) const {
    const Private& p = *d;
    if (!time.isNumeric()) return std::nullopt;
    AVStream* stream = p.input->streams[p.streamIndex];
    const int64_t target = av_rescale_q(time.nanoseconds(), AVRational{1, 1'000'000'000}, p.timeBase);
    const int index = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    if (index < 0) return std::nullopt;
    const AVIndexEntry* entry = avformat_index_get_entry(stream, index);
    if (!entry) return std::nullopt;
    return p.timeOf(entry->timestamp);
}

// The next decoded frame into `frame`; false at the end of the track or after an error.
bool AssetReader::Private::receiveFrame() {
    Private& p = *this;
    if (p.resumeAt && p.decoderEnded) resume();
    while (!p.error && !p.decoderEnded) {
        if (p.dropBefore && p.options.interrupted && p.options.interrupted()) {
            // Decoded again another time, from the key frame.
            p.resumeAt = p.dropBefore;
            p.dropBefore.reset();
            p.decoderEnded = true;
            return false;
        }
        int rc = avcodec_receive_frame(p.decoder.get(), p.frame.get());
        if (rc == 0) {
            const int64_t pts = p.frame->best_effort_timestamp != AV_NOPTS_VALUE ? p.frame->best_effort_timestamp : p.frame->pts;
            if (p.dropBefore && pts < *p.dropBefore) {
                av_frame_unref(p.frame.get());
                continue;
            }
            p.dropBefore.reset();
            if (p.options.framesKept > 0) {
                if (AVFrame* copy = av_frame_clone(p.frame.get())) p.kept.emplace_back(copy);
                while (static_cast<int>(p.kept.size()) > p.options.framesKept) p.kept.pop_front();
            }
            return true;
        }
        if (rc == AVERROR_EOF) {
            // Drained at a start: once it is reached, reading on decodes again from the key frame.
            if (p.resumeAt && p.startReached) {
                resume();
                continue;
            }
            p.decoderEnded = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            p.error = MediaError::fromAVError(rc);
            break;
        }
        // The decoder wants input: the next packet of the track, or the drain at the end.
        if (p.inputEnded) {
            avcodec_send_packet(p.decoder.get(), nullptr);
            continue;
        }
        rc = av_read_frame(p.input.get(), p.packet.get());
        if (rc == AVERROR_EOF) {
            p.inputEnded = true;
            avcodec_send_packet(p.decoder.get(), nullptr);
            continue;
        }
        if (rc < 0) {
            p.error = MediaError::fromAVError(rc);
            break;
        }
        if (p.packet->stream_index == p.streamIndex) {
            if (!p.startReached && p.drainsToStart && p.fed && p.packet->pts != AV_NOPTS_VALUE &&
                p.timeOf(p.packet->pts) > p.options.startTime) {
                // Past the start: every frame up to it has gone in; drained, they all come out.
                p.resumeAt = p.packet->pts;
                p.drainsToStart = false;
                av_packet_unref(p.packet.get());
                avcodec_send_packet(p.decoder.get(), nullptr);
                continue;
            }
            rc = avcodec_send_packet(p.decoder.get(), p.packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) p.error = MediaError::fromAVError(rc);
            p.fed = true;
        }
        av_packet_unref(p.packet.get());
    }
    return false;
}

// swscale converts with the BT.601 matrix unless told otherwise; our movies (and most others)
// are BT.709, which read as 601 shifts saturated colours by many levels. The frame's own tags
// decide, untagged counting as 709; full range where the tag or a JPEG pixel format says so.
void AssetReader::Private::useFrameColorimetry(const AVFrame* f, bool toNv12) {
    const bool bt601 = f->colorspace == AVCOL_SPC_BT470BG || f->colorspace == AVCOL_SPC_SMPTE170M;
    const int* coefficients = sws_getCoefficients(bt601 ? SWS_CS_ITU601 : SWS_CS_ITU709);
    const auto format = static_cast<AVPixelFormat>(f->format);
    const bool jpegFormat = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    const int sourceFull = f->color_range == AVCOL_RANGE_JPEG || jpegFormat ? 1 : 0;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0)
        return;   // an RGB source: no matrix to choose
    sws_setColorspaceDetails(scaler.get(), coefficients, sourceFull, coefficients, toNv12 ? 0 : 1, brightness, contrast,
                             saturation);
}

std::optional<SampleBuffer> AssetReader::Private::convert(AVFrame* f) {
    const MediaTime pts = timeOf(f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts);
    if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        const bool nv12 = options.decoded420;
        const int width = options.pictureWidth > 0 ? options.pictureWidth : f->width;
        const int height = options.pictureHeight > 0 ? options.pictureHeight : f->height;
        if (options.decoderPictures && f->format == AV_PIX_FMT_YUV420P && f->color_range != AVCOL_RANGE_JPEG &&
            width == f->width && height == f->height && f->width > 0 && f->height > 0) {
            // The decoder's own planes, kept by a reference of their own for as long as the
            // picture is held.
            AVFrame* kept = av_frame_clone(f);
            if (!kept) {
                error = MediaError::fromAVError(AVERROR(ENOMEM));
                return std::nullopt;
            }
            const int strides[3] = {kept->linesize[0], kept->linesize[1], kept->linesize[2]};
            PixelBuffer pixels = PixelBuffer::wrap(PixelFormat::yuv420p, f->width, f->height, kept->data, strides, kept,
                                                   [](void* frame) {
                                                       auto* owned = static_cast<AVFrame*>(frame);
                                                       av_frame_free(&owned);
                                                   });
            return SampleBuffer::video(pixels, pts);
        }
        if (!scaler) {
            scaler.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                                        nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler) return std::nullopt;
            useFrameColorimetry(f, nv12);
        }
        PixelBuffer pixels = PixelBuffer::create(nv12 ? PixelFormat::nv12 : PixelFormat::bgra, width, height);
        uint8_t* planes[2] = {pixels.planeData(0), pixels.planeData(1)};
        const int strides[2] = {pixels.bytesPerRow(0), pixels.bytesPerRow(1)};
        sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides);
        return SampleBuffer::video(pixels, pts);
    }
    const int channels = f->ch_layout.nb_channels;
    if (!resampler) {
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &f->ch_layout, AV_SAMPLE_FMT_FLT, f->sample_rate, &f->ch_layout,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (rc >= 0) rc = swr_init(swr);
        if (rc < 0) {
            swr_free(&swr);
            error = MediaError::fromAVError(rc);
            return std::nullopt;
        }
        resampler.reset(swr);
    }
    std::vector<float> samples(static_cast<size_t>(f->nb_samples * channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
    const int converted = swr_convert(resampler.get(), out, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (converted < 0) {
        error = MediaError::fromAVError(converted);
        return std::nullopt;
    }
    samples.resize(static_cast<size_t>(converted * channels));
    return SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(f->sample_rate, channels), std::move(samples)), pts);
}

}  // namespace norvale::platform
