// The manifest stores the recording clock's pauses in host-clock ticks.
#include "recording/RecordingClock.h"
#include "session/SessionManifest.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::MediaTime;

namespace {
// With a timescale of one billion a tick is a nanosecond, so the numbers in the steps are host
// nanoseconds.
MediaTime ns(int64_t value) { return MediaTime(value, 1'000'000'000); }
}  // namespace

TEST(SessionManifestPausesTest, FollowsTheClockThroughATake) {
    SessionManifest manifest;
    RecordingClock clock(ns(10'000'000'000));
    struct Step {
        const char* name;
        bool pause;        // begin a pause, else end the open one
        int64_t atNs;
        std::optional<std::vector<SessionManifest::Pause>> expected;
    };
    // Pauses are stored as absolute host times: the clock is anchored at 10 s, yet the first pause
    // is kept as 12 s, not as 2 s. An end of nullopt marks a pause still open.
    const Step steps[] = {
        {"first pause opens", true, 12'000'000'000,
         std::vector<SessionManifest::Pause>{{12'000'000'000, std::nullopt}}},
        {"resume closes it", false, 15'500'000'000,
         std::vector<SessionManifest::Pause>{{12'000'000'000, 15'500'000'000}}},
        {"stopped while paused keeps an open pause", true, 20'000'000'000,
         std::vector<SessionManifest::Pause>{{12'000'000'000, 15'500'000'000}, {20'000'000'000, std::nullopt}}},
    };
    manifest.setPauses(clock.pauses);
    // Without pauses the field is unset, not an empty list.
    EXPECT_EQ(manifest.pauses, std::nullopt);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.pause ? clock.beginPause(ns(s.atNs)) : clock.endPause(ns(s.atNs)));
        // Passes the clock's whole list each time. It replaces the stored one, so the first pause
        // isn't repeated in the later steps.
        manifest.setPauses(clock.pauses);
        EXPECT_EQ(manifest.pauses, s.expected);
    }
    auto decoded = SessionManifest::fromJson(manifest.toJson());
    ASSERT_TRUE(decoded);
    // The open second pause must survive the trip through JSON without gaining an end.
    EXPECT_EQ(decoded->pauses, steps[2].expected);
    // A fresh clock without pauses removes the key again.
    manifest.setPauses(RecordingClock(ns(1)).pauses);
    EXPECT_FALSE(manifest.toJson().contains("pauses"));
}
