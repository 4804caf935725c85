/*
 * Builds a libavfilter graph of one source, a chain of tempo stages and one sink, and moves packed
 * float audio through it. `create` turns the rate into stage factors and configures the graph.
 * `push` then wraps samples in stamped frames for the source, `pull` empties the sink into the
 * caller's vector, and `finish` marks the end of input so the last pulls can drain the stages. The
 * private state shared by these calls holds the graph, the running timestamp and the flag that the
 * sink has reported its end.
 */
#include "platform/media/AudioTempoFilter.h"

#include "platform/media/FFmpegHandles.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <string>

namespace norvale::platform {

namespace {

// `avfilter_graph_free` takes the address of a pointer and clears it, so it gets the address of
// the local copy. It frees the filters in the graph as well, which is why `source` and `sink` are
// plain pointers.
struct GraphFree { void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); } };
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;

}  // namespace

struct AudioTempoFilter::Private {
    GraphPtr graph;
    AVFilterContext* source = nullptr;   // owned by the graph
    AVFilterContext* sink = nullptr;     // owned by the graph
    // Reused by `pull` for what comes out of the sink; `push` allocates its own frame per call.
    FramePtr frame{av_frame_alloc()};
    int channels = 2;
    int sampleRateHz = 48000;
    // Timestamp of the next pushed frame, counted in samples because the source's time base is
    // 1/sample rate. Pushes of 1024 and 512 frames are stamped 0 and 1024, and the next one 1536.
    int64_t nextPts = 0;
    bool ended = false;
};

AudioTempoFilter::AudioTempoFilter(std::unique_ptr<Private> p) : d(std::move(p)) {}
AudioTempoFilter::~AudioTempoFilter() = default;

std::vector<double> AudioTempoFilter::stageFactors(double rate) {
    std::vector<double> factors;
    // Written as a negated comparison so that NaN is caught too. An empty result is how `create`
    // learns that the rate is unusable.
    if (!(rate > 0) || !std::isfinite(rate)) return factors;
    // Halving leaves a remainder within range for the last stage: 5 gives 2, 2 and 1.25. Exactly 2
    // skips the loop and stays a single stage.
    while (rate > 2) {
        factors.push_back(2);
        rate /= 2;
    }
    // The same from below: 0.2 becomes 0.4 and then 0.8, giving 0.5, 0.5 and 0.8.
    while (rate < 0.5) {
        factors.push_back(0.5);
        rate /= 0.5;
    }
    factors.push_back(rate);
    return factors;
}

Expected<std::unique_ptr<AudioTempoFilter>, MediaError> AudioTempoFilter::create(double rate, int sampleRateHz,
                                                                                  int channels) {
    const std::vector<double> factors = stageFactors(rate);
    if (factors.empty() || sampleRateHz < 1 || channels < 1) return unexpected(MediaError::fromAVError(AVERROR(EINVAL)));
    auto p = std::make_unique<Private>();
    p->graph.reset(avfilter_graph_alloc());
    if (!p->graph || !p->frame) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    p->graph->nb_threads = 1;
    p->channels = channels;
    p->sampleRateHz = sampleRateHz;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    // The source takes its layout as text, so the default layout for the channel count is
    // described first; two channels give "stereo".
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    const std::string args = "sample_rate=" + std::to_string(sampleRateHz) + ":sample_fmt=flt:channel_layout=" +
                             layoutName + ":time_base=1/" + std::to_string(sampleRateHz);
    int rc = avfilter_graph_create_filter(&p->source, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr,
                                          p->graph.get());
    if (rc >= 0)
        rc = avfilter_graph_create_filter(&p->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                          p->graph.get());
    if (rc >= 0) {
        // Pins the output to packed float, since `pull` reads `data[0]` as interleaved floats. It
        // has to be set before the graph is configured, when formats are negotiated.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        rc = av_opt_set_int_list(p->sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    }
    AVFilterContext* previous = p->source;
    // Chains the stages in order, `previous` being the filter whose output is still unconnected. A
    // failure ends the loop through `rc`, and the steps after it are skipped as well.
    for (size_t i = 0; rc >= 0 && i < factors.size(); ++i) {
        AVFilterContext* stage = nullptr;
        char tempo[64];
        // 17 significant digits are enough to carry a double through text unchanged.
        std::snprintf(tempo, sizeof tempo, "tempo=%.17g", factors[i]);
        const std::string name = "tempo" + std::to_string(i);
        rc = avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"), name.c_str(), tempo, nullptr,
                                          p->graph.get());
        if (rc >= 0) rc = avfilter_link(previous, 0, stage, 0);
        previous = stage;
    }
    if (rc >= 0) rc = avfilter_link(previous, 0, p->sink, 0);
    if (rc >= 0) rc = avfilter_graph_config(p->graph.get(), nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    return std::unique_ptr<AudioTempoFilter>(new AudioTempoFilter(std::move(p)));
}

Expected<void, MediaError> AudioTempoFilter::push(const float* interleaved, int64_t frames) {
    if (frames <= 0) return {};
    FramePtr frame(av_frame_alloc());
    if (!frame) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = d->sampleRateHz;
    av_channel_layout_default(&frame->ch_layout, d->channels);
    frame->nb_samples = static_cast<int>(frames);
    frame->pts = d->nextPts;
    int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    std::memcpy(frame->data[0], interleaved, static_cast<size_t>(frames) * d->channels * sizeof(float));
    d->nextPts += frames;
    // With this flag the source takes its own reference, so the local `FramePtr` still owns its
    // frame and releases it on return.
    rc = av_buffersrc_add_frame_flags(d->source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    return {};
}

Expected<void, MediaError> AudioTempoFilter::finish() {
    // A null frame signals the end of input. An end-of-file answer counts as success.
    const int rc = av_buffersrc_add_frame_flags(d->source, nullptr, 0);
    if (rc < 0 && rc != AVERROR_EOF) return unexpected(MediaError::fromAVError(rc));
    return {};
}

Expected<bool, MediaError> AudioTempoFilter::pull(std::vector<float>& out) {
    while (!d->ended) {
        const int rc = av_buffersink_get_frame(d->sink, d->frame.get());
        // The stages need more input before they can give more; true tells the caller that the
        // stream is still open.
        if (rc == AVERROR(EAGAIN)) return true;
        if (rc == AVERROR_EOF) {
            d->ended = true;
            break;
        }
        if (rc < 0) return unexpected(MediaError::fromAVError(rc));
        const auto* samples = reinterpret_cast<const float*>(d->frame->data[0]);
        out.insert(out.end(), samples, samples + static_cast<size_t>(d->frame->nb_samples) * d->channels);
        // Drops the reference to the samples just copied so that the same frame can receive the
        // next ones.
        av_frame_unref(d->frame.get());
    }
    return false;
}

}  // namespace norvale::platform
