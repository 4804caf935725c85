#include "platform/media/CompositionVideoReader.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <vector>

namespace norvale::platform {

namespace {

// Source time jumps further ahead than kLongestDecodeAhead are reached by seeking rather than
// decoding through; so are shorter ones when the file's index has a key frame more than
// kShortestSeekAhead after the frame held. Otherwise the decoder goes on: a seek empties its
// pipeline. Decided before another frame is decoded.
constexpr MediaTime kLongestDecodeAhead = CompositionVideoReader::kLongestDecodeAhead;
constexpr MediaTime kShortestSeekAhead{1, 5};

// The frames of one composition track's source, read forward. A jump back, or ahead past a key
// frame, moves the same reader (its file and decoder stay open); a jump ahead within the group
// of pictures decodes on without converting the pictures passed over.
class TrackFrames {
public:
    TrackFrames(const CompositionTrack& track, const CompositionVideoReader::Options& options)
        : m_track(track), m_options(options) {}

    // The source frame showing at `sourceTime`; null when there is none.
    Expected<PixelBuffer, CompositionFailure> frameAt(const MediaTime& sourceTime) {
        if (!m_track.asset() || !m_track.sourceTrack()) return PixelBuffer();
        // A step back among the frames decoded last needs no seek: the reader stays ahead.
        if (m_reader && m_current && sourceTime < m_current->presentationTime()) {
            if (std::optional<SampleBuffer> recent = m_reader->recentFrame(sourceTime)) {
                m_asked = sourceTime;
                return recent->pixelBuffer();
            }
        }
        // Before the frame held, going back (before the first frame, the first one shows).
        const bool backwards = m_current && sourceTime < m_current->presentationTime() && (!m_asked || sourceTime < *m_asked);
        m_asked = sourceTime;
        if (!m_reader || !m_current || backwards || seeksAhead(sourceTime)) {
            if (auto failure = moveTo(sourceTime)) return unexpected(*failure);
        } else if (const std::optional<MediaTime> next = m_reader->nextPresentationTime(); next && *next <= sourceTime) {
            // Decoded, not converted yet: the frames up to the target are passed over unconverted.
            m_reader->skipTo(sourceTime);
            m_current = m_reader->copyNextSampleBuffer();
        }
        if (auto failure = m_reader->error()) return unexpected(CompositionFailure{failure->detailedText().toStdString()});
        return m_current ? m_current->pixelBuffer() : PixelBuffer();
    }

private:
    const CompositionTrack& m_track;                     // not owned; the composition outlives the reader
    const CompositionVideoReader::Options& m_options;   // the reader's; outlives this
    // A jump ahead of the frame held that seeking reaches sooner than decoding on.
    bool seeksAhead(const MediaTime& sourceTime) const {
        const MediaTime held = m_current->presentationTime();
        if (sourceTime <= held) return false;
        if (sourceTime > held + kLongestDecodeAhead) return true;
        const std::optional<MediaTime> key = m_reader->keyFrameTime(sourceTime);
        return key && *key > held + kShortestSeekAhead;
    }
    // The reader at `sourceTime`, moved there, or opened when there is none or it cannot seek.
    // A long jump drains the decoder at the frame when the reader is made for that.
    std::optional<CompositionFailure> moveTo(const MediaTime& sourceTime) {
        const bool longJump = !m_current || sourceTime > m_current->presentationTime() + kLongestDecodeAhead ||
                              sourceTime + kLongestDecodeAhead < m_current->presentationTime();
        if (!m_reader || !m_reader->seek(sourceTime, m_options.drainsOnLongJumps && longJump)) {
            AssetReader::Options options{sourceTime, true};
            options.decoderPictures = m_options.decoderPictures;
            options.interrupted = m_options.interrupted;
            options.framesKept = m_options.sourceFramesKept;
            auto reader = AssetReader::create(*m_track.asset(), *m_track.sourceTrack(), options);
            if (!reader) return CompositionFailure{reader.error().detailedText().toStdString()};
            m_reader = std::move(*reader);
        }
        m_current = m_reader->copyNextSampleBuffer();
        return std::nullopt;
    }

    std::unique_ptr<AssetReader> m_reader;
    std::optional<SampleBuffer> m_current;
    std::optional<MediaTime> m_asked;   // the time of the last frame asked for
};

}  // namespace

struct CompositionVideoReader::Private {
    using SourceFrame = Expected<PixelBuffer, CompositionFailure>;

    std::shared_ptr<const Composition> composition;
    VideoComposition video;
    Options options;
    std::shared_ptr<VideoCompositor> compositor;
    std::shared_ptr<VideoRenderContext> renderContext;
    std::map<int, TrackFrames> tracks;
    // One per track when decoding ahead; each decodes only its track's frames.
    std::map<int, std::unique_ptr<SerialQueue>> trackQueues;
    std::atomic<bool> closing{false};   // decoding ahead stops short
    MediaTime end = MediaTime::zero();
    int64_t nextIndex = 0;
    bool sourcesEnded = false;
    std::optional<CompositionFailure> error;
    // A frame whose sources are (being) decoded, not yet handed to the compositor.
    struct Decoding {
        MediaTime time;
        std::shared_ptr<const VideoCompositionInstruction> instruction;
        std::vector<std::pair<int, std::future<SourceFrame>>> frames;
        bool isReady() const {
            for (const auto& f : frames)
                if (f.second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            return true;
        }
    };
    std::deque<Decoding> decoding;
    struct Pending {
        MediaTime time;
        std::future<CompositionResult> result;
    };
    std::deque<Pending> pending;

    bool decodesAhead() const { return options.framesDecodedAhead > 0; }
    // The next frame's sources asked for; false at the end or after a failure.
    bool planNext();
    // The oldest planned frame handed to the compositor once its sources are in; false when one failed.
    bool composeNext();
};

CompositionVideoReader::CompositionVideoReader(std::shared_ptr<const Composition> composition,
                                               VideoComposition videoComposition, Options options)
    : d(std::make_unique<Private>()) {
    d->composition = std::move(composition);
    d->video = std::move(videoComposition);
    d->options = options;
    d->compositor = d->video.makeCompositor();
    const int width = std::max(2, static_cast<int>(d->video.renderSize.width));
    const int height = std::max(2, static_cast<int>(d->video.renderSize.height));
    d->renderContext = std::make_shared<VideoRenderContext>(d->compositor->pixelFormat(), width, height,
                                                            options.highQualityRendering);
    for (const auto& instruction : d->video.instructions) d->end = max(d->end, instruction->timeRange.end());
    for (const CompositionTrack* track : d->composition->tracks(MediaType::video)) {
        d->tracks.emplace(track->trackId(), TrackFrames(*track, d->options));
        if (d->decodesAhead())
            d->trackQueues.emplace(track->trackId(), std::make_unique<SerialQueue>(std::string(kBundleIdentifier) +
                                                                                  ".compositionReader.track" +
                                                                                  std::to_string(track->trackId())));
    }
}

CompositionVideoReader::~CompositionVideoReader() {
    // Decoding ahead ends before the tracks it reads go, every request before its sources go.
    d->closing.store(true);
    d->trackQueues.clear();
    d->decoding.clear();
    d->compositor->cancelAllPendingRequests();
    for (auto& p : d->pending) p.result.wait();
}

void CompositionVideoReader::seek(const MediaTime& startTime) {
    // Frames decoding ahead were for the old start: let them end before their tracks move.
    for (auto& [trackId, queue] : d->trackQueues) queue->drain();
    d->decoding.clear();
    d->compositor->cancelAllPendingRequests();
    for (auto& p : d->pending) p.result.wait();
    d->pending.clear();
    d->options.startTime = startTime;
    d->nextIndex = 0;
    d->sourcesEnded = false;
}

MediaTime CompositionVideoReader::duration() const { return d->end; }
VideoCompositor& CompositionVideoReader::compositor() const { return *d->compositor; }
std::optional<CompositionFailure> CompositionVideoReader::error() const { return d->error; }

bool CompositionVideoReader::Private::planNext() {
    if (sourcesEnded || error) return false;
    if (options.interrupted && options.interrupted()) return false;   // nothing more until moved
    const MediaTime t = options.startTime + video.frameDuration.multipliedByRatio(nextIndex, 1);
    auto instruction = video.sharedInstruction(t);
    if (t >= end || !instruction) {
        sourcesEnded = true;
        return false;
    }
    ++nextIndex;
    Decoding next{t, instruction, {}};
    for (int trackId : instruction->requiredSourceTrackIDs) {
        auto it = tracks.find(trackId);
        if (it == tracks.end()) continue;
        const CompositionTrack* track = composition->track(trackId);
        const auto sourceTime = track ? track->sourceTime(t) : std::nullopt;
        if (!sourceTime) continue;
        auto promise = std::make_shared<std::promise<SourceFrame>>();
        next.frames.emplace_back(trackId, promise->get_future());
        TrackFrames* frames = &it->second;
        auto queue = trackQueues.find(trackId);
        if (queue == trackQueues.end()) {
            promise->set_value(frames->frameAt(*sourceTime));
            continue;
        }
        queue->second->async([this, frames, promise, time = *sourceTime] {
            promise->set_value(closing.load() ? SourceFrame(PixelBuffer()) : frames->frameAt(time));
        });
    }
    decoding.push_back(std::move(next));
    return true;
}

bool CompositionVideoReader::Private::composeNext() {
    Decoding next = std::move(decoding.front());
    decoding.pop_front();
    std::map<int, PixelBuffer> frames;
    for (auto& [trackId, future] : next.frames) {
        SourceFrame frame = future.get();
        if (!frame) {
            if (!error) error = frame.error();
            decoding.clear();
            return false;
        }
        if (!frame->isNull()) frames.emplace(trackId, *frame);
    }
    auto promise = std::make_shared<std::promise<CompositionResult>>();
    pending.push_back(Pending{next.time, promise->get_future()});
    compositor->startRequest(std::make_shared<VideoCompositionRequest>(
        next.time, std::move(next.instruction), renderContext, std::move(frames),
        [promise](CompositionResult result) { promise->set_value(std::move(result)); }));
    return true;
}

std::optional<SampleBuffer> CompositionVideoReader::copyNextSampleBuffer() {
    // The first frame after a start comes back as soon as it is composed; later ones overlap.
    const int inFlight = d->nextIndex == 0 ? 1 : std::max(1, d->options.framesInFlight);
    if (!d->decodesAhead()) {
        while (static_cast<int>(d->pending.size()) < inFlight && d->planNext() && d->composeNext()) {
        }
    } else {
        // Keep every stage busy: the tracks' queues decoding ahead, the compositor with its
        // frames in flight. A frame still decoding waits only when nothing is composed yet.
        const auto plan = [this] {
            while (static_cast<int>(d->decoding.size()) < d->options.framesDecodedAhead && d->planNext()) {
            }
        };
        plan();
        while (static_cast<int>(d->pending.size()) < inFlight && !d->decoding.empty() &&
               (d->pending.empty() || d->decoding.front().isReady())) {
            if (!d->composeNext()) break;
            plan();
        }
    }
    if (d->pending.empty()) return std::nullopt;
    Private::Pending next = std::move(d->pending.front());
    d->pending.pop_front();
    CompositionResult result = next.result.get();
    if (auto* frame = std::get_if<PixelBuffer>(&result)) return SampleBuffer::video(*frame, next.time, d->video.frameDuration);
    if (auto* failure = std::get_if<CompositionFailure>(&result)) d->error = *failure;
    else d->error = CompositionFailure{"The frame was cancelled"};
    return std::nullopt;
}

}  // namespace norvale::platform
