// ScreenCapture's control logic over scripted platform streams: how stream failures end or
// repair a take, which reports count, which frames reach the take and how display changes
// reconfigure the stream.

#include "capture/ScreenCapture.h"

#include "platform/core/ManualScheduler.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace norvale;
using platform::MediaTime;
using platform::Rect;

namespace {

using StreamError = ScreenCapture::StreamError;

// What the capture did with one scripted stream.
struct StreamRecord {
    // The stream's methods hold this while they write the three fields at the end. The factory
    // fills in `configuration` and `callbacks` before it shares the record, so those two can be
    // read without it.
    std::mutex mutex;
    ScreenStreamConfiguration configuration;
    ScreenCapture::StreamCallbacks callbacks;
    bool stopped = false;
    int filterUpdates = 0;
    std::vector<ScreenStreamConfiguration> reconfigurations;
};

// Answers each request before the call returns, so a test needs no waiting for the platform side.
// The record is shared with the test, which can therefore still inspect it, and call its
// callbacks, after the capture has let go of the stream.
class ScriptedStream final : public ScreenCapture::Stream {
public:
    ScriptedStream(std::shared_ptr<StreamRecord> record, std::optional<StreamError> startError)
        : m_record(std::move(record)), m_startError(std::move(startError)) {}
    // An empty error means the start succeeded. A stream that fails here has already been recorded
    // by the factory, so it still takes up an index.
    void startCapture(ScreenCapture::Completion completion) override { completion(m_startError); }
    void stopCapture(ScreenCapture::Completion completion) override {
        std::lock_guard lock(m_record->mutex);
        m_record->stopped = true;
        // The completion runs while the record's mutex is held. It must not call back into this
        // stream, because `std::mutex` is not recursive; the two update methods below have the
        // same restriction.
        completion(std::nullopt);
    }
    void updateContentFilter(const platform::ContentFilter&, ScreenCapture::Completion completion) override {
        std::lock_guard lock(m_record->mutex);
        ++m_record->filterUpdates;
        completion(std::nullopt);
    }
    void updateConfiguration(const ScreenStreamConfiguration& c, ScreenCapture::Completion completion) override {
        std::lock_guard lock(m_record->mutex);
        m_record->reconfigurations.push_back(c);
        completion(std::nullopt);
    }

private:
    std::shared_ptr<StreamRecord> m_record;
    std::optional<StreamError> m_startError;
};

// Makes the scripted streams and keeps their records in order of creation: index 0 is the first
// stream since the last reset, and each repair or restart that makes a new stream adds the next
// index. The factory keeps a plain pointer to this object, so it has to outlive the capture that
// uses it.
class ScriptedStreams {
public:
    ScreenCapture::StreamFactory factory() {
        return [this](const platform::ContentFilter&, const ScreenStreamConfiguration& c, const CaptureQueues&,
                      ScreenCapture::StreamCallbacks callbacks)
                   -> platform::Expected<std::unique_ptr<ScreenCapture::Stream>, StreamError> {
            std::lock_guard lock(m_mutex);
            auto record = std::make_shared<StreamRecord>();
            record->configuration = c;
            record->callbacks = std::move(callbacks);
            m_records.push_back(record);
            // The exchange hands over the pending error and leaves none behind, so one
            // `failNextStart` fails exactly one stream and the one after it starts normally.
            return std::unique_ptr<ScreenCapture::Stream>(std::make_unique<ScriptedStream>(record, std::exchange(m_nextStartError, {})));
        };
    }
    void reset() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
        m_nextStartError.reset();
    }
    void failNextStart(StreamError e) {
        std::lock_guard lock(m_mutex);
        m_nextStartError = std::move(e);
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_records.size();
    }
    std::shared_ptr<StreamRecord> at(size_t i) {
        std::lock_guard lock(m_mutex);
        // A missing stream throws `std::out_of_range`, which fails the test instead of reading
        // past the end.
        return m_records.at(i);
    }
    // Reports a failure of stream `i` from a thread of its own, as a platform stream does.
    void fail(size_t i, StreamError e) {
        // `at` releases the lock before the callback runs. Holding it would deadlock if the
        // callback led to a new stream, since the factory takes the same mutex. The join means the
        // callback has returned when `fail` does, but work it left on the control queue still
        // needs `settle()`.
        auto record = at(i);
        std::thread([record, e] { record->callbacks.stopped(e); }).join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<StreamRecord>> m_records;
    std::optional<StreamError> m_nextStartError;
};

// Collects what the capture delivers and asserts that each call arrives on its own queue: pictures
// on screen, sound on audio, interruptions and stops on control. A delivery from the wrong queue
// thus fails even when its content is right.
class RecordingOutput final : public ScreenCaptureOutput {
public:
    explicit RecordingOutput(const CaptureQueues& queues) : m_queues(queues) {}
    void appendScreenFrame(const platform::SampleBuffer& frame) override {
        NORVALE_ASSERT_ON(*m_queues.screen);
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    void appendSystemAudio(const platform::SampleBuffer& audio) override {
        NORVALE_ASSERT_ON(*m_queues.audio);
        std::lock_guard lock(mutex);
        this->audio.push_back(audio);
    }
    void screenStreamInterrupted(MediaTime hostTime) override {
        NORVALE_ASSERT_ON(*m_queues.control);
        std::lock_guard lock(mutex);
        interruptions.push_back(hostTime);
    }
    void screenCaptureStopped(const StopReason& reason) override {
        NORVALE_ASSERT_ON(*m_queues.control);
        std::lock_guard lock(mutex);
        stops.push_back(reason);
    }

    std::mutex mutex;
    std::vector<platform::SampleBuffer> frames;
    std::vector<platform::SampleBuffer> audio;
    std::vector<MediaTime> interruptions;
    std::vector<StopReason> stops;

private:
    CaptureQueues m_queues;
};

// The code decides whether the capture ends or repairs the take. The text matters only where a
// test expects it again in `StopReason::failed` or in the start error.
StreamError failure(StreamError::Code code, const char* text = "it broke") {
    return {code, QStringLiteral("test"), 1, QString::fromUtf8(text)};
}

ScreenStreamSettings regionSettings(std::optional<Rect> sourceRect) {
    return ScreenStreamSettings::make({640, 360}, sourceRect, false, 30, true, false, false);
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    // Replaces the previous capture, so a looping test calls it once per case. A test that wants
    // fresh lists must also replace `output` before `start()`, which passes it on.
    void make(CaptureSource::Kind kind, std::optional<Rect> sourceRect = std::nullopt) {
        platform::ContentFilter filter;
        capture = std::make_unique<ScreenCapture>(filter, 1, kind, queues, regionSettings(sourceRect),
                                                  streams.factory(), clock);
    }
    ScreenCapturing::Result start() { return QCoro::waitFor(capture->start(output)); }
    // Lets everything queued on the control queue (and what it queues in turn) run.
    void settle() {
        // Four rounds is a fixed bound. If the capture comes to queue work in longer chains, this
        // count may have to grow, or the expectations will run too early.
        for (int i = 0; i < 4; ++i) queues.control->drain();
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // capture goes before the streams, clock and queues it was built with, and `output` can copy
    // queues that already exist.
    CaptureQueues queues = CaptureQueues::make();
    // Time stands still until a test advances it, which makes the 30-second rule exact and quick
    // to test.
    platform::ManualClock clock;
    ScriptedStreams streams;
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>(queues);
    std::unique_ptr<ScreenCapture> capture;
};

TEST_F(ScreenCaptureTest, StreamEndsMapToStopReasons) {
    using Code = StreamError::Code;
    using Kind = CaptureSource::Kind;
    struct Case {
        const char* name;
        Code code;
        Kind kind;
        StopReason expected;
    };
    // Only `sourceGone` is tried with several kinds: a window take says the window was closed,
    // while display, region and Space takes all say the display was disconnected.
    const Case cases[] = {
        {"system took it", Code::systemStopped, Kind::display,
         StopReason::sourceUnavailable("The system stopped the screen capture.")},
        {"user ended it", Code::userStopped, Kind::region, StopReason::stoppedBySystem()},
        {"window closed", Code::sourceGone, Kind::window, StopReason::sourceUnavailable("The window was closed.")},
        {"display of a display take", Code::sourceGone, Kind::display,
         StopReason::sourceUnavailable("The display was disconnected.")},
        {"display of a region take", Code::sourceGone, Kind::region,
         StopReason::sourceUnavailable("The display was disconnected.")},
        {"display of a Space take", Code::sourceGone, Kind::space,
         StopReason::sourceUnavailable("The display was disconnected.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streams.reset();
        output = std::make_shared<RecordingOutput>(queues);
        make(c.kind);
        ASSERT_TRUE(start());
        streams.fail(0, failure(c.code));
        settle();
        // Comparing the whole list also proves that the stop was reported exactly once.
        EXPECT_EQ(output->stops, std::vector<StopReason>{c.expected});
        EXPECT_TRUE(output->interruptions.empty());
        EXPECT_EQ(streams.count(), 1u);   // never repaired
        QCoro::waitFor(capture->stop());
    }
}

TEST_F(ScreenCaptureTest, AFailureIsRepairedOnceEvery30Seconds) {
    struct Case {
        const char* name;
        double secondsAfterRestart;
        bool repairedAgain;
    };
    // The two cases lie one second either side of the 30-second limit. The clock does not move
    // during the first repair, so the advance below is exactly the time since the restart.
    for (const Case& c : {Case{"29 s after the restart", 29, false}, Case{"31 s after the restart", 31, true}}) {
        SCOPED_TRACE(c.name);
        streams.reset();
        output = std::make_shared<RecordingOutput>(queues);
        make(CaptureSource::Kind::display);
        ASSERT_TRUE(start());

        const int64_t firstFailure = clock.nowNs();
        streams.fail(0, failure(StreamError::Code::other));
        settle();
        // Stream 1 is the repair. This has to be an assertion that ends the test, because the next
        // failure is sent to that index.
        ASSERT_EQ(streams.count(), 2u);
        ASSERT_EQ(output->interruptions.size(), 1u);
        EXPECT_EQ(output->interruptions[0], MediaTime::fromNanoseconds(firstFailure));
        EXPECT_TRUE(output->stops.empty());

        clock.advanceNs(platform::secondsToNs(c.secondsAfterRestart));
        streams.fail(1, failure(StreamError::Code::other, "again"));
        settle();
        if (c.repairedAgain) {
            EXPECT_EQ(streams.count(), 3u);
            EXPECT_EQ(output->interruptions.size(), 2u);
            EXPECT_TRUE(output->stops.empty());
        } else {
            EXPECT_EQ(streams.count(), 2u);
            EXPECT_EQ(output->interruptions.size(), 1u);
            // The reason carries the text of the failure that ended the take, not that of the
            // earlier one that was repaired.
            EXPECT_EQ(output->stops, std::vector<StopReason>{StopReason::failed("again")});
        }
        QCoro::waitFor(capture->stop());
    }
}

// A restart that was asked for starts the same 30 seconds as a repair. The new stream fails 10 s
// later and ends the take, although no failure was repaired before.
TEST_F(ScreenCaptureTest, ARequestedRestartCountsForTheRule) {
    make(CaptureSource::Kind::display);
    ASSERT_TRUE(start());
    ASSERT_TRUE(QCoro::waitFor(capture->restart()));
    EXPECT_TRUE(streams.at(0)->stopped);
    ASSERT_EQ(streams.count(), 2u);

    // The replaced stream's end is no failure; the new stream's is, and comes too soon.
    streams.fail(0, failure(StreamError::Code::other, "old"));
    settle();
    EXPECT_TRUE(output->stops.empty());
    clock.advanceNs(platform::secondsToNs(10));
    streams.fail(1, failure(StreamError::Code::other, "new"));
    settle();
    // Neither the requested restart nor the failure that ends the take counts as an interruption;
    // only a repair reports one.
    EXPECT_TRUE(output->interruptions.empty());
    EXPECT_EQ(output->stops, std::vector<StopReason>{StopReason::failed("new")});
}

TEST_F(ScreenCaptureTest, NothingHappensAfterStop) {
    make(CaptureSource::Kind::window);
    ASSERT_TRUE(start());
    QCoro::waitFor(capture->stop());
    EXPECT_TRUE(streams.at(0)->stopped);

    // This code would end a running window take with "The window was closed.", so an empty stop
    // list shows that the late report was ignored.
    streams.fail(0, failure(StreamError::Code::sourceGone));
    // After a stop, a restart reports success but makes no stream, as the count of one below
    // confirms.
    EXPECT_TRUE(QCoro::waitFor(capture->restart()));
    settle();
    EXPECT_EQ(streams.count(), 1u);
    EXPECT_TRUE(output->stops.empty());
    EXPECT_TRUE(output->interruptions.empty());
    QCoro::waitFor(capture->stop());   // a second stop is harmless
}

TEST_F(ScreenCaptureTest, StartAndRepairFailuresAreReported) {
    make(CaptureSource::Kind::display);
    streams.failNextStart(failure(StreamError::Code::userDeclined, "refused"));
    // A failed first start is returned to the caller as an error with the stream's code and text.
    auto refused = start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (ScreenCapturing::Error{ScreenCapturing::Error::Code::userDeclined, "refused"}));

    // The same capture can be started again after a refusal. The refused stream keeps index 0, so
    // this one is stream 1.
    ASSERT_TRUE(start());
    // Must be set before the failure is reported, because the repair asks the factory for a new
    // stream and takes the error along.
    streams.failNextStart(failure(StreamError::Code::other, "no new stream"));
    streams.fail(1, failure(StreamError::Code::other));
    settle();
    // The interruption is reported even though the repair then fails. The stop carries the text of
    // the failed start, "no new stream", and not the "it broke" of the original failure.
    EXPECT_EQ(output->interruptions.size(), 1u);
    EXPECT_EQ(output->stops, std::vector<StopReason>{StopReason::failed("no new stream")});
}

TEST_F(ScreenCaptureTest, OnlyFramesWithANewPictureReachTheTake) {
    using Status = ScreenCapture::FrameStatus;
    struct Case {
        const char* name;
        std::optional<Status> status;
        bool hasPicture;
        bool delivered;
    };
    // A frame needs both a status of `complete` or `started` and a picture. The last case has a
    // good status but an empty pixel buffer, so it is dropped; one without a status is dropped
    // although it has a picture.
    const Case cases[] = {
        {"complete", Status::complete, true, true},
        {"started", Status::started, true, true},
        {"idle", Status::idle, true, false},
        {"blank", Status::blank, true, false},
        {"suspended", Status::suspended, true, false},
        {"stopped", Status::stopped, true, false},
        {"no status", std::nullopt, true, false},
        {"no picture", Status::complete, false, false},
    };
    make(CaptureSource::Kind::display);
    ASSERT_TRUE(start());
    auto record = streams.at(0);
    const auto pixels = platform::PixelBuffer::create(platform::PixelFormat::bgra, 4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = output->frames.size();
        // The callback has to run on the screen queue, where the output asserts that it is. `sync`
        // returns only after it has run, so the two sizes can be compared straight away.
        queues.screen->sync([&] {
            record->callbacks.frame(platform::SampleBuffer::video(c.hasPicture ? pixels : platform::PixelBuffer(),
                                                                  MediaTime(1, 30)),
                                    c.status);
        });
        EXPECT_EQ(output->frames.size() - before, c.delivered ? 1u : 0u);
    }
    queues.audio->sync([&] {
        // 480 samples at 48,000 Hz are 10 ms of silence, enough for one buffer.
        record->callbacks.audio(platform::SampleBuffer::audio(
            platform::AudioBuffer::silence(platform::AudioFormat::float32(48000, 2), 480), MediaTime(0, 1)));
    });
    EXPECT_EQ(output->audio.size(), 1u);

    // A released take receives nothing more.
    output.reset();
    // The test has given up its output, so there is no count left to check: the step passes if the
    // callback copes with the output being gone.
    queues.screen->sync([&] {
        record->callbacks.frame(platform::SampleBuffer::video(pixels, MediaTime(2, 30)), Status::complete);
    });
}

TEST_F(ScreenCaptureTest, DisplayChangesClipTheSourceRectangleOnly) {
    struct Case {
        const char* name;
        std::optional<Rect> sourceRect;
        platform::Size display;
        std::optional<Rect> reconfigured;   // none: no reconfiguration
    };
    // The region is cut to the new display. On 600×400, one at (100, 100) that reached 740 and 460
    // now ends at 600 and 400, leaving 500×300. One that starts at (1000, 600) has nothing left on
    // 800×500 and falls back to the whole display. Without a rectangle, or with one that still
    // fits, the stream is left alone.
    const Case cases[] = {
        {"whole display", std::nullopt, {1280, 720}, std::nullopt},
        {"region on a smaller display", Rect(100, 100, 640, 360), {600, 400}, Rect(100, 100, 500, 300)},
        {"region off a smaller display", Rect(1000, 600, 640, 360), {800, 500}, Rect(0, 0, 800, 500)},
        {"region still inside", Rect(100, 100, 640, 360), {1920, 1080}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streams.reset();
        make(CaptureSource::Kind::region, c.sourceRect);
        ASSERT_TRUE(start());
        auto record = streams.at(0);
        // Called straight from the test's thread. The reconfiguration follows on the control
        // queue, so `settle()` must come before the checks.
        record->callbacks.displayChanged(c.display);
        settle();
        if (c.reconfigured) {
            ASSERT_EQ(record->reconfigurations.size(), 1u);
            EXPECT_EQ(record->reconfigurations[0].sourceRect, c.reconfigured);
            EXPECT_EQ(record->reconfigurations[0].width, 640);   // the output size stays
        } else {
            EXPECT_TRUE(record->reconfigurations.empty());
        }
        QCoro::waitFor(capture->stop());
    }
}

}  // namespace
