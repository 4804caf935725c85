#include "platform/media/AssetWriterInput.h"

#include "platform/media/AssetWriter.h"
#include "platform/media/EncoderThreads.h"
#include "platform/media/FFmpegHandles.h"
#include "platform/media/MovieMuxer.h"
#include "platform/core/SerialQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <sched.h>
#include <unistd.h>

namespace norvale::platform {

namespace {

struct BufferUnref { void operator()(AVBufferRef* b) const { av_buffer_unref(&b); } };
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
struct BufferPoolUninit { void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); } };
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolUninit>;

// Splits `rows` rows of interleaved chroma into two planes.
void splitChroma(const uint8_t* interleaved, int interleavedStride, uint8_t* blue, uint8_t* red, int planeStride,
                 int width, int rows) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* from = interleaved + size_t(y) * size_t(interleavedStride);
        uint8_t* u = blue + size_t(y) * size_t(planeStride);
        uint8_t* v = red + size_t(y) * size_t(planeStride);
        for (int x = 0; x < width; ++x) {
            u[x] = from[2 * x];
            v[x] = from[2 * x + 1];
        }
    }
}

constexpr const char* kRenderNode = "/dev/dri/renderD128";

constexpr int kVideoQueueCapacity = 6;
// How close before a fragment's end a picture given again is encoded.
constexpr int64_t kRepeatLeadNs = 150'000'000;
// How long a live input waits for its next sample before it treats its source as quiet (a
// pause, a source that stopped) and puts what it holds on disk.
constexpr int64_t kQuietAfterNs = 200'000'000;
// Pictures given again, a tick apart, that push the encoder's last picture out when the source
// goes quiet; at most this many (the frame threads it holds frames in, and one more).
constexpr int kMaxQuietPushes = 8;
constexpr int kAudioQueueCapacity = 64;
// What a live video input's queue holds, in time at the source's rate, within a bound on the
// memory of the pictures it holds (4:2:0 at the output's size, as the screen delivers them).
constexpr int kRealTimeVideoQueueMs = 500;
constexpr int64_t kRealTimeVideoQueueBytes = 256LL << 20;
std::atomic<int> g_defaultQueueCapacity{0};
constexpr AVRational kVideoTimeBase{1, 90000};
constexpr int kAudioRateHz = 48000;
// Encoder presets of an input that does not expect media in real time (an export): the
// encoders' own standard trade-off, where a live take needs their fastest.
constexpr const char* kOfflineH264Preset = "medium";
constexpr const char* kOfflineHevcPreset = "medium";

// Cores this process may run on (an affinity mask narrows what the machine has).
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

int64_t roundDiv(int64_t n, int64_t d) { return av_rescale_rnd(n, 1, d, AV_ROUND_NEAR_INF); }

}  // namespace

struct AssetWriterInput::Private {
    MediaType mediaType;
    OutputSettings settings;
    bool realTime = false;
    int64_t audioJitterFrames = AssetWriterInput::kDefaultAudioContinuityToleranceNs * kAudioRateHz / 1'000'000'000;
    bool enabled = true;
    int capacity = 0;
    bool capacityChosen = false;   // set by the owner or forced for tests

    // The writer's side, set by attach().
    MovieMuxer* muxer = nullptr;   // not owned; the writer's muxer outlives the encoder thread
    std::shared_ptr<WriterState> state;
    int track = -1;
    CodecContextPtr encoder;

    // The queue between the owner's thread and the encoder thread.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<SampleBuffer> queue;   // guarded by mutex
    bool finished = false;            // guarded by mutex
    bool cancelled = false;           // guarded by mutex
    std::thread thread;
    std::atomic<int64_t> sessionStartNs{INT64_MIN};
    std::atomic<int64_t> sessionEndNs{INT64_MAX};

    // Readiness callbacks, shared with the closures posted to the owner's queue.
    struct Ready {
        std::mutex mutex;
        SerialQueue* queue = nullptr;   // not owned; null once readiness stops
        std::function<void()> block;    // guarded by mutex
        bool pending = false;           // guarded by mutex
        bool active = false;            // guarded by mutex
    };
    std::shared_ptr<Ready> ready = std::make_shared<Ready>();

    // Encoder-thread state.
    SwsPtr scaler;
    BufferPtr hardwareDevice;   // the GPU encoder's device and frame pool, when it is used
    BufferPtr hardwareFrames;
    // Chroma planes of NV12 pictures split for an encoder that takes planar 4:2:0.
    BufferPoolPtr chromaPool;
    int chromaPlaneStride = 0;
    int scalerSourceWidth = 0, scalerSourceHeight = 0;
    PixelFormat scalerSourceFormat = PixelFormat::bgra;
    int64_t lastVideoPts = INT64_MIN;
    PixelBuffer previousPixels;   // the picture of the last video sample in the session
    int64_t lastSeenNs = INT64_MIN;            // session time of the last video sample in the session
    int64_t lastSentNs = INT64_MIN;            // session time of the last picture given to the encoder
    int64_t lastKeyNs = INT64_MIN;             // of the last key frame asked for or received
    int64_t keyIntervalNs = 0;                 // the longest time from one key frame to the next
    int64_t frameNs = 0;                       // one picture at the source's expected rate
    int64_t picturesSent = 0;                  // pictures given to the encoder
    int64_t packetsReceived = 0;               // packets it gave back
    int64_t lastSentBeforeEndNs = INT64_MIN;   // of those, the last before the fragment's end
    SwrPtr resampler;
    AudioFormat resamplerFormat;
    AudioFifoPtr fifo;
    int64_t audioNextFrame = -1;   // output frames written into the fifo so far (track position)
    std::atomic<bool> trackFailed{false};
    bool isEncoding = false;   // encoder thread: inside encode()
    std::optional<MediaError> trackError;   // guarded by mutex; set once, with trackFailed
    int64_t audioEncodedFrames = 0;

    Private(MediaType type, OutputSettings s) : mediaType(type), settings(std::move(s)) {
        capacity = type == MediaType::video ? kVideoQueueCapacity : kAudioQueueCapacity;
        if (const int forced = g_defaultQueueCapacity.load()) {
            capacity = forced;
            capacityChosen = true;
        }
    }

    // Ends the readiness callbacks and forgets their queue; one already posted finds them
    // inactive and does nothing. Posting holds the mutex, so none is under way once this returns.
    void stopReadiness() {
        std::lock_guard lock(ready->mutex);
        ready->active = false;
        ready->block = nullptr;
        ready->queue = nullptr;
    }

    static void postReady(const std::shared_ptr<Ready>& r) {
        // Called with r->mutex held.
        if (!r->active || r->pending || !r->queue) return;
        r->pending = true;
        r->queue->async([r] {
            std::function<void()> block;
            {
                std::lock_guard lock(r->mutex);
                r->pending = false;
                if (!r->active) return;
                block = r->block;
            }
            if (block) block();
        });
    }

    // An error of this track's encoder or converter ends the track alone: what it encoded goes
    // to the file at once, and the other tracks of the movie go on. Encoder thread.
    void fail(int averror);

    Expected<void, MediaError> openEncoder();
    void configureVideo(AVCodecContext* c, const VideoOutputSettings& video);
    bool openHardwareHevc(const VideoOutputSettings& video);
    // What the encoder takes: the GPU's and x264 take NV12 as it comes; x265 wants planar 4:2:0.
    AVPixelFormat softwareFormat() const { return encoderFormat; }
    AVPixelFormat encoderFormat = AV_PIX_FMT_YUV420P;
    void run();
    bool encode(AVFrame* frame);   // frame null: drain
    bool encodeFrame(AVFrame* frame);
    void encodeVideo(const SampleBuffer& sample);
    // Encodes `pixels` at `relNs` on the session's timeline, as a key frame when one is due or
    // `forceKey` asks for one.
    void encodePicture(const PixelBuffer& pixels, int64_t relNs, bool forceKey = false);
    // Whether a picture at `relNs` must be a key frame: the next one at the source's rate would
    // come later than the longest key frame interval after the last one.
    bool isKeyFrameDue(int64_t relNs) const {
        return lastKeyNs == INT64_MIN || relNs + frameNs >= lastKeyNs + keyIntervalNs;
    }
    // The source has given nothing for a while: what this track holds goes to the file. A
    // picture given again and not encoded is encoded at its time, then pictures given again a
    // tick later push it through the frames the encoder holds; the muxer writes every packet
    // whose duration is known and ends the fragment.
    void settleQuietSource();
    // A live source hands its unchanged picture on again (the same buffer) so that the movie
    // goes on while nothing moves, yet each one encoded costs about what a new picture does,
    // and between fragment ends it only lengthens the picture before. A fragment goes to the
    // file once a packet before its end is final, that is once a later one lies more than the
    // muxer's hold-back after it. So a repeat is encoded just before the end (the fragment then
    // holds a picture up to near its end, where a movie read back from its fragments alone
    // ends), once past the hold-back after the last picture before the end, and after that
    // until the fragment is written, to push that one through the frames the encoder holds.
    bool wantsRepeatAt(int64_t relNs);
    // A frame whose planes are those of `pixels` from its corner (cropX, cropY), which it keeps
    // alive; null when out of memory.
    FramePtr frameInto(const PixelBuffer& pixels, int cropX, int cropY, int64_t pts) const;
    void encodeAudio(const SampleBuffer& sample);
    bool pushAudio(const float* const* planes, int frames);
    bool sendAudioFrames(bool all);
};

void AssetWriterInput::Private::fail(int averror) {
    {
        std::lock_guard lock(mutex);
        if (trackFailed.load()) return;
        trackError = MediaError::fromAVError(averror);
        trackFailed = true;
        queue.clear();
    }
    // A converter failed, not the encoder: what the encoder holds is still encoded to its end.
    if (!isEncoding && encoder) {
        if (mediaType == MediaType::audio && fifo) sendAudioFrames(true);
        encode(nullptr);
    }
    if (auto settled = muxer->settleTrack(track); !settled) state->fail(settled.error());
    // The owner waiting for room learns of the failure on its queue.
    std::lock_guard lock(ready->mutex);
    postReady(ready);
}

AssetWriterInput::AssetWriterInput(MediaType mediaType, OutputSettings settings)
    : d(std::make_unique<Private>(mediaType, std::move(settings))) {}

AssetWriterInput::~AssetWriterInput() { cancelAndJoin(); }

MediaType AssetWriterInput::mediaType() const { return d->mediaType; }
const OutputSettings& AssetWriterInput::outputSettings() const { return d->settings; }

int AssetWriterInput::keyFrameInterval(const VideoOutputSettings& video, bool realTime) {
    const int fps = std::clamp(video.compression.expectedSourceFrameRate, 1, 240);
    double seconds = video.compression.maxKeyFrameIntervalDurationSeconds;
    if (realTime) seconds = std::min(seconds, kRealTimeKeyFrameIntervalSeconds);
    return std::max(1, static_cast<int>(std::lround(seconds * fps)));
}

void AssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) { d->realTime = realTime; }
bool AssetWriterInput::expectsMediaDataInRealTime() const { return d->realTime; }
void AssetWriterInput::setMarkedEnabled(bool enabled) { d->enabled = enabled; }
bool AssetWriterInput::isMarkedEnabled() const { return d->enabled; }
void AssetWriterInput::setQueueCapacity(int samples) {
    d->capacity = std::max(samples, 1);
    d->capacityChosen = true;
}

void AssetWriterInput::setDefaultQueueCapacityForTesting(int samples) { g_defaultQueueCapacity = std::max(samples, 0); }
void AssetWriterInput::setAudioContinuityToleranceNs(int64_t ns) {
    d->audioJitterFrames = std::max<int64_t>(ns, 0) * kAudioRateHz / 1'000'000'000;
}

bool AssetWriterInput::hasFailed() const { return d->trackFailed.load(); }

std::optional<MediaError> AssetWriterInput::error() const {
    std::lock_guard lock(d->mutex);
    return d->trackError;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    if (!d->state || !d->state->isWriting() || d->trackFailed.load()) return false;
    std::lock_guard lock(d->mutex);
    return !d->finished && !d->cancelled && static_cast<int>(d->queue.size()) < d->capacity;
}

bool AssetWriterInput::acceptsMediaData() const {
    if (!d->state || !d->state->isWriting() || d->trackFailed.load()) return false;
    std::lock_guard lock(d->mutex);
    return !d->finished && !d->cancelled;
}

bool AssetWriterInput::append(const SampleBuffer& sample) {
    if (!d->state || !d->state->isWriting() || d->trackFailed.load() || sample.mediaType() != d->mediaType) return false;
    {
        std::lock_guard lock(d->mutex);
        if (d->finished || d->cancelled || static_cast<int>(d->queue.size()) >= d->capacity) return false;
        d->queue.push_back(sample);
    }
    d->wake.notify_one();
    return true;
}

void AssetWriterInput::requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) {
    std::lock_guard lock(d->ready->mutex);
    d->ready->queue = &queue;
    d->ready->block = std::move(block);
    d->ready->active = true;
    Private::postReady(d->ready);
}

void AssetWriterInput::stopRequestingMediaData() { d->stopReadiness(); }

void AssetWriterInput::markAsFinished() {
    d->stopReadiness();
    {
        std::lock_guard lock(d->mutex);
        d->finished = true;
    }
    d->wake.notify_one();
}

Expected<void, MediaError> AssetWriterInput::attach(MovieMuxer& muxer, std::shared_ptr<WriterState> state) {
    d->muxer = &muxer;
    d->state = std::move(state);
    if (auto r = d->openEncoder(); !r) return r;
    if (const auto* video = std::get_if<VideoOutputSettings>(&d->settings); video && d->realTime && !d->capacityChosen) {
        // A live source does not wait: the encoder's threads stall now and then on a busy
        // machine, and the queue holds what arrives meanwhile instead of refusing it.
        const int fps = std::clamp(video->compression.expectedSourceFrameRate, 1, 240);
        const int64_t pictureBytes = std::max<int64_t>(int64_t(video->width) * video->height * 3 / 2, 1);
        const auto byMemory = static_cast<int>(std::min<int64_t>(kRealTimeVideoQueueBytes / pictureBytes, INT_MAX));
        d->capacity = std::max(kVideoQueueCapacity, std::min(fps * kRealTimeVideoQueueMs / 1000, byMemory));
    }
    auto track = muxer.addTrack(d->encoder.get(), d->enabled, d->realTime);
    if (!track) return unexpected(track.error());
    d->track = *track;
    return {};
}

void AssetWriterInput::startEncoding() {
    if (!d->thread.joinable()) d->thread = std::thread([this] { d->run(); });
}

void AssetWriterInput::setSessionStartNs(int64_t ns) { d->sessionStartNs.store(ns); }
void AssetWriterInput::setSessionEndNs(int64_t ns) { d->sessionEndNs.store(ns); }

void AssetWriterInput::finishAndJoin() {
    markAsFinished();
    if (d->thread.joinable()) d->thread.join();
}

void AssetWriterInput::cancelAndJoin() {
    requestCancel();
    if (d->thread.joinable()) d->thread.join();
}

void AssetWriterInput::requestCancel() {
    d->stopReadiness();
    {
        std::lock_guard lock(d->mutex);
        d->cancelled = true;
        d->queue.clear();
    }
    d->wake.notify_one();
}

void AssetWriterInput::Private::configureVideo(AVCodecContext* c, const VideoOutputSettings& video) {
    const int fps = std::clamp(video.compression.expectedSourceFrameRate, 1, 240);
    c->width = video.width;
    c->height = video.height;
    c->time_base = kVideoTimeBase;
    c->framerate = AVRational{fps, 1};
    c->bit_rate = video.compression.averageBitRate;
    c->gop_size = keyFrameInterval(video, realTime);
    // Frames are counted only while pictures change: the longest interval is kept by time too.
    keyIntervalNs = std::llround(std::max(video.compression.maxKeyFrameIntervalDurationSeconds, 0.0) * 1e9);
    if (keyIntervalNs <= 0) keyIntervalNs = 2'000'000'000;
    frameNs = 1'000'000'000 / fps;
    c->max_b_frames = video.compression.allowFrameReordering ? 2 : 0;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool AssetWriterInput::Private::openHardwareHevc(const VideoOutputSettings& video) {
    // The GPU's encoder, when the machine has a render node and its driver takes our settings;
    // anything less and the software encoder is used instead.
    if (!realTime || ::access(kRenderNode, R_OK | W_OK) != 0) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("hevc_vaapi");
    if (!codec) return false;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, kRenderNode, nullptr, 0) < 0) return false;
    hardwareDevice.reset(device);
    AVBufferRef* framesRef = av_hwframe_ctx_alloc(device);
    if (!framesRef) return false;
    hardwareFrames.reset(framesRef);
    auto* frames = reinterpret_cast<AVHWFramesContext*>(framesRef->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = video.width;
    frames->height = video.height;
    frames->initial_pool_size = 16;
    if (av_hwframe_ctx_init(framesRef) < 0) return false;
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.get();
    configureVideo(c, video);
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    c->hw_frames_ctx = av_buffer_ref(framesRef);
    c->profile = FF_PROFILE_HEVC_MAIN;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rc_mode", "VBR", 0);
    const int rc = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        encoder.reset();
        hardwareFrames.reset();
        hardwareDevice.reset();
        return false;
    }
    encoderFormat = AV_PIX_FMT_NV12;
    return true;
}

Expected<void, MediaError> AssetWriterInput::Private::openEncoder() {
    if (const auto* video = std::get_if<VideoOutputSettings>(&settings)) {
        const bool hevc = video->codec == VideoCodec::hevc;
        if (hevc && openHardwareHevc(*video)) return {};
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!codec) return unexpected(MediaError::fromAVError(AVERROR_ENCODER_NOT_FOUND));
        encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = encoder.get();
        configureVideo(c, *video);
        encoderFormat = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        c->pix_fmt = encoderFormat;
        AVDictionary* options = nullptr;
        const std::string keyint = std::to_string(c->gop_size);
        // A key frame asked for by time starts a closed group, so that it is a sync sample.
        av_dict_set(&options, "forced-idr", "1", 0);
        if (hevc) {
            av_dict_set(&options, "profile", "main", 0);
            std::string params = "log-level=error:keyint=" + keyint;
            if (realTime) {
                av_dict_set(&options, "preset", "ultrafast", 0);
                av_dict_set(&options, "tune", "zerolatency", 0);
                // zerolatency turns frame threads off; they are what lets a large picture keep up.
                // One frame at a time leaves a core idle while its rows start and end, so even
                // two cores get two. The encoder's pool keeps a thread per core of the machine:
                // on a busy machine its share of the cores keeps it up to speed.
                params += ":bframes=0:min-keyint=1:scenecut=0:frame-threads=" +
                          std::to_string(std::clamp(usableCores() / 2, 2, 4));
            } else {
                av_dict_set(&options, "preset", kOfflineHevcPreset, 0);
                params += std::string(":bframes=") + (video->compression.allowFrameReordering ? "3" : "0");
            }
            av_dict_set(&options, "x265-params", params.c_str(), 0);
        } else {
            av_dict_set(&options, "profile", "high", 0);
            if (realTime) {
                av_dict_set(&options, "preset", "veryfast", 0);
                av_dict_set(&options, "tune", "zerolatency", 0);
            } else {
                av_dict_set(&options, "preset", kOfflineH264Preset, 0);
            }
            if (video->compression.h264EntropyMode)
                av_dict_set(&options, "coder", *video->compression.h264EntropyMode == H264EntropyMode::cabac ? "ac" : "vlc", 0);
        }
        EncoderThreads threads;   // the encoder's pool would run below our priority, off our cores
        const int rc = avcodec_open2(c, codec, &options);
        threads.hold();
        av_dict_free(&options);
        if (rc < 0) return unexpected(MediaError::fromAVError(rc));
        return {};
    }
    const auto& audio = std::get<AudioOutputSettings>(settings);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return unexpected(MediaError::fromAVError(AVERROR_ENCODER_NOT_FOUND));
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = kAudioRateHz;
    av_channel_layout_default(&c->ch_layout, audio.channelCount);
    c->bit_rate = audio.encoderBitRate;
    c->time_base = AVRational{1, kAudioRateHz};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, audio.channelCount, kAudioRateHz));
    if (!fifo) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    return {};
}

void AssetWriterInput::Private::run() {
    // A live track of a movie written in fragments watches for its source going quiet.
    const bool watchesQuiet = realTime && muxer->fragmentEndNs().has_value();
    bool settled = true;   // nothing came since the source last went quiet
    for (;;) {
        SampleBuffer sample;
        {
            std::unique_lock lock(mutex);
            const auto hasWork = [&] { return cancelled || finished || !queue.empty(); };
            if (watchesQuiet && !settled) {
                const int64_t quietNs = std::max(kQuietAfterNs, 2 * frameNs);
                if (!wake.wait_for(lock, std::chrono::nanoseconds(quietNs), hasWork)) {
                    lock.unlock();
                    if (state->isWriting() && !trackFailed.load()) settleQuietSource();
                    settled = true;
                    continue;
                }
            } else {
                wake.wait(lock, hasWork);
            }
            if (cancelled) return;
            if (queue.empty()) break;   // finished and drained
            sample = std::move(queue.front());
            queue.pop_front();
        }
        {
            std::lock_guard lock(ready->mutex);
            postReady(ready);
        }
        if (!state->isWriting() || trackFailed.load()) continue;   // a failed writer or track takes nothing more
        if (mediaType == MediaType::video) encodeVideo(sample);
        else encodeAudio(sample);
        settled = false;
    }
    if (!state->isWriting() || trackFailed.load()) return;
    if (mediaType == MediaType::audio && !sendAudioFrames(true)) return;
    encode(nullptr);
}

void AssetWriterInput::Private::settleQuietSource() {
    if (mediaType == MediaType::video && !previousPixels.isNull() && lastSeenNs != INT64_MIN) {
        if (lastSeenNs > lastSentNs) encodePicture(previousPixels, lastSeenNs);
        // Every picture given so far comes out, and one more after it, so that the last one's
        // duration is known.
        const int64_t wanted = picturesSent + 1;
        const int64_t tickNs = av_rescale_q(1, kVideoTimeBase, AVRational{1, 1'000'000'000}) + 1;
        for (int i = 0; i < kMaxQuietPushes && packetsReceived < wanted && !trackFailed.load(); ++i)
            encodePicture(previousPixels, std::max(lastSentNs, lastSeenNs) + tickNs);
    }
    if (trackFailed.load() || !state->isWriting()) return;
    if (auto flushed = muxer->flushQuietTrack(track); !flushed) state->fail(flushed.error());
}

bool AssetWriterInput::Private::encode(AVFrame* frame) {
    isEncoding = true;
    const bool encoded = encodeFrame(frame);
    isEncoding = false;
    return encoded;
}

bool AssetWriterInput::Private::encodeFrame(AVFrame* frame) {
    int rc = avcodec_send_frame(encoder.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) {
        fail(rc);
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    for (;;) {
        rc = avcodec_receive_packet(encoder.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            fail(rc);
            return false;
        }
        if (mediaType == MediaType::video) {
            ++packetsReceived;
            if (packet->flags & AV_PKT_FLAG_KEY)
                lastKeyNs = std::max(lastKeyNs, av_rescale_q(packet->pts, kVideoTimeBase, AVRational{1, 1'000'000'000}));
        }
        if (auto written = muxer->write(track, packet.get()); !written) {
            state->fail(written.error());
            return false;
        }
        av_packet_unref(packet.get());
    }
}

bool AssetWriterInput::Private::wantsRepeatAt(int64_t relNs) {
    const std::optional<int64_t> end = muxer->fragmentEndNs();
    if (!end) return true;
    if (lastSentNs < *end) lastSentBeforeEndNs = lastSentNs;
    if (relNs < *end) return relNs >= *end - kRepeatLeadNs;
    if (lastSentBeforeEndNs == INT64_MIN) return true;
    // A packet later than this makes the last one before the end final (a millisecond more
    // keeps clear of the time base's rounding).
    const int64_t finalAfter = lastSentBeforeEndNs + MovieMuxer::kLiveHoldBackNs + 1'000'000;
    return relNs > finalAfter || lastSentNs > finalAfter;
}

void AssetWriterInput::Private::encodeVideo(const SampleBuffer& sample) {
    const int64_t start = sessionStartNs.load();
    const PixelBuffer& pixels = sample.pixelBuffer();
    if (start == INT64_MIN || pixels.isNull() || !sample.presentationTime().isNumeric()) return;
    const int64_t relNs = sample.presentationTime().nanoseconds() - start;
    if (relNs < 0 || relNs >= sessionEndNs.load()) return;   // outside the session
    const int64_t pts = av_rescale_q_rnd(relNs, AVRational{1, 1'000'000'000}, kVideoTimeBase, AV_ROUND_NEAR_INF);
    if (pts <= lastVideoPts) return;
    // A picture that lasted past the longest key frame interval is given again as key frames,
    // so that a key frame comes within the interval whatever the source gives.
    while (!previousPixels.isNull() && lastKeyNs != INT64_MIN && relNs > lastKeyNs + keyIntervalNs &&
           !trackFailed.load()) {
        const int64_t at = std::max(lastKeyNs + keyIntervalNs - frameNs, lastSentNs + 1);
        const int64_t atPts = av_rescale_q_rnd(at, AVRational{1, 1'000'000'000}, kVideoTimeBase, AV_ROUND_NEAR_INF);
        if (atPts <= lastVideoPts || atPts >= pts) break;
        encodePicture(previousPixels, at, true);
    }
    const bool repeated = realTime && pixels == previousPixels;
    previousPixels = pixels;
    lastSeenNs = relNs;
    if (repeated && !wantsRepeatAt(relNs) && !isKeyFrameDue(relNs)) return;
    encodePicture(pixels, relNs);
}

void AssetWriterInput::Private::encodePicture(const PixelBuffer& pixels, int64_t relNs, bool forceKey) {
    const int64_t pts = av_rescale_q_rnd(relNs, AVRational{1, 1'000'000'000}, kVideoTimeBase, AV_ROUND_NEAR_INF);
    if (pts <= lastVideoPts) return;
    const bool key = forceKey || isKeyFrameDue(relNs);
    if (key) lastKeyNs = relNs;
    lastSentNs = relNs;
    ++picturesSent;
    // Aspect fill: the middle of the source with the output's shape, scaled to fill it.
    int cropX = 0, cropY = 0, cropWidth = pixels.width(), cropHeight = pixels.height();
    const auto& video = std::get<VideoOutputSettings>(settings);
    if (video.scalingMode == VideoScalingMode::resizeAspectFill) {
        const int64_t sourceShape = int64_t(pixels.width()) * encoder->height;
        const int64_t outputShape = int64_t(encoder->width) * pixels.height();
        if (sourceShape > outputShape) cropWidth = static_cast<int>(outputShape / encoder->height) & ~1;
        else if (sourceShape < outputShape) cropHeight = static_cast<int>(sourceShape / encoder->width) & ~1;
        cropWidth = std::max(cropWidth, 2);
        cropHeight = std::max(cropHeight, 2);
        cropX = ((pixels.width() - cropWidth) / 2) & ~1;
        cropY = ((pixels.height() - cropHeight) / 2) & ~1;
    }
    const bool whole = cropWidth == encoder->width && cropHeight == encoder->height;
    if (pixels.format() == PixelFormat::nv12 && !hardwareFrames && whole &&
        (softwareFormat() == AV_PIX_FMT_NV12 || softwareFormat() == AV_PIX_FMT_YUV420P)) {
        // The picture as it is: the frame points into the pixel buffer. (The converter's
        // unscaled 4:2:0 copy loses the chroma plane, and would copy the luma for nothing.)
        FramePtr frame = frameInto(pixels, cropX, cropY, pts);
        if (!frame) {
            fail(AVERROR(ENOMEM));
            return;
        }
        if (softwareFormat() == AV_PIX_FMT_YUV420P) {
            // Planar chroma: only the interleaved plane is split, into buffers used again.
            const int chromaWidth = encoder->width / 2, chromaRows = encoder->height / 2;
            if (!chromaPool) {
                chromaPlaneStride = FFALIGN(chromaWidth, 64);
                chromaPool.reset(av_buffer_pool_init(static_cast<size_t>(chromaPlaneStride) * chromaRows * 2, nullptr));
            }
            AVBufferRef* chroma = chromaPool ? av_buffer_pool_get(chromaPool.get()) : nullptr;
            if (!chroma) {
                fail(AVERROR(ENOMEM));
                return;
            }
            frame->buf[1] = chroma;
            const uint8_t* interleaved = frame->data[1];
            frame->format = AV_PIX_FMT_YUV420P;
            frame->data[1] = chroma->data;
            frame->data[2] = chroma->data + static_cast<size_t>(chromaPlaneStride) * chromaRows;
            frame->linesize[2] = frame->linesize[1] = chromaPlaneStride;
            splitChroma(interleaved, pixels.bytesPerRow(1), frame->data[1], frame->data[2], chromaPlaneStride,
                        chromaWidth, chromaRows);
        }
        frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        lastVideoPts = pts;
        encode(frame.get());
        return;
    }
    if (!scaler || scalerSourceWidth != cropWidth || scalerSourceHeight != cropHeight ||
        scalerSourceFormat != pixels.format()) {
        const AVPixelFormat source = pixels.format() == PixelFormat::bgra   ? AV_PIX_FMT_BGRA
                                     : pixels.format() == PixelFormat::nv12 ? AV_PIX_FMT_NV12
                                                                            : AV_PIX_FMT_YUV420P;
        scaler.reset(sws_getContext(cropWidth, cropHeight, source, encoder->width, encoder->height,
                                    softwareFormat(), SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            fail(AVERROR(EINVAL));
            return;
        }
        // BT.709 coefficients, limited range, to match the tags the encoder writes.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler.get(), coefficients, pixels.format() == PixelFormat::bgra ? 1 : 0,
                                 coefficients, 0, 0, 1 << 16, 1 << 16);
        scalerSourceWidth = cropWidth;
        scalerSourceHeight = cropHeight;
        scalerSourceFormat = pixels.format();
    }
    FramePtr frame(av_frame_alloc());
    frame->format = softwareFormat();
    frame->width = encoder->width;
    frame->height = encoder->height;
    if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) {
        fail(rc);
        return;
    }
    const int sourceStrides[3] = {pixels.bytesPerRow(0), pixels.bytesPerRow(1), pixels.bytesPerRow(2)};
    const uint8_t* sourcePlanes[3] = {nullptr, nullptr, nullptr};
    if (pixels.format() == PixelFormat::bgra) {
        sourcePlanes[0] = pixels.planeData(0) + size_t(cropY) * size_t(sourceStrides[0]) + size_t(cropX) * 4;
    } else {
        const size_t chromaX = pixels.format() == PixelFormat::nv12 ? size_t(cropX) : size_t(cropX / 2);
        sourcePlanes[0] = pixels.planeData(0) + size_t(cropY) * size_t(sourceStrides[0]) + size_t(cropX);
        for (int p = 1; p < pixels.planeCount(); ++p)
            sourcePlanes[p] = pixels.planeData(p) + size_t(cropY / 2) * size_t(sourceStrides[p]) + chromaX;
    }
    sws_scale(scaler.get(), sourcePlanes, sourceStrides, 0, cropHeight, frame->data, frame->linesize);
    frame->pts = pts;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    lastVideoPts = pts;
    if (hardwareFrames) {
        // Upload into a frame of the GPU's pool.
        FramePtr uploaded(av_frame_alloc());
        int rc = av_hwframe_get_buffer(hardwareFrames.get(), uploaded.get(), 0);
        if (rc >= 0) rc = av_hwframe_transfer_data(uploaded.get(), frame.get(), 0);
        if (rc >= 0) rc = av_frame_copy_props(uploaded.get(), frame.get());
        if (rc < 0) {
            fail(rc);
            return;
        }
        encode(uploaded.get());
        return;
    }
    encode(frame.get());
}

FramePtr AssetWriterInput::Private::frameInto(const PixelBuffer& pixels, int cropX, int cropY, int64_t pts) const {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    auto* held = new PixelBuffer(pixels);
    frame->buf[0] = av_buffer_create(nullptr, 0, [](void* opaque, uint8_t*) { delete static_cast<PixelBuffer*>(opaque); },
                                     held, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete held;
        return nullptr;
    }
    frame->format = AV_PIX_FMT_NV12;
    frame->width = encoder->width;
    frame->height = encoder->height;
    frame->data[0] = pixels.planeData(0) + size_t(cropY) * size_t(pixels.bytesPerRow(0)) + size_t(cropX);
    frame->data[1] = pixels.planeData(1) + size_t(cropY / 2) * size_t(pixels.bytesPerRow(1)) + size_t(cropX);
    frame->linesize[0] = pixels.bytesPerRow(0);
    frame->linesize[1] = pixels.bytesPerRow(1);
    frame->pts = pts;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

void AssetWriterInput::Private::encodeAudio(const SampleBuffer& sample) {
    const int64_t start = sessionStartNs.load();
    const AudioBuffer& buffer = sample.audioBuffer();
    const AudioFormat& format = buffer.format();
    if (start == INT64_MIN || !format.hasStreamDescription() || buffer.frameCount() <= 0 ||
        !sample.presentationTime().isNumeric())
        return;
    const int outChannels = encoder->ch_layout.nb_channels;
    if (!resampler || resamplerFormat != format) {
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, format.channelCount);
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &encoder->ch_layout, AV_SAMPLE_FMT_FLTP, kAudioRateHz, &inLayout,
                                     format.isInterleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP,
                                     static_cast<int>(std::lround(format.sampleRateHz)), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc >= 0) rc = swr_init(swr);
        if (rc < 0) {
            swr_free(&swr);
            fail(rc);
            return;
        }
        resampler.reset(swr);
        resamplerFormat = format;
    }
    // Where the buffer belongs on the track, in output frames since the session's start.
    const int64_t relNs = sample.presentationTime().nanoseconds() - start;
    int64_t position = roundDiv(relNs * kAudioRateHz, 1'000'000'000);
    int64_t skipInput = 0;
    if (position < 0) {   // starts before the session: keep what lies inside it
        skipInput = static_cast<int64_t>(std::ceil(static_cast<double>(-position) * format.sampleRateHz / kAudioRateHz));
        if (skipInput >= buffer.frameCount()) return;
        position = 0;
    }
    if (audioNextFrame < 0) audioNextFrame = 0;
    int64_t trimOutput = 0;
    if (position > audioNextFrame + audioJitterFrames) {
        // A hole before this buffer: silence keeps the buffer at its time.
        const int64_t silence = position - audioNextFrame;
        std::vector<float> zeros(static_cast<size_t>(silence), 0.0f);
        std::vector<const float*> planes(static_cast<size_t>(outChannels), zeros.data());
        if (!pushAudio(planes.data(), static_cast<int>(silence))) return;
    } else if (position < audioNextFrame - audioJitterFrames) {
        trimOutput = audioNextFrame - position;   // already covered
    }
    // Convert.
    const int64_t inFrames = buffer.frameCount() - skipInput;
    const int outCapacity = swr_get_out_samples(resampler.get(), static_cast<int>(inFrames));
    std::vector<std::vector<float>> out(static_cast<size_t>(outChannels), std::vector<float>(static_cast<size_t>(std::max(outCapacity, 1))));
    std::vector<uint8_t*> outPlanes;
    for (auto& plane : out) outPlanes.push_back(reinterpret_cast<uint8_t*>(plane.data()));
    std::vector<const uint8_t*> inPlanes;
    if (format.isInterleaved) {
        inPlanes.push_back(reinterpret_cast<const uint8_t*>(buffer.data() + skipInput * format.channelCount));
    } else {
        for (int c = 0; c < format.channelCount; ++c)
            inPlanes.push_back(reinterpret_cast<const uint8_t*>(buffer.channel(c) + skipInput));
    }
    const int converted = swr_convert(resampler.get(), outPlanes.data(), outCapacity, inPlanes.data(), static_cast<int>(inFrames));
    if (converted < 0) {
        fail(converted);
        return;
    }
    if (trimOutput >= converted) return;
    std::vector<const float*> planes;
    for (auto& plane : out) planes.push_back(plane.data() + trimOutput);
    if (!pushAudio(planes.data(), static_cast<int>(converted - trimOutput))) return;
    sendAudioFrames(false);
}

bool AssetWriterInput::Private::pushAudio(const float* const* planes, int frames) {
    // Nothing past the session's end goes into the track.
    const int64_t endNs = sessionEndNs.load();
    if (endNs != INT64_MAX) {
        const int64_t endFrame = roundDiv(endNs * kAudioRateHz, 1'000'000'000);
        frames = static_cast<int>(std::clamp<int64_t>(endFrame - audioNextFrame, 0, frames));
    }
    if (frames <= 0) return true;
    const int rc = av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(const_cast<float**>(planes)), frames);
    if (rc < 0) {
        fail(rc);
        return false;
    }
    audioNextFrame += frames;
    return true;
}

bool AssetWriterInput::Private::sendAudioFrames(bool all) {
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    while (av_audio_fifo_size(fifo.get()) >= frameSize || (all && av_audio_fifo_size(fifo.get()) > 0)) {
        const int frames = std::min(frameSize, av_audio_fifo_size(fifo.get()));
        FramePtr frame(av_frame_alloc());
        frame->nb_samples = frames;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kAudioRateHz;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) {
            fail(rc);
            return false;
        }
        av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frames);
        frame->pts = audioEncodedFrames;
        audioEncodedFrames += frames;
        if (!encode(frame.get())) return false;
    }
    return true;
}

}  // namespace norvale::platform
