/*
 * Tests a PreviewPlayer against a fake engine, a manually advanced scheduler and a build function
 * that returns empty compositions, so nothing is decoded or shown. In the usual path, edits and a
 * render size queue a build on the scheduler, the build runs off the test thread, and pumping the
 * Qt event loop brings its result back as a new engine item. A test then reports that item ready
 * or failed and finishes the seeks that follow, in that order. Source times go in and engine item
 * times come out, so many expected values differ by the length of the cuts before them.
 */
#include "editor/PreviewPlayer.h"

#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <deque>
#include <future>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::PlaybackEngine;
using platform::PlaybackItemStatus;
using platform::TimeRange;

// A timescale of 600 holds whole seconds and thirtieths of a second exactly, so the tests can
// compare times with ==.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange span(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

// An engine whose seeks finish when the test says so and whose items become ready (or fail)
// when the test reports it. Rates change at once and are announced at once.
class FakeEngine final : public PlaybackEngine {
public:
    // The observers are kept in public members so that a test can call them itself, also with
    // times and item ids the engine does not currently hold.
    void setTimeObserver(TimeObserver o) override { timeObserver = std::move(o); }
    void setRateObserver(RateObserver o) override { rateObserver = std::move(o); }
    void setStatusObserver(StatusObserver o) override { statusObserver = std::move(o); }
    void setFrameSink(FrameSink) override {}
    // Each non-null item gets an id not used before, which is how a late report about an old item
    // can be told apart. Null gives id 0 but still counts as a replacement, so emptying the engine
    // raises both counters. Time returns to zero, as it would for a freshly loaded item.
    ItemId replaceCurrentItem(std::shared_ptr<const platform::PlaybackItem> next) override {
        item = next;
        itemId = next ? ++lastItemId : 0;
        ++replacements;
        ++*replacementCount;
        time = MediaTime::zero();
        return itemId;
    }
    ItemId currentItem() const override { return itemId; }
    MediaTime currentTime() const override { return time; }
    float rate() const override { return currentRate; }
    // Setting the current rate again announces nothing, so the recorded rates hold real changes
    // only. The new rate is stored before the observer runs, because the observer may read it back
    // through rate().
    void setRate(float r) override {
        if (r == currentRate) return;
        currentRate = r;
        if (rateObserver) rateObserver();
    }
    // Records the request and leaves the time alone; the seek stays in flight until finishSeek()
    // takes its completion from the front of the queue.
    void seek(const MediaTime& t, std::function<void(bool)> completion) override {
        seekTargets.push_back(t);
        completions.push_back({t, std::move(completion)});
    }
    void step(int count) override { steps.push_back(count); }
    void redrawCurrentFrame() override { ++redraws; }
    // Forward play at any speed is offered and reverse is not, which is what the negative rates in
    // the capability test rely on.
    bool canPlayFastForward() const override { return true; }
    bool canPlayReverse() const override { return false; }
    bool canPlayFastReverse() const override { return false; }
    platform::PlaybackStatistics statistics() const override { return {}; }

    // Finishes the oldest seek: the frame at its target shows.
    void finishSeek() {
        ASSERT_FALSE(completions.empty());
        // The entry is moved out and popped before its completion runs, since the completion may
        // start the next waiting seek and push onto this same queue.
        auto [target, completion] = std::move(completions.front());
        completions.pop_front();
        // The time must be in place before the completion is called, so that code reacting to the
        // landed seek reads the new position.
        time = target;
        completion(true);
    }
    // Reports for the current item. To send a stale report, call statusObserver directly with an
    // older id. An observer must be set, because calling an empty std::function throws.
    void report(PlaybackItemStatus status, const QString& text = {}) { statusObserver(itemId, status, text); }

    TimeObserver timeObserver;
    RateObserver rateObserver;
    StatusObserver statusObserver;
    std::shared_ptr<const platform::PlaybackItem> item;
    ItemId itemId = 0;
    // Not reset when the engine is emptied, so it still names the last real item after itemId has
    // gone back to 0.
    ItemId lastItemId = 0;
    int replacements = 0;
    std::shared_ptr<std::atomic<int>> replacementCount = std::make_shared<std::atomic<int>>(0);   // outlives the engine
    MediaTime time = MediaTime::zero();
    float currentRate = 0;
    std::vector<MediaTime> seekTargets;
    std::deque<std::pair<MediaTime, std::function<void(bool)>>> completions;
    std::vector<int> steps;
    int redraws = 0;
};

// Hides the bool version from the support code and turns a timeout into a test failure.
// ASSERT_TRUE leaves just this function, so the calling test carries on after a timeout.
void pumpUntil(const std::function<bool()>& done) { ASSERT_TRUE(testing::pumpUntil(done)); }

// 60 s with a cut at 20 ... 30 s: source 40 s is item 30 s.
EditDecisionList baseEdits() {
    EditDecisionList edits(sec(60));
    edits.cuts = EditDecisionList::mergedRanges({span(20, 30)}, edits.trimRange());
    return edits;
}

// Holds one player with its fake engine and records every callback it makes. The build function is
// called off the test thread, hence the mutex and the atomic flag; the engine and the callback
// lists are used without a lock.
class PreviewPlayerTest : public ::testing::Test {
protected:
    PreviewPlayerTest() {
        auto fake = std::make_unique<FakeEngine>();
        // The raw pointer is taken before ownership moves to the player, and is valid only as long
        // as the player keeps the engine.
        engine = fake.get();
        player = std::make_unique<PreviewPlayer>(
            SessionMedia{}, 30, std::make_shared<BubbleTrackSource>(), std::move(fake), scheduler,
            [this](const SessionMedia&, const EditDecisionList& edits, const CompositionRequest& request)
                -> platform::Expected<BuiltComposition, RenderError> {
                std::lock_guard lock(buildMutex);
                // Inputs are recorded before the failure check, so buildCount() includes builds
                // that fail.
                builtEdits.push_back(edits);
                builtSizes.push_back(request.renderSize);
                if (failBuilds) return platform::unexpected(RenderError::nothingKept());
                BuiltComposition built;
                // An empty composition is enough, because the fake engine stores its item without
                // reading it.
                built.composition = std::make_shared<platform::Composition>();
                return built;
            });
        player->onTimeChange = [this](const MediaTime& t) { times.push_back(t); };
        player->onRateChange = [this](float r) { rates.push_back(r); };
        player->onStateChange = [this](const PreviewState& s) { states.push_back(s); };
    }

    // Takes buildMutex itself, so it must not be called by a test that already holds the lock:
    // std::mutex is not recursive.
    size_t buildCount() {
        std::lock_guard lock(buildMutex);
        return builtEdits.size();
    }
    // Hands over edits and a size and waits for the first item to be installed.
    void installFirstItem(const EditDecisionList& edits = baseEdits()) {
        player->update(edits);
        player->setRenderSize({640, 360});
        // No time needs to pass: with edits and a size both known, the first build is due at once.
        // The wait for exactly one replacement means this can serve just once per test.
        scheduler.runDue();
        pumpUntil([&] { return engine->replacements == 1; });
    }
    void becomeReady() { engine->report(PlaybackItemStatus::readyToPlay); }

    platform::ManualScheduler scheduler;
    FakeEngine* engine = nullptr;
    std::unique_ptr<PreviewPlayer> player;
    std::mutex buildMutex;
    std::vector<EditDecisionList> builtEdits;   // guarded by buildMutex
    std::vector<platform::Size> builtSizes;     // guarded by buildMutex
    std::atomic<bool> failBuilds{false};
    std::vector<MediaTime> times;
    std::vector<float> rates;
    std::vector<PreviewState> states;
};

TEST_F(PreviewPlayerTest, BuildsAtOnceUntilTheFirstItemThenAfterEditsOrSizesPause) {
    player->update(baseEdits());
    scheduler.runDue();
    EXPECT_EQ(buildCount(), 0u);   // waits for a size
    installFirstItem();
    EXPECT_EQ(buildCount(), 1u);
    EXPECT_TRUE(player->isPreparingItem());

    // The same edits and size again: nothing.
    player->update(baseEdits());
    player->setRenderSize({640, 360});
    // One second is longer than both the edit delay and the size delay, so a build queued by
    // mistake would have started by now.
    scheduler.advanceSeconds(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(buildCount(), 1u);

    // Edits twice within the delay: one build of the newest, 0.15 s after the last.
    EditDecisionList first = baseEdits();
    first.setSpeed(2, span(0, 5));
    EditDecisionList second = baseEdits();
    second.setSpeed(3, span(0, 5));
    player->update(first);
    scheduler.advanceSeconds(0.1);
    player->update(second);
    // 0.24 s after the first edits but 0.14 s after the second: still no build, which shows that
    // the second update restarted the delay. The next 0.02 s brings it to 0.16 s.
    scheduler.advanceSeconds(0.14);
    QCoreApplication::processEvents();
    EXPECT_EQ(buildCount(), 1u);
    scheduler.advanceSeconds(0.02);
    pumpUntil([&] { return engine->replacements == 2; });
    {
        // The lock ends with this block. Held any longer, it would stop the next build from
        // recording its inputs while pumpUntil waits for that build.
        std::lock_guard lock(buildMutex);
        EXPECT_EQ(builtEdits.back(), second);
    }
    // A size change waits 0.3 s.
    player->setRenderSize({1280, 720});
    scheduler.advanceSeconds(0.29);
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->replacements, 2);
    scheduler.advanceSeconds(0.02);
    pumpUntil([&] { return engine->replacements == 3; });
    std::lock_guard lock(buildMutex);
    EXPECT_EQ(builtSizes.back(), (platform::Size{1280, 720}));
}

TEST_F(PreviewPlayerTest, ASeekBeforeTheFirstItemLandsOnReady) {
    // With no item there is nothing to map the time onto, so source 40 s is remembered. The seek
    // to 45 s below replaces it, and a single engine seek results.
    player->seek(sec(40));
    installFirstItem();
    player->seek(sec(45));   // still preparing: only remembered
    player->setRate(1);      // replaces the rate to restore, starts nothing yet
    EXPECT_TRUE(engine->seekTargets.empty());
    EXPECT_EQ(engine->rate(), 0);

    becomeReady();
    EXPECT_EQ(states, std::vector<PreviewState>{PreviewState::ready()});
    EXPECT_EQ(engine->seekTargets, std::vector<MediaTime>{sec(35)});   // source 45 s is item 35 s
    EXPECT_EQ(engine->rate(), 1);   // resumes without waiting for the seek
    // A second ready report of the same item changes nothing.
    becomeReady();
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(engine->seekTargets.size(), 1u);
}

TEST_F(PreviewPlayerTest, OfThreeSeeksDuringOneOnlyTheThirdRuns) {
    installFirstItem();
    becomeReady();
    engine->finishSeek();   // the ready report's seek to zero
    // Dropping the seek made on ready lets the lists below start with the test's own targets.
    engine->seekTargets.clear();

    player->seek(sec(10));
    player->seek(sec(12));
    player->seek(sec(14));
    player->seek(sec(45));
    EXPECT_EQ(engine->seekTargets, std::vector<MediaTime>{sec(10)});
    // The waiting target is held in item time: source 45 s less the 10 s cut is 35 s. The seeks to
    // 12 s and 14 s were overwritten without reaching the engine.
    EXPECT_EQ(player->seeks().pending, sec(35));
    // Finishing the first seek starts the waiting one from inside the completion, so the new
    // target is already recorded when this call returns.
    engine->finishSeek();
    EXPECT_EQ(engine->seekTargets, (std::vector<MediaTime>{sec(10), sec(35)}));
    engine->finishSeek();
    EXPECT_TRUE(player->seeks().isEmpty());

    // A target equal to the one in flight clears the waiting one.
    player->seek(sec(5));
    player->seek(sec(6));
    player->seek(sec(5));
    EXPECT_FALSE(player->seeks().pending);
    // One finish is enough to empty the queue, because the request for 6 s was dropped when 5 s
    // was asked for again.
    engine->finishSeek();
    EXPECT_EQ(engine->seekTargets.back(), sec(5));
    EXPECT_TRUE(player->seeks().isEmpty());
}

// Source is a time in the recording in seconds; item is the engine time expected for it after the
// cut has been taken out.
struct MappingCase {
    const char* name;
    double source;
    MediaTime item;
};

TEST_F(PreviewPlayerTest, SeeksMapIntoKeptMaterialOfTheItemsEdits) {
    installFirstItem();
    becomeReady();
    // The seek made on ready has to land first, otherwise the first case would wait behind it and
    // not be the engine's last target.
    engine->finishSeek();
    // With 20 ... 30 s cut, source 25 s moves to 30 s, which is item 20 s. Source 90 s is held to
    // the end at 60 s, and less the 10 s cut that is item 50 s.
    const MappingCase cases[] = {
        {"kept time", 10, sec(10)},
        {"inside the cut lands on the next kept time", 25, sec(20)},
        {"after the cut", 40, sec(30)},
        {"past the end lands at the last piece's end", 90, sec(50)},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        player->seek(sec(c.source));
        EXPECT_EQ(engine->seekTargets.back(), c.item);
        engine->finishSeek();
    }
    // A non-numeric time is ignored.
    const size_t before = engine->seekTargets.size();
    player->seek(MediaTime::invalid());
    EXPECT_EQ(engine->seekTargets.size(), before);
}

TEST_F(PreviewPlayerTest, ARebuildAt2xResumesAt2xAtTheSameSourceTimeMovedOutOfANewCut) {
    installFirstItem();
    becomeReady();
    engine->finishSeek();
    player->setRate(2);
    EXPECT_EQ(rates, std::vector<float>{2});
    // The fake's clock does not run, so playback is imitated by setting its time and calling the
    // time observer by hand.
    engine->time = sec(33);   // item 33 s is source 43 s
    engine->timeObserver(engine->time);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back(), sec(43));

    // The edit cuts 40 ... 50 s, under the playhead.
    EditDecisionList edits = baseEdits();
    edits.cuts = EditDecisionList::mergedRanges({span(20, 30), span(40, 50)}, edits.trimRange());
    player->update(edits);
    scheduler.advanceSeconds(0.15);
    pumpUntil([&] { return engine->replacements == 2; });
    // The player pauses the engine itself here, yet the rate list must stay as it was: someone
    // watching the rate should not see a rebuild as a pause.
    EXPECT_EQ(engine->rate(), 0);   // paused while the new item prepares
    EXPECT_EQ(rates, std::vector<float>{2});   // the pause is not reported
    engine->timeObserver(sec(0));              // nor is time while preparing
    EXPECT_EQ(times.back(), sec(43));

    // Two cuts of 10 s now lie before source 50 s, so it becomes item 30 s.
    becomeReady();
    // Source 43 s lies in the new cut: the seek goes to source 50 s, item 30 s of the new edits.
    EXPECT_EQ(engine->seekTargets.back(), sec(30));
    EXPECT_EQ(engine->rate(), 2);
    EXPECT_EQ(rates, (std::vector<float>{2, 2}));
    engine->finishSeek();
    engine->time = sec(31);
    // Reports now use the new item's edits: item 31 s plus 20 s of cuts is source 51 s, where the
    // old edits would have given 41 s.
    engine->timeObserver(engine->time);
    EXPECT_EQ(times.back(), sec(51));
}

TEST_F(PreviewPlayerTest, ARebuiltItemSettlesOnlyOnceTheFrameAtThePlayheadIsShown) {
    std::vector<bool> settling;
    player->onPictureSettling = [&](bool s) { settling.push_back(s); };
    installFirstItem();
    becomeReady();
    engine->finishSeek();
    EXPECT_TRUE(settling.empty()) << "the first item has no earlier picture to keep";

    struct Case { const char* name; bool fails; };
    for (const Case& c : {Case{"shown", false}, Case{"failed", true}}) {
        SCOPED_TRACE(c.name);
        settling.clear();
        EditDecisionList edits = baseEdits();
        // The two cases cut from 40 s and from 44 s, so each update differs from the one before.
        // Repeated edits start no build, and the wait below would time out.
        edits.cuts = EditDecisionList::mergedRanges({span(20, 30), span(c.fails ? 44 : 40, 50)}, edits.trimRange());
        player->update(edits);
        scheduler.advanceSeconds(0.15);
        // Read before the event loop is pumped, since the finished build replaces the item only
        // once the loop delivers it.
        const int replaced = engine->replacements;
        pumpUntil([&] { return engine->replacements == replaced + 1; });
        EXPECT_EQ(settling, std::vector<bool>{true}) << "from the replacement on";
        if (c.fails) {
            engine->report(PlaybackItemStatus::failed, QStringLiteral("gone"));
            // A failed item will never show the frame at the playhead, so failure has to end the
            // settling as well.
            EXPECT_EQ(settling, (std::vector<bool>{true, false}));
            continue;
        }
        becomeReady();
        EXPECT_EQ(settling, std::vector<bool>{true}) << "ready shows the item's start, not the playhead's frame";
        player->seek(sec(5));   // a seek queued behind the one to the playhead
        // The seek to the playhead lands here, but the queued one starts straight away. The
        // picture counts as settled only when no seek is left.
        engine->finishSeek();
        EXPECT_EQ(settling, std::vector<bool>{true});
        engine->finishSeek();
        EXPECT_EQ(settling, (std::vector<bool>{true, false}));
    }
    // The callback refers to the local vector, and the fixture's player outlives this test body,
    // so the player is shut down while the vector still exists.
    player->invalidate();
}

TEST_F(PreviewPlayerTest, StaleStatusIsIgnoredAndAnItemFailureReportsItsText) {
    installFirstItem();
    const PlaybackEngine::ItemId first = engine->currentItem();
    becomeReady();
    engine->finishSeek();
    EditDecisionList edits = baseEdits();
    edits.setSpeed(2, span(0, 10));
    player->update(edits);
    scheduler.advanceSeconds(0.15);
    pumpUntil([&] { return engine->replacements == 2; });
    states.clear();
    // The second item is current by now. Neither the old item's failure nor its readiness may
    // change the state or end the preparing of the new one.
    engine->statusObserver(first, PlaybackItemStatus::failed, "old");
    engine->statusObserver(first, PlaybackItemStatus::readyToPlay, {});
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(player->isPreparingItem());

    platform::LogCapture log;
    // The report carries no text, so both the state and the log must fall back to the stock
    // sentence.
    engine->report(PlaybackItemStatus::failed);
    EXPECT_EQ(states, std::vector<PreviewState>{PreviewState::failed("The preview stopped unexpectedly.")});
    EXPECT_FALSE(player->isPreparingItem());
    bool logged = false;
    for (const auto& r : log.records()) logged |= r.message == "Preview item failed: The preview stopped unexpectedly.";
    EXPECT_TRUE(logged);
}

TEST_F(PreviewPlayerTest, AFailedRebuildPausesTheOldItem) {
    installFirstItem();
    becomeReady();
    engine->finishSeek();
    player->setRate(1);
    failBuilds = true;
    platform::LogCapture log;
    EditDecisionList everythingCut = baseEdits();
    // The cut covers the whole 60 s, in keeping with the nothing-kept error the build function now
    // returns.
    everythingCut.cuts = EditDecisionList::mergedRanges({span(0, 60)}, everythingCut.trimRange());
    player->update(everythingCut);
    scheduler.advanceSeconds(0.15);
    const QString text = "Everything has been cut. Restore part of the recording to play or export it.";
    // The emptiness check comes first because back() on an empty vector is undefined.
    pumpUntil([&] { return !states.empty() && states.back() == PreviewState::failed(text); });
    EXPECT_EQ(engine->replacements, 1);   // the old item stays
    EXPECT_EQ(engine->rate(), 0);         // but no longer plays
    // Unlike the pause during a rebuild, this one is reported, since playback will not resume by
    // itself.
    EXPECT_EQ(rates, (std::vector<float>{1, 0}));
    bool logged = false;
    for (const auto& r : log.records()) logged |= QString::fromStdString(r.message) == "Couldn’t build the preview: " + text;
    EXPECT_TRUE(logged);

    // The next good build brings the preview back.
    failBuilds = false;
    // These edits equal those of the item still in the engine, but they differ from the last ones
    // handed over, so they are built again. The rate then stays 0, because the failed build
    // dropped the rate of 1.
    player->update(baseEdits());
    scheduler.advanceSeconds(0.15);
    pumpUntil([&] { return engine->replacements == 2; });
    becomeReady();
    EXPECT_EQ(states.back(), PreviewState::ready());
    EXPECT_EQ(engine->rate(), 0);
}

TEST_F(PreviewPlayerTest, RateCapabilityStepsAndRedraw) {
    struct Case { float rate; bool expected; };
    for (const Case& c : {Case{-2, false}, Case{-1, false}, Case{-0.5f, false}, Case{0, false}, Case{1, false}, Case{2, false}}) {
        EXPECT_EQ(player->canPlay(c.rate), c.expected) << c.rate;   // no item: nothing plays
    }
    installFirstItem();
    for (const Case& c : {Case{-2, false}, Case{-1, false}, Case{-0.5f, false}, Case{0, true}, Case{0.5f, true},
                          Case{1, true}, Case{2, true}}) {
        // An installed item is enough for these answers; it has not been reported ready yet.
        EXPECT_EQ(player->canPlay(c.rate), c.expected) << c.rate;
    }
    player->step(1);   // preparing: ignored
    EXPECT_TRUE(engine->steps.empty());
    becomeReady();
    engine->finishSeek();
    times.clear();

    player->step(0);
    EXPECT_TRUE(engine->steps.empty());
    // Sets the position the step starts from, which is the time the next report repeats.
    engine->time = sec(5);
    player->step(-1);
    EXPECT_EQ(engine->steps, std::vector<int>{-1});
    engine->timeObserver(sec(5));   // at the step's origin while paused: not passed on
    EXPECT_TRUE(times.empty());
    // 149/30 s is 5 s less one frame at 30 frames per second. It lies before the cut, so item time
    // and source time are the same.
    engine->timeObserver(MediaTime(149, 30));   // the step landed
    EXPECT_EQ(times, std::vector<MediaTime>{MediaTime(149, 30)});
    engine->timeObserver(MediaTime(149, 30));   // paused: no more reports
    EXPECT_EQ(times.size(), 1u);

    player->redrawCurrentFrame();
    EXPECT_EQ(engine->redraws, 1);
    player->seek(sec(8));
    player->redrawCurrentFrame();   // waits for the seek
    EXPECT_EQ(engine->redraws, 1);
    // The redraw asked for during the seek runs once the queue is empty, so it applies to the
    // frame that has just landed.
    engine->finishSeek();
    EXPECT_EQ(engine->redraws, 2);
    player->setRate(1);
    player->redrawCurrentFrame();   // playing: nothing
    EXPECT_EQ(engine->redraws, 2);
}

TEST_F(PreviewPlayerTest, NothingFiresAfterInvalidate) {
    installFirstItem();
    // The seek made on ready is left unfinished, so at invalidate one seek is in flight, the one
    // to 10 s waits behind it, and a build is pending.
    becomeReady();
    player->seek(sec(10));
    EditDecisionList edits = baseEdits();
    edits.setSpeed(2, span(0, 10));
    player->update(edits);   // a build waits for its delay
    // Copies of the observer and the completions are kept so that they can be called after
    // invalidate, as an engine with callbacks already under way might do.
    const auto statusObserver = engine->statusObserver;
    const auto seekCompletions = std::move(engine->completions);
    states.clear();
    times.clear();
    rates.clear();

    player->invalidate();
    EXPECT_EQ(engine->currentItem(), 0u);
    EXPECT_FALSE(engine->timeObserver);
    EXPECT_FALSE(engine->rateObserver);
    scheduler.advanceSeconds(1);
    QCoreApplication::processEvents();
    // Just the first build was ever made: the one waiting for its delay was dropped, although the
    // scheduler has moved well past it.
    EXPECT_EQ(buildCount(), 1u);
    for (const auto& [target, completion] : seekCompletions) completion(true);
    statusObserver(engine->lastItemId, PlaybackItemStatus::failed, "late");
    player->seek(sec(3));
    player->setRate(1);
    player->update(baseEdits());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(times.empty());
    EXPECT_TRUE(rates.empty());
    // The callback itself is released, along with whatever it captured.
    EXPECT_FALSE(player->onTimeChange);
}

TEST_F(PreviewPlayerTest, ABuildRunningAtInvalidateInstallsNothing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto fake = std::make_unique<FakeEngine>();
    FakeEngine* gated = fake.get();
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    // Sharing the counter lets the test read it after the player, and the engine it owns, have
    // been destroyed.
    const auto replacements = gated->replacementCount;
    auto gatedPlayer = std::make_unique<PreviewPlayer>(
        SessionMedia{}, 30, std::make_shared<BubbleTrackSource>(), std::move(fake), scheduler,
        [&](const SessionMedia&, const EditDecisionList&, const CompositionRequest&)
            -> platform::Expected<BuiltComposition, RenderError> {
            started = true;
            // Holds the build on its own thread until the test has invalidated the player, so the
            // order of the two does not depend on timing.
            released.wait();
            BuiltComposition built;
            built.composition = std::make_shared<platform::Composition>();
            returned = true;
            return built;
        });
    gatedPlayer->update(baseEdits());
    gatedPlayer->setRenderSize({640, 360});
    scheduler.runDue();
    // Invalidating earlier could cancel the build before it began, and the case of a build already
    // running would go untested.
    pumpUntil([&] { return started.load(); });
    gatedPlayer->invalidate();
    EXPECT_EQ(replacements->load(), 1);   // invalidate empties the player
    release.set_value();
    pumpUntil([&] { return returned.load(); });
    // The returned flag is set just before the result leaves the build function, so the result may
    // still be on its way. Pumping events for 200 ms gives it time to arrive and be ignored.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(replacements->load(), 1);   // the cancelled build installs nothing
    gatedPlayer.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(replacements->load(), 1);
}

// An expected value of nullopt marks input for which no render size can be given.
struct RenderSizeCase {
    const char* name;
    platform::Size content;
    platform::Size view;
    double scale;
    std::optional<platform::Size> expected;
};

TEST(PreviewRenderSizeTest, CoarseFractionsOfTheExportSize) {
    // The expected size is the smallest listed fraction of the export size that covers the view in
    // pixels. A view of 1400 × 800 needs 0.73 and 0.74 of 1920 × 1080, so three quarters gives
    // 1440 × 810. Sides are rounded down to even numbers: half of 982 is 491, which becomes 490.
    // Content of 2940 × 1912 is first brought to 1080 high, making its width 1660. NaN has its own
    // case because every ordered comparison with it is false, so a test for values at or below
    // zero would let it through.
    const RenderSizeCase cases[] = {
        {"1080p in 640x360 at 2x: two thirds", {1920, 1080}, {640, 360}, 2, platform::Size{1280, 720}},
        {"large content at export size", {2940, 1912}, {880, 572}, 2, platform::Size{1660, 1080}},
        {"half", {1512, 982}, {600, 390}, 1, platform::Size{756, 490}},
        {"a quarter", {2560, 1440}, {200, 112.5}, 1, platform::Size{480, 270}},
        {"a third", {1920, 1080}, {600, 300}, 1, platform::Size{640, 360}},
        {"three quarters", {1920, 1080}, {1400, 800}, 1, platform::Size{1440, 810}},
        {"never enlarged", {800, 600}, {4000, 3000}, 2, platform::Size{800, 600}},
        {"odd sides lose a pixel", {801, 601}, {4000, 3000}, 1, platform::Size{800, 600}},
        {"tiny content stays at least 2", {3, 3}, {1, 1}, 1, platform::Size{2, 2}},
        {"zero content width", {0, 1080}, {640, 360}, 2, std::nullopt},
        {"negative view height", {1920, 1080}, {640, -1}, 2, std::nullopt},
        {"zero scale", {1920, 1080}, {640, 360}, 0, std::nullopt},
        {"NaN scale", {1920, 1080}, {640, 360}, std::nan(""), std::nullopt},
    };
    for (const RenderSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewPlayer::previewRenderSize(c.content, c.view, c.scale), c.expected);
    }
}

}  // namespace
}  // namespace norvale
