/*
 * Feeds scripted samples and interruptions to gap detectors and compares the gaps they collect. A
 * detector expects each sample to start where the last one ended, and 0 before the first. It
 * records a gap when a sample or the stop comes too late, or when an interruption closes. The
 * sources differ in how much lateness they allow, and system audio has no such limit.
 */
#include "recording/GapDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace norvale;
using Gap = SessionManifest::Gap;

namespace {

// The first number is the start of a sample, and for the other kinds the moment at which they
// happen.
struct Event {
    enum Kind { sample, begin, end, finish } kind;
    double a = 0;
    double b = 0;          // sample end
    const char* why = "";  // begin only
};

}  // namespace

TEST(GapDetectorTest, RecordsLateSamplesAndInterruptions) {
    using E = Event;
    struct Case {
        const char* name;
        std::function<GapDetector()> make;
        std::vector<Event> events;
        std::vector<Gap> gaps;
    };
    // For the microphone 0.25 s is still on time, so the step from 0.2 to 0.5 is a gap and the one
    // from 0.6 to 0.8 is not. In the last case the end at 3 moves the expected start there, so the
    // sample at 3.1 is only 0.1 s late. Counted from 1 it would be 2.1 s late and add a second
    // gap.
    const Case cases[] = {
        {"late microphone sample", GapDetector::microphone,
         {{E::sample, 0, 0.1}, {E::sample, 0.1, 0.2}, {E::sample, 0.5, 0.6}, {E::sample, 0.8, 0.9}},
         {{"microphone", 0.2, 0.5, "microphone interrupted"}}},
        {"first sample late after the anchor", GapDetector::microphone, {{E::sample, 0.3, 0.4}},
         {{"microphone", 0, 0.3, "microphone interrupted"}}},
        {"first sample exactly at the threshold", GapDetector::microphone, {{E::sample, 0.25, 0.3}}, {}},
        {"stops delivering before the stop", GapDetector::microphone, {{E::sample, 0, 9.6}, {E::finish, 10}},
         {{"microphone", 9.6, 10, "microphone interrupted"}}},
        {"close enough to the stop", GapDetector::microphone, {{E::sample, 0, 9.8}, {E::finish, 10}}, {}},
        {"interruption: first reason and start win; next sample closes it", GapDetector::screen,
         {{E::sample, 0, 4}, {E::begin, 4.0, 0, "screen capture restarted"}, {E::begin, 4.5, 0, "other"},
          {E::sample, 5.2, 5.3}},
         {{"screen", 4.0, 5.2, "screen capture restarted"}}},
        {"interruption before the anchor starts at 0", GapDetector::camera,
         {{E::begin, -0.3, 0, "the file couldn’t be written"}, {E::end, 0.2}},
         {{"camera", 0, 0.2, "the file couldn’t be written"}}},
        {"interruption open at the stop", GapDetector::systemAudio,
         {{E::sample, 0, 1}, {E::begin, 2, 0, "screen capture restarted"}, {E::finish, 3}},
         {{"systemAudio", 2, 3, "screen capture restarted"}}},
        {"interruption not before the stop", GapDetector::systemAudio,
         {{E::begin, 3, 0, "screen capture restarted"}, {E::finish, 3}}, {}},
        {"system audio never late", GapDetector::systemAudio, {{E::sample, 100, 101}, {E::finish, 500}}, {}},
        {"camera lateness", GapDetector::camera, {{E::sample, 0, 0.1}, {E::sample, 0.7, 0.8}},
         {{"camera", 0.1, 0.7, "camera interrupted"}}},
        {"ended interruption moves the expected start", GapDetector::microphone,
         {{E::sample, 0, 1}, {E::begin, 1, 0, "the file couldn’t be written"}, {E::end, 3}, {E::sample, 3.1, 3.2}},
         {{"microphone", 1, 3, "the file couldn’t be written"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GapDetector detector = c.make();
        for (const Event& e : c.events) {
            switch (e.kind) {
            case Event::sample: {
                // Read before the call, because observe closes an open interruption and returns
                // whether there was one.
                const bool hadInterruption = detector.interruption.has_value();
                EXPECT_EQ(detector.observe(e.a, e.b), hadInterruption);
                break;
            }
            case Event::begin: detector.beginInterruption(e.a, e.why); break;
            case Event::end: detector.endInterruption(e.a); break;
            case Event::finish: detector.finish(e.a); break;
            }
        }
        EXPECT_EQ(detector.gaps, c.gaps);
    }
    GapDetector nan = GapDetector::camera();
    nan.beginInterruption(std::nan(""), "x");
    ASSERT_TRUE(nan.interruption);
    // A start that is not a number becomes 0, like one before the anchor, so the gap still has a
    // usable beginning.
    EXPECT_EQ(nan.interruption->start, 0);
}
