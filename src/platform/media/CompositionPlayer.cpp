#include "platform/media/CompositionPlayer.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/CompositionVideoReader.h"
#include "platform/media/PlayerSound.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace norvale::platform {

namespace {

constexpr int64_t kReportsPerSecond = 30;
// How long the pictures wait for a started sound output to report a position.
constexpr int64_t kLongestSoundStartNs = 1'000'000'000;
constexpr size_t kKeptRequests = 16;
// Composed pictures kept for seeks that come back: the latest shown and the look-ahead left
// over when a seek restarts the reader.
constexpr size_t kCachedFrames = 12;
// Source frames each track keeps after decoding them, for seeks a few frames back.
constexpr int kSourceFramesKept = 12;
// A seek that has to decode shows the nearest kept picture this close to its target at once.
constexpr MediaTime kNearPicture{1, 2};

// The source pictures and instruction one composed frame was made of.
struct FrameSources {
    MediaTime time;
    std::shared_ptr<const VideoCompositionInstruction> instruction;
    std::map<int, PixelBuffer> frames;
};

// Passes every request on to the item's compositor and keeps what the latest ones were made of,
// so the frame on screen can be composed again. Requests arrive on the reader's thread.
class KeepingCompositor final : public VideoCompositor {
public:
    KeepingCompositor(std::shared_ptr<VideoCompositor> inner, VideoComposition composition)
        : m_inner(std::move(inner)), m_composition(std::move(composition)) {}

    PixelFormat pixelFormat() const override { return m_inner->pixelFormat(); }
    void renderContextChanged() override { m_inner->renderContextChanged(); }
    void cancelAllPendingRequests() override { m_inner->cancelAllPendingRequests(); }
    void startRequest(std::shared_ptr<VideoCompositionRequest> request) override {
        FrameSources sources{request->compositionTime(), m_composition.sharedInstruction(request->compositionTime()), {}};
        if (sources.instruction) {
            for (int id : sources.instruction->requiredSourceTrackIDs) {
                PixelBuffer frame = request->sourceFrame(id);
                if (!frame.isNull()) sources.frames.emplace(id, std::move(frame));
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_kept.push_back(std::move(sources));
            while (m_kept.size() > kKeptRequests) m_kept.pop_front();
        }
        m_inner->startRequest(std::move(request));
    }

    std::optional<FrameSources> sourcesAt(const MediaTime& time) const {
        std::lock_guard lock(m_mutex);
        for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
            if (it->time == time) return *it;
        }
        return std::nullopt;
    }
    VideoCompositor& inner() const { return *m_inner; }

private:
    const std::shared_ptr<VideoCompositor> m_inner;
    const VideoComposition m_composition;
    mutable std::mutex m_mutex;
    std::deque<FrameSources> m_kept;   // guarded by m_mutex
};

struct Frame {
    MediaTime time;
    PixelBuffer picture;
    std::optional<FrameSources> sources;
    uint64_t drawing = 0;   // the redraw count when it was composed; older ones are stale
};

// What the decode queue reads from: one item's reader, started again at every seek.
struct Decoder {
    std::shared_ptr<const PlaybackItem> item;
    std::shared_ptr<KeepingCompositor> compositor;
    std::unique_ptr<CompositionVideoReader> reader;
    std::shared_ptr<VideoRenderContext> redrawContext;
};

MediaTime itemEnd(const VideoComposition& composition) {
    MediaTime end = MediaTime::zero();
    for (const auto& instruction : composition.instructions) end = max(end, instruction->timeRange.end());
    return end;
}

}  // namespace

struct CompositionPlayer::Private {
    Private(Scheduler& s, Options o) : scheduler(s), options(o) {}

    Scheduler& scheduler;   // not owned; outlives the player
    const Options options;

    // GUI thread.
    TimeObserver timeObserver;
    RateObserver rateObserver;
    StatusObserver statusObserver;
    FrameSink sink;
    std::shared_ptr<const PlaybackItem> item;
    ItemId itemId = 0;
    ItemId lastItemId = 0;
    MediaTime end = MediaTime::zero();
    MediaTime frameDuration{1, 30};
    float rate = 0;
    MediaTime pausedTime = MediaTime::zero();   // the playhead while paused
    MediaTime anchorTime = MediaTime::zero();   // the playhead when the clock was anchored
    int64_t anchorHostNs = 0;
    bool clockRunning = false;
    bool seeking = false;
    std::function<void(bool)> seekCompletion;
    std::optional<Frame> shown;
    std::deque<Frame> cache;   // the latest last; one picture per time
    int64_t lastReportSlot = -1;
    bool readerEnded = false;
    TimerHandle ticks;
    PlaybackStatistics statistics;
    std::shared_ptr<PlayerSound> sound;   // while sound plays; its heard time is the clock
    bool soundStarting = false;           // the clock waits for the sound to report
    int64_t soundWaitStartNs = 0;
    uint64_t soundGeneration = 0;         // raised whenever a started sound is no longer wanted
    bool silenceLogged = false;
    mutable MediaTime heldTime = MediaTime::zero();   // the clock's last reading from the sound

    // Shared with the decode queue.
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> fillScheduled{false};
    std::atomic<uint64_t> drawing{0};   // raised by every redraw: composed pictures before it are stale
    std::atomic<uint64_t> reading{0};   // the generation the decode queue reads for
    std::mutex framesMutex;
    std::deque<Frame> frames;   // guarded by framesMutex

    // Decode queue.
    Decoder decoder;

    // Lets work posted to the GUI thread find out that the player is gone.
    std::shared_ptr<Private*> self = std::make_shared<Private*>(this);
    // Declared last: joined first, while everything their tasks use still exists. The sound
    // queue opens and closes sound outputs, which may wait on the sound server.
    SerialQueue soundQueue{"org.norvale.Norvale.player.soundOutput"};
    SerialQueue decodeQueue{"org.norvale.Norvale.player.decode"};

    template <class Task>
    void post(Task task) {
        post(std::weak_ptr<Private*>(self), std::move(task));
    }
    // From a queue task, with the weak pointer taken on the GUI thread.
    template <class Task>
    static void post(std::weak_ptr<Private*> weak, Task task) {
        postToMainThread([weak = std::move(weak), task = std::move(task)]() mutable {
            if (auto alive = weak.lock()) task(**alive);
        });
    }

    // GUI thread.
    MediaTime clockTime() const;
    void anchorClock(const MediaTime& at);
    void startTicks();
    void stopTicks();
    void startSound();
    void stopSound();
    void checkSound();
    void playSilently(const QString& reason);
    void releaseSound(std::shared_ptr<PlayerSound> old);
    void tick();
    void show(Frame frame);
    void setRateValue(float newRate);
    void restartReader(const MediaTime& at, bool preparing);
    bool landFromKept(const MediaTime& at);
    void land(Frame frame);
    void keep(Frame frame);
    void keepLookAhead();
    std::optional<Frame> kept(const MediaTime& at, const MediaTime& within) const;
    void scheduleFill();
    void finishSeek(bool finished);
    void landed(uint64_t gen, bool preparing, std::optional<Frame> frame, QString error);

    // Decode queue.
    // Starts the reader at `at`; `landing`: its first frame lands the seek, else it only fills.
    void open(uint64_t gen, std::shared_ptr<const PlaybackItem> next, MediaTime at, bool preparing, bool landing);
    void fill(uint64_t gen);
    std::optional<Frame> decodeNext(QString& error);
    void recompose(uint64_t gen, uint64_t drawn, FrameSources sources);
};

MediaTime CompositionPlayer::Private::clockTime() const {
    if (!clockRunning) return pausedTime;
    if (sound) {
        if (std::optional<MediaTime> heard = sound->heardTime()) return heldTime = min(end, max(anchorTime, *heard));
    }
    // Until the sound reports, or once it was lost, the playhead stays where it was heard last.
    if (sound || soundStarting) return heldTime;
    const int64_t elapsedNs = scheduler.nowNs() - anchorHostNs;
    const auto advancedNs = static_cast<int64_t>(std::llround(static_cast<double>(elapsedNs) * rate));
    return min(end, anchorTime + MediaTime::fromNanoseconds(std::max<int64_t>(0, advancedNs)));
}

void CompositionPlayer::Private::anchorClock(const MediaTime& at) {
    anchorTime = at;
    heldTime = at;
    anchorHostNs = scheduler.nowNs();
    pausedTime = at;
}

void CompositionPlayer::Private::startTicks() {
    if (clockRunning) return;
    anchorClock(pausedTime);
    clockRunning = true;
    startSound();
    lastReportSlot = -1;
    ticks = scheduler.every(options.displayIntervalNs, [weak = std::weak_ptr<Private*>(self)] {
        if (auto alive = weak.lock()) (*alive)->tick();
    });
}

void CompositionPlayer::Private::stopTicks() {
    if (clockRunning) pausedTime = shown ? shown->time : clockTime();
    clockRunning = false;
    ticks.cancel();
    stopSound();
}

void CompositionPlayer::Private::playSilently(const QString& reason) {
    if (silenceLogged) return;
    silenceLogged = true;
    logError(lcEditor(), QStringLiteral("No sound output; the preview plays silently: %1").arg(reason));
}

// Connecting to the sound server may take a while: it happens on the sound queue, and the clock
// holds the playhead until the output reports what it has played.
void CompositionPlayer::Private::startSound() {
    if (!item || item->audioTrackIds.empty() || !options.makeAudioOutput || rate <= 0) return;
    const uint64_t gen = ++soundGeneration;
    soundStarting = true;
    soundWaitStartNs = scheduler.nowNs();
    soundQueue.async([weak = std::weak_ptr<Private*>(self), gen, next = item, at = anchorTime, r = rate,
                      make = options.makeAudioOutput] {
        auto started = PlayerSound::start(next, at, r, make());
        std::shared_ptr<PlayerSound> sound;
        QString error;
        if (started) sound = std::move(*started);
        else error = QString::fromStdString(started.error());
        post(weak, [gen, sound, error](Private& p) mutable {
            if (gen != p.soundGeneration || !p.clockRunning) {
                p.releaseSound(std::move(sound));   // no longer wanted
                return;
            }
            if (!sound) {
                p.playSilently(error);
                p.soundStarting = false;
                p.anchorClock(p.anchorTime);
                return;
            }
            p.sound = std::move(sound);
        });
    });
}

void CompositionPlayer::Private::stopSound() {
    ++soundGeneration;
    soundStarting = false;
    if (sound) {
        // The clock stays where the sound had got to until the caller anchors it again.
        releaseSound(std::move(sound));
    }
}

// Closing an output waits for its threads: done on the sound queue, in order before any later
// output opens.
void CompositionPlayer::Private::releaseSound(std::shared_ptr<PlayerSound> old) {
    if (old) soundQueue.async([old = std::move(old)]() mutable { old.reset(); });
}

// The sound went away while playing, or never began: the pictures go on by the host clock.
void CompositionPlayer::Private::checkSound() {
    if (!soundStarting && !sound) return;
    if (sound && !sound->isLost() && sound->heardTime()) {
        soundStarting = false;
        return;
    }
    const bool lost = sound && sound->isLost();
    if (!lost && scheduler.nowNs() - soundWaitStartNs <= kLongestSoundStartNs) return;
    const MediaTime at = clockTime();
    playSilently(lost ? QStringLiteral("the sound server went away") : QStringLiteral("the sound output plays nothing"));
    stopSound();
    anchorClock(at);
}

void CompositionPlayer::Private::show(Frame frame) {
    shown = std::move(frame);
    ++statistics.framesShown;
    keep(*shown);
    if (sink) sink(shown->picture);
}

void CompositionPlayer::Private::keep(Frame frame) {
    if (frame.drawing != drawing.load() || frame.picture.isNull()) return;
    std::erase_if(cache, [&](const Frame& f) { return f.time == frame.time; });
    cache.push_back(std::move(frame));
    while (cache.size() > kCachedFrames) cache.pop_front();
}

// The look-ahead the reader made is kept before a restart drops it.
void CompositionPlayer::Private::keepLookAhead() {
    std::deque<Frame> left;
    {
        std::lock_guard lock(framesMutex);
        left.swap(frames);
    }
    for (Frame& f : left) keep(std::move(f));
}

// The kept picture nearest to `at`, no further than `within`.
std::optional<Frame> CompositionPlayer::Private::kept(const MediaTime& at, const MediaTime& within) const {
    const Frame* best = nullptr;
    MediaTime bestDistance = within;
    for (const Frame& f : cache) {
        const MediaTime distance = f.time < at ? at - f.time : f.time - at;
        if (f.drawing == drawing.load() && distance <= bestDistance) {
            best = &f;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

void CompositionPlayer::Private::tick() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!clockRunning || seeking) return;
    checkSound();
    const MediaTime now = clockTime();
    std::optional<Frame> due;
    size_t left = 0;
    {
        std::lock_guard lock(framesMutex);
        while (!frames.empty() && frames.front().time <= now) {
            if (due) ++statistics.framesSkipped;
            due = std::move(frames.front());
            frames.pop_front();
        }
        left = frames.size();
    }
    if (due) show(std::move(*due));
    if (left < static_cast<size_t>(options.framesAhead)) scheduleFill();

    const int64_t slot = static_cast<int64_t>(std::floor(now.seconds() * kReportsPerSecond));
    if (slot != lastReportSlot) {
        lastReportSlot = slot;
        if (timeObserver) timeObserver(now);
    }
    if (readerEnded && left == 0 && now >= end) {
        // The item's end: pause there, as a player does.
        stopTicks();
        pausedTime = end;
        rate = 0;
        if (rateObserver) rateObserver();
    }
}

void CompositionPlayer::Private::scheduleFill() {
    if (readerEnded || fillScheduled.exchange(true)) return;
    const uint64_t gen = generation.load();
    decodeQueue.async([this, gen] {
        fillScheduled.store(false);
        fill(gen);
    });
}

void CompositionPlayer::Private::setRateValue(float newRate) {
    if (newRate < 0 || !std::isfinite(newRate)) newRate = 0;   // no reverse play
    if (newRate == rate) return;
    if (clockRunning) {
        // Keep the playhead where it is and go on from there at the new rate.
        const MediaTime at = clockTime();
        rate = newRate;
        if (newRate == 0) {
            stopTicks();
        } else {
            stopSound();
            anchorClock(at);
            startSound();
        }
    } else {
        rate = newRate;
        if (newRate != 0 && item && !seeking) startTicks();
    }
    if (rateObserver) rateObserver();
}

void CompositionPlayer::Private::restartReader(const MediaTime& at, bool preparing) {
    const uint64_t gen = ++generation;
    stopTicks();
    keepLookAhead();
    readerEnded = false;
    seeking = true;
    pausedTime = at;
    // Until the exact frame lands, a kept picture near the target stands in for it.
    if (!preparing) {
        if (std::optional<Frame> near = kept(at, kNearPicture); near && (!shown || shown->time != near->time)) show(std::move(*near));
    }
    decodeQueue.async([this, gen, next = item, at, preparing] { open(gen, next, at, preparing, true); });
}

// A seek to a frame the reader has already made, or to a kept one, lands at once. From the
// look-ahead the reader goes on as it was; from the kept pictures it starts again after it.
bool CompositionPlayer::Private::landFromKept(const MediaTime& at) {
    std::optional<Frame> found;
    {
        std::lock_guard lock(framesMutex);
        auto it = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.time == at; });
        if (it != frames.end() && it->drawing == drawing.load()) {
            for (auto before = frames.begin(); before != it; ++before) keep(std::move(*before));
            found = std::move(*it);
            frames.erase(frames.begin(), std::next(it));
        }
    }
    if (!found) {
        auto it = std::find_if(cache.begin(), cache.end(), [&](const Frame& f) { return f.time == at && f.drawing == drawing.load(); });
        if (it == cache.end()) return false;
        found = *it;
        const uint64_t gen = ++generation;
        keepLookAhead();
        readerEnded = false;
        const MediaTime after = at + frameDuration;
        if (after < end) {
            decodeQueue.async([this, gen, next = item, after] { open(gen, next, after, false, false); });
        } else {
            readerEnded = true;
        }
    }
    land(std::move(*found));
    return true;
}

void CompositionPlayer::Private::land(Frame frame) {
    stopTicks();
    seeking = false;
    pausedTime = frame.time;
    show(std::move(frame));
    if (rate != 0) startTicks();
    scheduleFill();
    // Completed as a decoded landing is: after the caller's seek returns.
    post([gen = generation.load()](Private& p) {
        if (gen != p.generation.load() || p.seeking) return;
        p.finishSeek(true);
        if (p.timeObserver) p.timeObserver(p.pausedTime);
    });
}

void CompositionPlayer::Private::finishSeek(bool finished) {
    if (auto completion = std::move(seekCompletion)) {
        seekCompletion = nullptr;
        completion(finished);
    }
}

void CompositionPlayer::Private::landed(uint64_t gen, bool preparing, std::optional<Frame> frame, QString error) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (gen != generation.load()) return;
    seeking = false;
    if (preparing) {
        if (!frame) {
            if (statusObserver) statusObserver(itemId, PlaybackItemStatus::failed, error);
            return;
        }
        pausedTime = frame->time;
        show(std::move(*frame));
        if (statusObserver) statusObserver(itemId, PlaybackItemStatus::readyToPlay, {});
    } else if (frame) {
        pausedTime = frame->time;
        show(std::move(*frame));
    }
    if (rate != 0) startTicks();
    scheduleFill();
    finishSeek(true);
    if (!preparing && timeObserver) timeObserver(pausedTime);
}

// Decode queue.

void CompositionPlayer::Private::open(uint64_t gen, std::shared_ptr<const PlaybackItem> next, MediaTime at,
                                      bool preparing, bool landing) {
    NORVALE_ASSERT_ON(decodeQueue);
    if (gen != generation.load()) return;
    reading.store(gen);
    // The same item's reader is moved, its decoders kept warm; a failed one is made again.
    if (decoder.item != next || (decoder.reader && decoder.reader->error())) decoder.reader.reset();
    if (decoder.item != next) {
        decoder = Decoder{};
        decoder.item = next;
        if (next && next->videoComposition.makeCompositor) {
            decoder.compositor =
                std::make_shared<KeepingCompositor>(next->videoComposition.makeCompositor(), next->videoComposition);
            const Size size = next->videoComposition.renderSize;
            decoder.redrawContext = std::make_shared<VideoRenderContext>(
                decoder.compositor->pixelFormat(), std::max(2, static_cast<int>(size.width)),
                std::max(2, static_cast<int>(size.height)));
        }
    }
    if (!next) return;
    if (!decoder.compositor) {
        post([gen, preparing](Private& p) { p.landed(gen, preparing, std::nullopt, QStringLiteral("The item has no pictures.")); });
        return;
    }
    if (decoder.reader) {
        decoder.reader->seek(at);
    } else {
        VideoComposition composition = next->videoComposition;
        composition.makeCompositor = [compositor = decoder.compositor] { return compositor; };
        CompositionVideoReader::Options readerOptions;
        readerOptions.startTime = at;
        // A seek that jumps lands as soon as its frame is decoded; decoding on from there again
        // (the look-ahead) gives way to the next seek.
        readerOptions.drainsOnLongJumps = true;
        readerOptions.interrupted = [this] { return generation.load() != reading.load(); };
        // A hand on the timeline steps back as well: the source frames it passed over lately
        // are kept (a few dozen MB at 1080p), and the sources go to the compositor as decoded.
        readerOptions.sourceFramesKept = kSourceFramesKept;
        readerOptions.decoderPictures = true;
        decoder.reader = std::make_unique<CompositionVideoReader>(next->composition, std::move(composition), readerOptions);
    }
    if (!landing) {
        fill(gen);
        return;
    }
    QString error;
    std::optional<Frame> frame = decodeNext(error);
    post([gen, preparing, frame = std::move(frame), error](Private& p) mutable {
        p.landed(gen, preparing, std::move(frame), error);
    });
}

std::optional<Frame> CompositionPlayer::Private::decodeNext(QString& error) {
    if (!decoder.reader) return std::nullopt;
    const uint64_t drawn = drawing.load();
    std::optional<SampleBuffer> sample = decoder.reader->copyNextSampleBuffer();
    if (!sample) {
        if (auto failure = decoder.reader->error()) error = QString::fromStdString(failure->text);
        return std::nullopt;
    }
    const MediaTime time = sample->presentationTime();
    return Frame{time, sample->pixelBuffer(), decoder.compositor->sourcesAt(time), drawn};
}

void CompositionPlayer::Private::fill(uint64_t gen) {
    NORVALE_ASSERT_ON(decodeQueue);
    reading.store(gen);
    while (gen == generation.load() && decoder.reader) {
        {
            std::lock_guard lock(framesMutex);
            if (frames.size() >= static_cast<size_t>(options.framesAhead)) return;
        }
        QString error;
        std::optional<Frame> frame = decodeNext(error);
        if (!frame) {
            // At the end the reader stays for the next seek; after a failure it goes.
            if (decoder.reader->error()) decoder.reader.reset();
            post([gen](Private& p) {
                if (gen == p.generation.load()) p.readerEnded = true;
            });
            return;
        }
        std::lock_guard lock(framesMutex);
        if (gen != generation.load()) return;
        frames.push_back(std::move(*frame));
    }
}

void CompositionPlayer::Private::recompose(uint64_t gen, uint64_t drawn, FrameSources sources) {
    NORVALE_ASSERT_ON(decodeQueue);
    if (gen != generation.load() || !decoder.compositor || !sources.instruction) return;
    auto promise = std::make_shared<std::promise<CompositionResult>>();
    std::future<CompositionResult> result = promise->get_future();
    decoder.compositor->inner().startRequest(std::make_shared<VideoCompositionRequest>(
        sources.time, sources.instruction, decoder.redrawContext, sources.frames,
        [promise](CompositionResult r) { promise->set_value(std::move(r)); }));
    CompositionResult composed = result.get();
    auto* picture = std::get_if<PixelBuffer>(&composed);
    if (!picture) return;
    post([gen, drawn, time = sources.time, picture = *picture, sources](Private& p) {
        if (gen != p.generation.load() || !p.shown || p.shown->time != time) return;
        p.shown->picture = picture;
        p.shown->drawing = drawn;
        p.keep(*p.shown);
        if (p.sink) p.sink(picture);
    });
}

CompositionPlayer::CompositionPlayer(Scheduler& scheduler, Options options)
    : d(std::make_unique<Private>(scheduler, options)) {}

CompositionPlayer::CompositionPlayer(Scheduler& scheduler) : CompositionPlayer(scheduler, Options{}) {}

CompositionPlayer::~CompositionPlayer() {
    d->ticks.cancel();
    ++d->generation;
    d->self.reset();
}

void CompositionPlayer::setTimeObserver(TimeObserver observer) { d->timeObserver = std::move(observer); }
void CompositionPlayer::setRateObserver(RateObserver observer) { d->rateObserver = std::move(observer); }
void CompositionPlayer::setStatusObserver(StatusObserver observer) { d->statusObserver = std::move(observer); }
void CompositionPlayer::setFrameSink(FrameSink sink) { d->sink = std::move(sink); }

PlaybackEngine::ItemId CompositionPlayer::replaceCurrentItem(std::shared_ptr<const PlaybackItem> item) {
    NORVALE_ASSERT_MAIN_THREAD();
    d->finishSeek(false);
    const bool wasPlaying = d->rate != 0;
    d->stopTicks();
    d->rate = 0;
    d->item = std::move(item);
    d->shown.reset();
    d->cache.clear();
    d->statistics = {};
    d->itemId = d->item ? ++d->lastItemId : 0;
    d->end = d->item ? itemEnd(d->item->videoComposition) : MediaTime::zero();
    d->frameDuration = d->item ? d->item->videoComposition.frameDuration : MediaTime(1, 30);
    d->restartReader(MediaTime::zero(), true);
    if (!d->item) d->seeking = false;
    if (wasPlaying && d->rateObserver) d->rateObserver();
    return d->itemId;
}

PlaybackEngine::ItemId CompositionPlayer::currentItem() const { return d->itemId; }

MediaTime CompositionPlayer::currentTime() const { return d->clockTime(); }

float CompositionPlayer::rate() const { return d->rate; }

void CompositionPlayer::setRate(float rate) {
    NORVALE_ASSERT_MAIN_THREAD();
    d->setRateValue(rate);
}

void CompositionPlayer::seek(const MediaTime& itemTime, std::function<void(bool)> completion) {
    NORVALE_ASSERT_MAIN_THREAD();
    d->finishSeek(false);
    if (!d->item || !itemTime.isNumeric()) {
        if (completion) postToMainThread([completion] { completion(false); });
        return;
    }
    d->seekCompletion = std::move(completion);
    // Past the end shows the last frame.
    const MediaTime lastFrame = max(MediaTime::zero(), d->end - d->frameDuration);
    const MediaTime target = std::clamp(itemTime, MediaTime::zero(), lastFrame);
    if (d->seeking || !d->landFromKept(target)) d->restartReader(target, false);
}

void CompositionPlayer::step(int count) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!d->item || count == 0) return;
    d->setRateValue(0);
    // Paused, the playhead is the shown frame, or the target of a step or seek still landing.
    const MediaTime from = d->pausedTime;
    const MediaTime target = from + d->frameDuration.multipliedByRatio(count, 1);
    const MediaTime lastFrame = max(MediaTime::zero(), d->end - d->frameDuration);
    d->finishSeek(false);
    const MediaTime at = std::clamp(target, MediaTime::zero(), lastFrame);
    if (d->seeking || !d->landFromKept(at)) d->restartReader(at, false);
}

void CompositionPlayer::redrawCurrentFrame() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!d->shown || !d->shown->sources) return;
    // Every composed picture kept or waiting shows the drawing before this one.
    ++d->drawing;
    d->cache.clear();
    const uint64_t gen = d->generation.load();
    d->decodeQueue.async([p = d.get(), gen, drawn = d->drawing.load(), sources = *d->shown->sources] {
        p->recompose(gen, drawn, sources);
    });
}

PlaybackStatistics CompositionPlayer::statistics() const { return d->statistics; }

PixelBuffer CompositionPlayer::currentFrame() const { return d->shown ? d->shown->picture : PixelBuffer(); }

bool CompositionPlayer::isPlayingSound() const { return d->sound && d->sound->heardTime().has_value(); }

}  // namespace norvale::platform
