// Sample feeds into a real writer input (a small H.264 movie) from scripted readers: repeated
// pictures held back to two a second, stops before the start and racing the end ending the
// feed exactly once, a failed reader ending it with false, a feed gone while its input still
// encodes; and the progress reporter's table.

#include "export/ExportOptions.h"
#include "export/ProgressReporter.h"
#include "export/SampleFeed.h"
#include "platform/media/AssetWriter.h"
#include "platform/support/MovieProbe.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace norvale {
namespace {

using platform::MediaTime;

// Hands out `count` samples made by `make`, then ends completed (or failed).
class ScriptedReading final : public SampleReading {
public:
    ScriptedReading(int count, std::function<platform::SampleBuffer(int)> make, bool fails = false)
        : m_count(count), m_make(std::move(make)), m_fails(fails) {}
    bool startReading() override {
        m_status = Status::reading;
        return true;
    }
    std::optional<platform::SampleBuffer> copyNextSampleBuffer() override {
        ++copies;
        if (m_status.load() != Status::reading) return std::nullopt;
        if (m_next >= m_count) {
            m_status = m_fails ? Status::failed : Status::completed;
            return std::nullopt;
        }
        return m_make(m_next++);
    }
    void cancelReading() override {
        Status reading = Status::reading;
        m_status.compare_exchange_strong(reading, Status::cancelled);
    }
    Status status() const override { return m_status.load(); }
    std::optional<QString> errorText() const override { return std::nullopt; }
    std::atomic<int> copies{0};

private:
    const int m_count;
    const std::function<platform::SampleBuffer(int)> m_make;
    const bool m_fails;
    int m_next = 0;
    std::atomic<Status> m_status{Status::unknown};
};

// The first result of a feed, and how many results came.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> results;
    std::function<void(bool)> callback() {
        return [this](bool r) {
            std::lock_guard lock(mutex);
            results.push_back(r);
            changed.notify_all();
        };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !results.empty(); });
        return results.front();
    }
};

class SampleFeedTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void open(int queueCapacity = 0) {
        ASSERT_TRUE(dir.isValid());
        auto w = platform::AssetWriter::create(dir.filePath("feed.mp4").toStdString(), platform::FileType::mpeg4);
        ASSERT_TRUE(w);
        writer = std::move(*w);
        input = std::make_shared<platform::AssetWriterInput>(
            platform::MediaType::video, ExportOptions::videoSettings(60, ExportQuality::standard, ExportCodec::h264, {64, 64}));
        input->setExpectsMediaDataInRealTime(false);
        if (queueCapacity) input->setQueueCapacity(queueCapacity);
        writer->add(input);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
    }
    QTemporaryDir dir;
    std::unique_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> input;
};

TEST_F(SampleFeedTest, ARepeatedPictureIsWrittenTwiceASecondAndEveryFrameReportsProgress) {
    const platform::PixelBuffer still = platform::PixelBuffer::create(platform::PixelFormat::nv12, 64, 64);
    auto reader = std::make_shared<ScriptedReading>(120, [&](int k) {
        return platform::SampleBuffer::video(still, MediaTime(k, 60), MediaTime(1, 60));
    });
    ASSERT_TRUE(reader->startReading());
    std::vector<MediaTime> progress;   // on the feed's queue only
    auto feed = std::make_shared<SampleFeed>(reader, input, "org.norvale.Norvale.test.feed", true,
                                             [&](const MediaTime& t) { progress.push_back(t); });
    Outcome outcome;
    feed->run(outcome.callback());
    EXPECT_TRUE(outcome.wait());
    feed->queue().drain();
    EXPECT_EQ(feed->counts(), (SampleFeed::Counts{4, 116}));   // at 0, 0.5, 1 and 1.5 s
    ASSERT_EQ(progress.size(), 120u);
    EXPECT_EQ(progress[30], MediaTime(1, 2));   // times stay exact: 30/60 s is 0.5
    EXPECT_EQ(reader->status(), SampleReading::Status::completed);
    writer->endSession(MediaTime(2, 1));
    std::promise<void> finished;
    writer->finishWriting([&] { finished.set_value(); });
    finished.get_future().get();
    EXPECT_EQ(writer->status(), platform::AssetWriterStatus::completed);
    // The last picture lasts until the session's end, though the frames after it were held.
    const auto movie = testing::probeMovie(dir.filePath("feed.mp4").toStdString());
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 1u);
    EXPECT_NEAR(movie->streams[0].durationSeconds, 2.0, 1.0 / 60);
}

TEST_F(SampleFeedTest, EndsExactlyOnceWhateverTheOrderOfStopAndEnd) {
    const auto frames = [](int k) {
        return platform::SampleBuffer::video(platform::PixelBuffer::create(platform::PixelFormat::nv12, 64, 64), MediaTime(k, 60));
    };
    struct Case {
        const char* name;
        bool stopBeforeRun;
        bool readerFails;
        bool expected;
        bool readerAsked;
    };
    const Case cases[] = {
        {"stopped before it starts", true, false, false, false},
        {"reader ends normally, stop arrives afterwards", false, false, true, true},
        {"reader fails", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto reader = std::make_shared<ScriptedReading>(3, frames, c.readerFails);
        ASSERT_TRUE(reader->startReading());
        auto feed = std::make_shared<SampleFeed>(reader, input, "org.norvale.Norvale.test.feed", false, nullptr);
        Outcome outcome;
        if (c.stopBeforeRun) feed->stop();
        feed->run(outcome.callback());
        EXPECT_EQ(outcome.wait(), c.expected);
        feed->stop();
        feed->stop();
        feed->queue().drain();
        feed->queue().drain();
        std::lock_guard lock(outcome.mutex);
        EXPECT_EQ(outcome.results.size(), 1u);
        EXPECT_EQ(reader->copies.load() > 0, c.readerAsked);
        if (c.stopBeforeRun) {
            EXPECT_EQ(reader->status(), SampleReading::Status::cancelled);
        }
    }
}

// The writer keeps the input and encodes what it holds after the feed is gone; each picture
// it takes frees room, which must not be announced on the feed's queue any more.
TEST_F(SampleFeedTest, AFeedMayGoWhileItsInputStillEncodes) {
    open(1);   // ready only when the encoder has taken everything
    const auto frames = [](int k) {
        return platform::SampleBuffer::video(platform::PixelBuffer::create(platform::PixelFormat::nv12, 64, 64), MediaTime(k, 60));
    };
    auto reader = std::make_shared<ScriptedReading>(3, frames, true);
    ASSERT_TRUE(reader->startReading());
    auto feed = std::make_shared<SampleFeed>(reader, input, "org.norvale.Norvale.test.feed", false, nullptr);
    Outcome outcome;
    feed->run(outcome.callback());
    EXPECT_FALSE(outcome.wait());
    // The feed asked for its last sample once the encoder had taken the one before; the
    // readiness the encoder posted for it reaches the queue right after. Let it run, so the
    // next room the input makes is announced afresh.
    feed->queue().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed->queue().drain();
    feed.reset();
    // A picture taken now stands for one the input still held when the feed went.
    ASSERT_TRUE(input->append(frames(3)));
    while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    input->markAsFinished();
    writer->endSession(MediaTime(1, 10));
    std::promise<void> finished;
    writer->finishWriting([&] { finished.set_value(); });
    finished.get_future().get();
    EXPECT_EQ(writer->status(), platform::AssetWriterStatus::completed);
}

TEST(ProgressReporterTest, PassesReportsThatMoveEnoughAndNeverGoBack) {
    struct Step {
        ExportProgress::Stage stage;
        double fraction;
        std::optional<double> passed;   // the overall fraction passed on, if any
    };
    struct Case {
        const char* name;
        double audioShare;
        std::vector<Step> steps;
    };
    using S = ExportProgress::Stage;
    const Case cases[] = {
        {"with a soundtrack",
         0.05,
         {{S::audio, 0, std::nullopt},          // same stage as the start, no rise
          {S::audio, 0.5, 0.025},
          {S::audio, 0.55, std::nullopt},       // 0.0025 more: too little
          {S::audio, 1, 0.05},
          {S::video, 0, 0.05},                   // a stage change at the same fraction
          {S::video, 0.5, 0.51},
          {S::video, 2, 0.97},                   // clamped
          {S::finishing, 0, 0.97},
          {S::video, 0.9, std::nullopt},         // back below a finishing report
          {S::finishing, 1, 1.0},
          {S::finishing, 1, 1.0}}},              // 1 passes even when repeated
        {"without a soundtrack",
         0,
         {{S::video, 0, 0.0},                    // a stage change, 0 ≥ 0
          {S::video, -1, std::nullopt},
          {S::video, 0.004, std::nullopt},
          {S::video, 0.1, 0.097},
          {S::finishing, 0.5, 0.985}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ExportProgress> reports;
        ProgressReporter reporter([&](ExportProgress p) { reports.push_back(p); }, c.audioShare);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.fraction);
            const size_t before = reports.size();
            reporter.update(step.stage, step.fraction);
            ASSERT_EQ(reports.size(), before + (step.passed ? 1 : 0));
            if (step.passed) {
                EXPECT_NEAR(reports.back().fraction, *step.passed, 1e-12);
                EXPECT_EQ(reports.back().stage, step.stage);
            }
        }
    }
}

}  // namespace
}  // namespace norvale
