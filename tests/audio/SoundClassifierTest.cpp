/*
 * Checks how chunks of 48 kHz audio become sound windows on the caller's timeline, from queueing
 * through analysis to the callback. A scripted analyzer stands in for the real one: it records the
 * positions it is given, can be held to build up a backlog, and reports prepared results through
 * the observer. Analysis runs apart from the test's thread, so mutexes guard the shared records
 * and tests drain the classifier before reading them. Label mapping and the two-window presence
 * rule are tested alone, and the last tests run the real speech analyzer.
 */
#include "audio/MonoResampler.h"
#include "audio/NoiseGroupPresence.h"
#include "audio/SoundClassifier.h"
#include "audio/SpeechAnalyzer.h"
#include "platform/core/Logger.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

using namespace norvale;

namespace {

// An analyzer that records where it was asked to analyse and reports the results a test
// scripts for it. `hold()` makes analysis wait until `release()`.
struct ScriptedAnalysis {
    // Guards the fields that both the test and the analysing thread touch while a call is in
    // progress.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int64_t, int64_t>> calls;   // (position, count)
    std::vector<SoundClassificationResult> resultsToReport;   // reported after the next call
    bool held = false;
    // True only while a call is inside `analyze`, so a test can tell that a chunk has left the
    // queue and is being worked on.
    bool waiting = false;
    std::shared_ptr<SoundResultsObserving> observer;
    SoundAnalysisRequest request;

    void hold() { std::lock_guard l(mutex); held = true; }
    // The lock is dropped before notifying, so the woken thread can take the mutex straight away.
    void release() { { std::lock_guard l(mutex); held = false; } changed.notify_all(); }
    void waitUntilAnalysing() { std::unique_lock l(mutex); changed.wait(l, [&] { return waiting; }); }
};

class ScriptedAnalyzer final : public SoundAnalyzing {
public:
    explicit ScriptedAnalyzer(ScriptedAnalysis& s) : m_s(s) {}
    void analyze(const float*, int64_t count, int64_t position) override {
        std::vector<SoundClassificationResult> results;
        {
            std::unique_lock l(m_s.mutex);
            // Recorded before the wait, so a call that is being held already appears in `calls`.
            m_s.calls.emplace_back(position, count);
            m_s.waiting = true;
            m_s.changed.notify_all();
            // Waiting gives up the mutex, which lets the test call `release()` meanwhile.
            m_s.changed.wait(l, [&] { return !m_s.held; });
            m_s.waiting = false;
            // Swapping empties the script, so the prepared results are reported by one call and
            // not repeated by the next.
            results.swap(m_s.resultsToReport);
        }
        // Results go out after the lock is released, so the observer's callback never runs with
        // this mutex held.
        for (const auto& r : results) m_s.observer->didProduceResult(r);
    }

private:
    // Held by reference, so the script has to outlive the classifier; tests declare it first,
    // which makes it the last to be destroyed.
    ScriptedAnalysis& m_s;
};

// Keeps the observer and request in the script, so a test can check the request or report a
// failure as if it came from the analyzer.
SoundAnalyzerFactory scripted(ScriptedAnalysis& s) {
    return [&s](const SoundAnalysisRequest& request, std::shared_ptr<SoundResultsObserving> observer)
               -> platform::Expected<std::unique_ptr<SoundAnalyzing>, QString> {
        s.observer = std::move(observer);
        s.request = request;
        return std::unique_ptr<SoundAnalyzing>(new ScriptedAnalyzer(s));
    };
}

struct Windows {
    std::mutex mutex;
    std::vector<SoundWindow> list;
    // The callback captures `this`, so the object must stay in place and outlive the classifier.
    // It locks because windows arrive on the analysing thread.
    SoundClassifier::OnWindow callback() {
        return [this](const SoundWindow& w) { std::lock_guard l(mutex); list.push_back(w); };
    }
};

std::vector<float> frames(double seconds) { return std::vector<float>(static_cast<size_t>(std::llround(seconds * 48'000)), 0.1f); }

}  // namespace

TEST(SoundClassifierTest, WindowTakesTheHighestConfidencePerGroupAndIgnoresUnknownLabels) {
    using G = std::map<NoiseGroup, double>;
    struct Case { const char* name; std::vector<SoundClassification> in; G groups; double speech; };
    // Labels match by exact spelling, so "Speech" is as unknown as "cowbell". A NaN confidence
    // creates no group entry at all, and speech stays 0.
    const Case cases[] = {
        {"dog_bark 0.4 and dog 0.7", {{"dog_bark", 0.4}, {"dog", 0.7}}, {{NoiseGroup::dog, 0.7}}, 0},
        {"labels of two groups", {{"engine", 0.6}, {"choir_singing", 0.3}, {"typewriter", 0.01}},
         {{NoiseGroup::traffic, 0.6}, {NoiseGroup::music, 0.3}, {NoiseGroup::typing, 0.01}}, 0},
        {"speech keeps its highest", {{"speech", 0.3}, {"speech", 0.8}, {"speech", 0.5}}, {}, 0.8},
        {"unknown labels and no speech", {{"cowbell", 0.9}, {"Speech", 0.9}, {"", 1}}, {}, 0},
        {"a confidence that is not a number", {{"dog", std::nan("")}, {"speech", std::nan("")}}, {}, 0},
        {"no classifications", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundWindow w = SoundWindow::fromClassifications(c.in, 12.5);
        EXPECT_EQ(w, (SoundWindow{12.5, c.groups, c.speech}));
    }
    EXPECT_EQ(noiseGroupByClassifierLabel().size(), 64u) << "every label maps to exactly one group";
}

TEST(SoundClassifierTest, PresenceNeedsTwoConfidentWindowsInARow) {
    using G = std::map<NoiseGroup, double>;
    // `present` gives the expected answer after each window, so both lists need the same length.
    struct Case { const char* name; std::vector<G> windows; std::vector<std::optional<NoiseGroup>> present; };
    // In the first case the empty window resets the streak, so dog has to be heard twice afresh;
    // 0.5 still counts and 0.49 ends it at once. In the fourth, wind at 0.99 loses to rain because
    // it has been heard only once.
    const Case cases[] = {
        {"dog once, then twice, then below 0.5",
         {{{NoiseGroup::dog, 0.6}}, {}, {{NoiseGroup::dog, 0.6}}, {{NoiseGroup::dog, 0.5}}, {{NoiseGroup::dog, 0.49}}},
         {std::nullopt, std::nullopt, std::nullopt, NoiseGroup::dog, std::nullopt}},
        {"traffic and music tie: the earlier group wins",
         {{{NoiseGroup::music, 0.7}, {NoiseGroup::traffic, 0.7}}, {{NoiseGroup::music, 0.7}, {NoiseGroup::traffic, 0.7}}},
         {std::nullopt, NoiseGroup::traffic}},
        {"the most confident candidate in the latest window",
         {{{NoiseGroup::fan, 0.9}, {NoiseGroup::baby, 0.6}}, {{NoiseGroup::fan, 0.6}, {NoiseGroup::baby, 0.95}}},
         {std::nullopt, NoiseGroup::baby}},
        {"a new group needs its own streak",
         {{{NoiseGroup::rain, 0.8}}, {{NoiseGroup::rain, 0.8}}, {{NoiseGroup::wind, 0.99}, {NoiseGroup::rain, 0.8}}},
         {std::nullopt, NoiseGroup::rain, NoiseGroup::rain}},
        {"windows without known labels", {{}, {}}, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseGroupPresence presence;
        for (size_t i = 0; i < c.windows.size(); ++i) {
            presence.update(SoundWindow{static_cast<double>(i), c.windows[i], 0});
            EXPECT_EQ(presence.present, c.present[i]) << "window " << i;
        }
        // One streak is kept for each group, including those not heard so far.
        EXPECT_EQ(presence.streaks.size(), 11u);
    }
}

TEST(SoundClassifierTest, PositionsJumpOverGapsAndWindowsStayOnTheTimeline) {
    ScriptedAnalysis s;
    Windows windows;
    SoundClassifier classifier(windows.callback(), scripted(s));
    classifier.enqueue(frames(0.1), 100.0);
    // The late chunk still goes to position 4,800, directly after the first, but its own time
    // becomes the new reference: the next chunk is expected at 100.105 + 0.1 s.
    classifier.enqueue(frames(0.1), 100.105);   // 5 ms late: within tolerance, no jump
    classifier.enqueue(frames(0.1), 100.7);     // 0.495 s after the expected 100.205
    // Draining first makes sure that the first three chunks are finished, so the result scripted
    // next is reported by the fourth.
    classifier.drain();
    // The two numbers are the start and end of the result in seconds of analyzer time, so the
    // window ends at frame 1.5 × 48,000 = 72,000.
    s.resultsToReport = {{0.5, 1.5, {{"speech", 0.9}, {"dog", 0.6}}}};
    classifier.enqueue(frames(0.1), 99.0);      // overlapping: the position does not move back
    classifier.drain();

    EXPECT_EQ(s.request, (SoundAnalysisRequest{1.0, 0.5}));
    // The gap of 0.495 s is 23,760 frames and is added to the 9,600 already analysed. The
    // overlapping chunk simply follows on at 38,160.
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {0, 4'800}, {4'800, 4'800}, {9'600 + 23'760, 4'800}, {9'600 + 23'760 + 4'800, 4'800}};
    EXPECT_EQ(s.calls, expected);
    ASSERT_EQ(windows.list.size(), 1u);
    // Anchored at (38,160, 99.0): the window's end at analyzer frame 72,000 is 33,840 frames on.
    EXPECT_NEAR(windows.list[0].endTime, 99.0 + 33'840 / 48'000.0, 1e-9);
    EXPECT_EQ(windows.list[0].speechConfidence, 0.9);
    EXPECT_EQ(windows.list[0].groupConfidences, (std::map<NoiseGroup, double>{{NoiseGroup::dog, 0.6}}));
}

TEST(SoundClassifierTest, ExactHalfSecondGapAdvances24000Frames) {
    ScriptedAnalysis s;
    Windows windows;
    SoundClassifier classifier(windows.callback(), scripted(s));
    classifier.enqueue(frames(0.5), 10.0);
    s.resultsToReport = {{0.0, 1.0, {}}};
    // Audio was expected at 10.5 s, so the half second missing moves the position from 24,000 to
    // 48,000.
    classifier.enqueue(frames(0.5), 11.0);
    classifier.drain();
    EXPECT_EQ(s.calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 24'000}, {48'000, 24'000}}));
    ASSERT_EQ(windows.list.size(), 1u);
    EXPECT_NEAR(windows.list[0].endTime, 11.0, 1e-9) << "frame 48,000 is the second chunk's start";
}

TEST(SoundClassifierTest, DropsChunksBeyondOneSecondOfBacklog) {
    ScriptedAnalysis s;
    Windows windows;
    SoundClassifier classifier(windows.callback(), scripted(s));
    // 57,600 frames exceed the limit of 48,000 even with an empty queue. The chunk leaves no trace
    // in the positions: the first one accepted still starts at 0.
    classifier.enqueue(frames(1.2), 0.0);
    EXPECT_EQ(classifier.pendingFrames(), 0) << "1.2 s at once is dropped";

    s.hold();
    classifier.enqueue(frames(0.5), 1.0);
    // Makes sure that the first chunk is under analysis, which shows below that such a chunk still
    // counts as pending.
    s.waitUntilAnalysing();
    classifier.enqueue(frames(0.5), 1.5);
    EXPECT_EQ(classifier.pendingFrames(), 48'000) << "exactly one second may wait";
    // The limit is already reached, so these 4,800 frames are refused and the count doesn't move.
    classifier.enqueue(frames(0.1), 2.0);
    EXPECT_EQ(classifier.pendingFrames(), 48'000);
    s.release();
    classifier.drain();
    EXPECT_EQ(classifier.pendingFrames(), 0);
    // The last accepted audio ended at 2.0 s, so this chunk is placed at 48,000 + 4,800 = 52,800.
    classifier.enqueue(frames(0.1), 2.1);   // after the dropped chunk: a gap of 0.1 s
    classifier.drain();
    EXPECT_EQ(s.calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 24'000}, {24'000, 24'000}, {52'800, 4'800}}));
}

TEST(SoundClassifierTest, FailuresAreLoggedAndAnalysisGoesOn) {
    // Created before the classifiers so that it also catches messages logged while they start up.
    platform::LogCapture log;
    {
        int made = 0;
        SoundClassifier classifier(nullptr, [&](const SoundAnalysisRequest&, std::shared_ptr<SoundResultsObserving>)
                                                -> platform::Expected<std::unique_ptr<SoundAnalyzing>, QString> {
            ++made;
            return platform::unexpected(QStringLiteral("no model"));
        });
        // With no analyzer to take it, the chunk still has to leave the queue; otherwise the drain
        // would never finish.
        classifier.enqueue(frames(0.1), 0.0);
        classifier.drain();
        // The factory isn't asked again after it has failed.
        EXPECT_EQ(made, 1);
        EXPECT_EQ(classifier.pendingFrames(), 0);
    }
    EXPECT_TRUE(log.contains("Sound classification is unavailable: no model"));

    ScriptedAnalysis s;
    SoundClassifier classifier(nullptr, scripted(s));
    // Nothing is queued, but draining waits until the factory has run, and only then is
    // `s.observer` set.
    classifier.drain();
    s.observer->didFail(QStringLiteral("overloaded"));
    classifier.enqueue(frames(0.1), 0.0);
    classifier.drain();
    EXPECT_TRUE(log.contains("Sound classification failed: overloaded"));
    // The reported failure didn't stop the classifier: the chunk sent after it was analysed.
    EXPECT_EQ(s.calls.size(), 1u);
}

namespace {

// 16-bit mono PCM from a RIFF/WAVE file, as floats, and its rate; empty when unreadable.
std::vector<float> readWav(const QString& path, double* rate) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copying the bytes avoids unaligned reads. WAVE fields are little-endian, so this relies on a
    // host with the same byte order.
    auto u32 = [&](size_t o) { uint32_t v = 0; std::memcpy(&v, bytes.data() + o, 4); return v; };
    auto u16 = [&](size_t o) { uint16_t v = 0; std::memcpy(&v, bytes.data() + o, 2); return v; };
    std::vector<float> samples;
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF") return samples;
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". The condition guarantees that
    // the 8-byte chunk header is there to read.
    for (size_t o = 12; o + 8 <= bytes.size();) {
        const std::string id(bytes.data() + o, 4);
        const size_t size = u32(o + 4);
        if (id == "fmt ") {
            // These are the format code (1 for PCM), the channel count and the bits per sample;
            // anything but 16-bit mono PCM gives an empty result.
            if (u16(o + 8) != 1 || u16(o + 10) != 1 || u16(o + 22) != 16) return {};
            *rate = u32(o + 12);
        } else if (id == "data") {
            // The declared size is limited to the bytes that remain, so a cut-off file or an
            // oversized length can't lead past the end.
            const size_t n = std::min(size, bytes.size() - o - 8) / 2;
            // Dividing by 32,768 maps -32,768 to -1.0 and 32,767 to just below 1.
            for (size_t i = 0; i < n; ++i) samples.push_back(static_cast<int16_t>(u16(o + 8 + 2 * i)) / 32768.0f);
            break;
        }
        // RIFF chunks are padded to an even length, so one of 5 bytes moves on by 8 + 5 + 1 = 14.
        o += 8 + size + (size & 1);
    }
    return samples;
}

// Runs the real classifier over 48 kHz audio in 20 ms chunks and returns the mean speech
// confidence of its windows.
double meanSpeech(const std::vector<float>& audio, size_t* windowCount) {
    Windows windows;
    // No factory is given here, so the classifier uses its default analyzer.
    SoundClassifier classifier(windows.callback());
    for (size_t o = 0; o < audio.size(); o += 960) {
        const size_t n = std::min<size_t>(960, audio.size() - o);
        classifier.enqueue(std::vector<float>(audio.begin() + o, audio.begin() + o + n), 50.0 + o / 48'000.0);
        // Draining at half a second keeps the queue well under the one-second limit at which
        // chunks are refused.
        if (classifier.pendingFrames() > 24'000) classifier.drain();   // never let the backlog drop audio here
    }
    classifier.drain();
    std::lock_guard l(windows.mutex);
    *windowCount = windows.list.size();
    double sum = 0;
    for (const auto& w : windows.list) {
        EXPECT_TRUE(w.groupConfidences.empty()) << "this platform names no noise kinds";
        sum += w.speechConfidence;
    }
    // No windows gives 0 rather than a division by zero.
    return windows.list.empty() ? 0 : sum / static_cast<double>(windows.list.size());
}

}  // namespace

TEST(SoundClassifierTest, RealAnalyzerHearsSpeechAndNotWhiteNoise) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = dir.filePath("speech.wav");
    // Needs `espeak-ng` on the search path. `execute` returns a negative value if the program
    // can't start or crashes, so the test then fails here.
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", wav, "-s", "150",
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, "
        "and the shells she sells are surely sea shells."}), 0);
    double rate = 0;
    const std::vector<float> speechIn = readWav(wav, &rate);
    ASSERT_FALSE(speechIn.empty());
    auto resampler = MonoResampler::create(rate);
    ASSERT_TRUE(resampler);
    // The recording goes through in one call without a flush; the little the filter may hold back
    // doesn't matter to the averages. The time is arbitrary, as meanSpeech sets its own.
    auto speech = (*resampler)->process(speechIn.data(), static_cast<int64_t>(speechIn.size()), platform::MediaTime(0, 1));
    ASSERT_TRUE(speech);

    // White noise at the speech's RMS level.
    double energy = 0;
    for (float v : speech->samples) energy += static_cast<double>(v) * v;
    const double rms = std::sqrt(energy / static_cast<double>(speech->samples.size()));
    std::mt19937 random(42);
    // For a distribution with mean zero the standard deviation is the RMS, so the noise is as loud
    // as the speech and loudness can't explain a difference in confidence.
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(rms));
    std::vector<float> noise(speech->samples.size());
    for (float& v : noise) v = gauss(random);

    size_t speechWindows = 0, noiseWindows = 0;
    const double speechConfidence = meanSpeech(speech->samples, &speechWindows);
    const double noiseConfidence = meanSpeech(noise, &noiseWindows);
    std::cout << "speech " << speechConfidence << " over " << speechWindows << " windows, white noise "
              << noiseConfidence << " over " << noiseWindows << "\n";
    // One-second windows that start every half second need 4.5 s of audio to make eight.
    EXPECT_GE(speechWindows, 8u);
    EXPECT_GE(speechConfidence, 0.5);
    EXPECT_LE(noiseConfidence, 0.2);
    EXPECT_GE(speechConfidence - noiseConfidence, 0.4);
}

TEST(SoundClassifierTest, SpeechAnalyzerReportsOverlappingWindowsAndSkipsThoseInGaps) {
    struct Recorder final : SoundResultsObserving {
        std::vector<std::pair<double, double>> ranges;
        void didProduceResult(const SoundClassificationResult& r) override {
            ranges.emplace_back(r.timeRangeStart, r.timeRangeEnd);
            EXPECT_EQ(r.classifications.size(), 1u);
            EXPECT_EQ(r.classifications[0].identifier, "speech");
            EXPECT_EQ(r.classifications[0].confidence, 0) << "silence";
        }
        void didFail(const QString& error) override { ADD_FAILURE() << error.toStdString(); }
    };
    auto recorder = std::make_shared<Recorder>();
    auto analyzer = SpeechAnalyzer::make(SoundAnalysisRequest{1.0, 0.5}, recorder);
    ASSERT_TRUE(analyzer);
    const std::vector<float> silence(1'000, 0.0f);
    int64_t position = 0;
    // The 96 chunks end at exactly 2 s, which completes the windows ending at 1.0, 1.5 and 2.0 s.
    for (; position < 96'000; position += 1'000) (*analyzer)->analyze(silence.data(), 1'000, position);
    EXPECT_EQ(recorder->ranges, (std::vector<std::pair<double, double>>{{0, 1}, {0.5, 1.5}, {1, 2}}));
    // A jump of 2.01 s: the windows ending at 2.5 ... 4.0 fell in the gap.
    recorder->ranges.clear();
    // The jump goes from frame 96,000 to 192,480, just past 4.0 s. Windows stay on the half-second
    // grid, so the next end is 4.5 s (frame 216,000), and that window is reported although it
    // began inside the gap. The audio stops at 4.635 s, before the one ending at 5.0.
    for (position = 192'480; position < 192'480 + 30'000; position += 1'000) {
        (*analyzer)->analyze(silence.data(), 1'000, position);
    }
    EXPECT_EQ(recorder->ranges, (std::vector<std::pair<double, double>>{{3.5, 4.5}}));

    // Refused are a window without length, an overlap of 1.0, which would never move forward, and
    // a missing observer.
    EXPECT_FALSE(SpeechAnalyzer::make(SoundAnalysisRequest{0, 0.5}, recorder));
    EXPECT_FALSE(SpeechAnalyzer::make(SoundAnalysisRequest{1, 1.0}, recorder));
    EXPECT_FALSE(SpeechAnalyzer::make(SoundAnalysisRequest{1, 0.5}, nullptr));
}
