// One take driven on a manual host clock the way the recording session drives its three logs:
// moves before and after the start, a pause with changes during it, the resume, Space and noise
// changes. The logs are read back and the bubble is rebuilt from them.

#include "recording/BubbleTrackLogger.h"
#include "recording/EventLogger.h"
#include "recording/SharedRecordingClock.h"
#include "session/BubbleEdits.h"
#include "session/BubbleTrack.h"
#include "session/JSONLinesReader.h"
#include "session/NoiseEvent.h"
#include "session/SpaceEvent.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using platform::MediaTime;
using platform::Point;

namespace {


BubbleSnapshot snap(double x, double y, double size, bool visible = true) {
    return BubbleSnapshot{{x, y}, size, visible, BubbleFraming{}};
}

// The recording clock is built from the manual host clock and is handed to all three loggers, so
// one call to at() moves the time for the whole take. Members are destroyed in reverse order, so
// the loggers go before the clocks, and the temporary folder is removed last.
class ScriptedTake : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the body can use the three loggers
    // without checking them.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const std::filesystem::path folder = m_dir.path().toStdString();
        bubbleURL = folder / "bubble.jsonl";
        spacesURL = folder / "spaces.jsonl";
        noiseURL = folder / "noise.jsonl";
        bubble = std::make_unique<BubbleTrackLogger>(bubbleURL, BubbleStyle{}, clock);
        spaces = std::make_unique<EventLogger<bool, SpaceEvent>>(spacesURL, clock,
                                                                   [](const bool& on, double t) { return SpaceEvent{t, on}; });
        noise = std::make_unique<EventLogger<NoiseIndicator, NoiseEvent>>(
            noiseURL, clock, [](const NoiseIndicator& state, double t) { return NoiseEvent{t, state}; });
        ASSERT_TRUE(bubble->open());
        ASSERT_TRUE(spaces->open());
        ASSERT_TRUE(noise->open());
    }

    // Takes host seconds, not recording time. The take starts at 1000 and is paused from 1005 to
    // 1010, so host 1003 is 3 s into the recording and host 1012 is 7 s.
    void at(double seconds) { hostClock.setNs(platform::secondsToNs(seconds)); }
    MediaTime now() const { return clock.now(); }

    // The clock starts before the loggers. The manual clock stands still between the calls, so all
    // four get the same start time.
    void start() {
        clock.start(now());
        startedStyle = bubble->start(now());
        spaces->start(now());
        noise->start(now());
    }
    // The clock must resume first, so that clock.current() already has the pause closed when the
    // loggers write what they held. With the pause of 1005 to 1010, the held changes land at 5 s.
    void resume() {
        ASSERT_TRUE(clock.resume());
        bubble->flushHeldChanges(clock.current());
        spaces->flushHeldChanges(clock.current());
        noise->flushHeldChanges(clock.current());
    }
    // Taking the writers ends logging, and the synchronous close completes the files before the
    // test reads them back.
    void stop() {
        for (auto writer : {bubble->takeWriter(), spaces->takeWriter(), noise->takeWriter()}) {
            ASSERT_TRUE(writer);
            writer->closeSynchronously();
        }
    }

    QTemporaryDir m_dir;
    std::filesystem::path bubbleURL, spacesURL, noiseURL;
    platform::ManualClock hostClock{0};
    SharedRecordingClock clock{hostClock};
    std::unique_ptr<BubbleTrackLogger> bubble;
    std::unique_ptr<EventLogger<bool, SpaceEvent>> spaces;
    std::unique_ptr<EventLogger<NoiseIndicator, NoiseEvent>> noise;
    BubbleStyle startedStyle;
};

}  // namespace

TEST_F(ScriptedTake, WritesThreeLogsThatRebuildTheBubble) {
    at(998);
    // No keyframe comes of this. The last snapshot before the start is returned by bubble->start()
    // as the style, and the log opens with it.
    bubble->record(snap(0.1, 0.8, 0.24), now());   // during the countdown: the starting style
    at(999);
    // Logged before the start, so it is kept as the starting state and written at 0 s, not at a
    // negative time. The noise state below is treated the same way.
    spaces->log(true, now());
    at(999.5);
    noise->log(NoiseIndicator::clean(), now());
    at(1000);
    start();
    for (auto [t, x] : {std::pair{1002.0, 0.2}, {1002.033, 0.3}, {1002.066, 0.4}}) {   // one drag
        at(t);
        bubble->record(snap(x, 0.8, 0.24), now());
    }
    at(1003);
    spaces->log(false, now());
    at(1004);
    // Only the visibility changes here. It still gets a keyframe, at 4 s, because the fade out is
    // rebuilt from it.
    bubble->record(snap(0.4, 0.8, 0.24, false), now());
    at(1005);
    ASSERT_TRUE(clock.pause());
    at(1006);
    // Replaced by the snapshot at 1007 before the resume, so the position (0.5, 0.5) never reaches
    // the file. Only the last state held in a pause is written.
    bubble->record(snap(0.5, 0.5, 0.24, false), now());
    at(1006.5);
    noise->log(NoiseIndicator::removing(), now());
    at(1007);
    bubble->record(snap(0.6, 0.4, 0.3), now());
    at(1007.5);
    spaces->log(true, now());
    at(1010);
    resume();
    at(1012);
    // 1012 less the start at 1000 and the 5 s pause gives 7 s.
    bubble->record(snap(0.7, 0.3, 0.3), now());
    at(1013);
    noise->log(NoiseIndicator::clean(), now());
    at(1014);
    stop();
    // The writers are gone by now, so these two calls must leave no trace in the logs compared
    // below.
    bubble->record(snap(0.9, 0.9, 0.3), now());   // after the stop: nothing
    spaces->log(false, now());

    EXPECT_EQ(startedStyle.center, (Point{0.1, 0.8}));

    auto spaceEvents = readJSONLines<SpaceEvent>(spacesURL);
    ASSERT_TRUE(spaceEvents);
    // Host times 999, 1003 and 1007.5 become 0, 3 and 5: moved up to the start, taken as they are,
    // and moved to the resume.
    EXPECT_EQ(*spaceEvents, (std::vector<SpaceEvent>{{0, true}, {3, false}, {5, true}}));
    auto noiseEvents = readJSONLines<NoiseEvent>(noiseURL);
    ASSERT_TRUE(noiseEvents);
    EXPECT_EQ(*noiseEvents, (std::vector<NoiseEvent>{{0, NoiseIndicator::clean()},
                                                     {5, NoiseIndicator::removing()},
                                                     {8, NoiseIndicator::clean()}}));

    auto records = readJSONLines<BubbleTrackRecord>(bubbleURL);
    ASSERT_TRUE(records);
    BubbleStyle style;
    style.center = {0.1, 0.8};
    auto key = [](double t, double x, double y, double size, bool visible) {
        return BubbleTrackRecord::keyframe(BubbleKeyframe{t, {x, y}, size, visible, BubbleFraming{}});
    };
    // The style comes first, then the keyframes by time. The two snapshots from the pause leave
    // one record at 5 s, with the later one's values.
    EXPECT_EQ(*records, (std::vector<BubbleTrackRecord>{
                            BubbleTrackRecord::style(style), key(2, 0.2, 0.8, 0.24, true), key(2.033, 0.3, 0.8, 0.24, true),
                            key(2.066, 0.4, 0.8, 0.24, true), key(4, 0.4, 0.8, 0.24, false),
                            key(5, 0.6, 0.4, 0.3, true), key(7, 0.7, 0.3, 0.3, true)}));

    const BubbleTrack track = BubbleTrack::fromRecords(*records);
    struct Row { const char* name; double t; double x, y, size, opacity; };
    // At 2.0165 s, halfway between the keyframes at 2 and 2.033, x is halfway from 0.2 to 0.3.
    // Over the longer gap from 4 s to 5 s the position is held instead. A fade is half done 0.075
    // s after its keyframe, and the new place at 5 s applies at once while the opacity still
    // rises.
    const Row rows[] = {
        {"before the first keyframe: the style", 1, 0.1, 0.8, 0.24, 1},
        {"inside the drag: interpolated", 2.0165, 0.25, 0.8, 0.24, 1},
        {"after the drag: held", 3, 0.4, 0.8, 0.24, 1},
        {"fading out", 4.075, 0.4, 0.8, 0.24, 0.5},
        {"hidden", 4.5, 0.4, 0.8, 0.24, 0},
        {"the change held in the pause, fading in", 5.075, 0.6, 0.4, 0.3, 0.5},
        {"after the resume", 6, 0.6, 0.4, 0.3, 1},
        {"last move", 8, 0.7, 0.3, 0.3, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const BubbleState s = track.state(r.t);
        EXPECT_NEAR(s.center.x, r.x, 1e-9);
        EXPECT_NEAR(s.center.y, r.y, 1e-9);
        EXPECT_NEAR(s.size, r.size, 1e-9);
        EXPECT_NEAR(s.opacity, r.opacity, 1e-9);
    }

    // Each burst of recorded changes becomes one eased move: a hold where it starts, a target
    // where it ends. The hidden keyframe at 4 s moved nothing and is ignored.
    const BubbleEdits edits = BubbleEdits::fromRecordedTrack(track, {1920, 1080});
    struct Key { double t; double x, y, size; };
    // One opening keyframe, then a hold and a target for each of three moves. The drag's three
    // samples leave only their end at 2.066 s, and its hold at about 1.428 s lies before the first
    // sample at 2 s, so the eased move begins earlier than the recorded one.
    const Key expected[] = {
        {0, 0.1, 0.8, 0.24},
        {1.4283888012629478, 0.1, 0.8, 0.24},
        {2.066, 0.4, 0.8, 0.24},
        {4.404574382810301, 0.4, 0.8, 0.24},
        {5, 0.6, 0.4, 0.3},
        {6.550323276460416, 0.6, 0.4, 0.3},
        {7, 0.7, 0.3, 0.3},
    };
    // Has to be fatal, because the loop below indexes the keyframes by the expected count.
    ASSERT_EQ(edits.keyframes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("keyframe " + std::to_string(i));
        EXPECT_NEAR(edits.keyframes[i].t, expected[i].t, 1e-9);
        EXPECT_EQ(edits.keyframes[i].placement, (BubblePlacement{{expected[i].x, expected[i].y}, expected[i].size, {}}));
    }
    // With the edits, the track takes its placement from them and keeps its recorded fades.
    const BubbleTrack edited = track.withEdits(edits);
    // The edits hold no visibility, so the opacity of 0 at 4.5 s can only come from the recorded
    // keyframe at 4 s.
    EXPECT_EQ(edited.state(4.5).opacity, 0);
    EXPECT_EQ(edited.state(3).center, (Point{0.4, 0.8}));
    EXPECT_EQ(edited.state(1).center, (Point{0.1, 0.8})) << "the hold before the first move";
}
