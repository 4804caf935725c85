// The live microphone's recovery logic on a scripted device system and scripted graphs, with the
// watchdog and reconciliations on a manual clock: what the sound server can't be made to do on
// demand (format changes while starting, a sink route that never delivers, many events unread).

#include "audio/AudioCapture.h"
#include "platform/core/ManualScheduler.h"
#include "support/CaptureEvents.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

using namespace norvale;
using norvale::test::CaptureEventLog;
using Strings = std::vector<std::string>;

namespace {
// Drives AudioCapture with no sound server and no real waiting. FakeDevices supplies the device
// list and the listener, FakeGraphs builds graphs whose start and deliveries the test decides, and
// manual schedulers hold the time. make() wires these into a capture; a test then starts or
// updates it, changes the devices, calls notify() and moves the clock with advance(). Both
// events() and graphs.routes() empty what they return, so a check covers just what happened since
// the last one, and a bare call discards the entries so far. This operator joins expected lists.
Strings operator+(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

namespace {

constexpr int64_t kMs = 1'000'000;

// The name is "Mic " plus the id, so "bt" shows up as "Mic bt" in the bluetoothInput event.
// FakeDevices::all() sets the default flag later.
AudioInputDevice mic(const char* id, AudioInputDevice::Transport t = AudioInputDevice::Transport::usb) {
    return {QString::fromLatin1(id), QStringLiteral("Mic ") + QString::fromLatin1(id), t, false};
}

// Answers from a list that the test replaces with set(). The mutex guards the list, the default
// and the listener but not `unreachable`, which has to be set before a capture can read it.
class FakeDevices final : public AudioDeviceSystem {
public:
    std::vector<AudioInputDevice> all() override {
        std::lock_guard lock(mutex);
        std::vector<AudioInputDevice> out;
        for (auto d : devices) {
            d.isSystemDefault = d.id == defaultID;
            out.push_back(d);
        }
        return out;
    }
    std::optional<AudioDeviceCandidate> device(const QString& uid) override {
        const auto list = all();
        // The number in the candidate is the position plus one: "usb" is 2 in {builtin, usb, bt}
        // and becomes 1 once it is the sole device.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == uid) return AudioDeviceCandidate{list[i], static_cast<uint32_t>(i + 1)};
        return std::nullopt;
    }
    // Releases the mutex before calling device(), which locks it again through all(); std::mutex
    // isn't recursive. With no default the empty id finds nothing.
    std::optional<AudioDeviceCandidate> defaultInput() override {
        QString id;
        {
            std::lock_guard lock(mutex);
            id = defaultID;
        }
        return device(id);
    }
    std::optional<QString> unreachableReason() override { return unreachable; }
    platform::Expected<void, QString> setListener(Listener l) override {
        std::lock_guard lock(mutex);
        listener = std::move(l);
        return {};
    }
    void notify() {
        // The listener is copied and called outside the lock, because it may read the devices back
        // and would then block on the mutex.
        Listener l;
        {
            std::lock_guard lock(mutex);
            l = listener;
        }
        if (l) l();
    }
    // Swaps the list and the default under one lock, so all() doesn't mix a new list with an old
    // default. The capture hears nothing of it until notify().
    void set(std::vector<AudioInputDevice> list, QString defaultId) {
        std::lock_guard lock(mutex);
        devices = std::move(list);
        defaultID = std::move(defaultId);
    }

    std::mutex mutex;
    std::vector<AudioInputDevice> devices;
    QString defaultID;
    std::optional<QString> unreachable;
    Listener listener;
};

struct GraphRecord {
    QString device;
    InputRoute route;
    int generation;
};

// A graph that makes no sound by itself: the test calls deliver(). The start error is fixed when
// the graph is built, so a second start of the same graph gives the same answer.
class FakeGraph final : public AudioGraph {
public:
    FakeGraph(const AudioGraphRequest& r, std::optional<AudioCaptureError> startError)
        : AudioGraph(r, std::make_unique<InputProducer>(*r.meterChannel, 48'000)), m_startError(std::move(startError)) {}
    platform::Expected<void, AudioCaptureError> start() override {
        if (m_startError) return platform::unexpected(*m_startError);
        running = true;
        return {};
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    int64_t deliveryIntervalNs() const override { return interval; }
    // One delivery of 10 ms of silence.
    void deliver() {
        static const float silence[480] = {};
        // The size is in bytes, 480 floats or 1,920, while receive() is given the count of frames.
        // Zero samples are enough for the watchdog, which in these tests reacts to deliveries and
        // not to loudness.
        const InputChannelBuffer buffer{silence, sizeof silence, 1};
        producer().receive(std::span(&buffer, 1), 480, 1, 0);
    }
    bool running = false;
    int64_t interval = 0;

private:
    std::optional<AudioCaptureError> m_startError;
};

// Builds fake graphs; `startErrors` answer the next starts in order (then they succeed).
class FakeGraphs {
public:
    // Each call records the request, takes the next scripted error and builds a graph. An error
    // doesn't fail the build: it is handed to the graph and comes out of start(). The lambda keeps
    // `this`, so this object has to outlive the captures that use it.
    AudioGraphFactory factory() {
        return [this](const AudioGraphRequest& r) -> platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError> {
            std::lock_guard lock(mutex);
            built.push_back({r.candidate.device.id, r.route, r.generation});
            std::optional<AudioCaptureError> error;
            if (!startErrors.empty()) {
                error = startErrors.front();
                startErrors.pop_front();
            }
            // Overrides the scripted error, which has already been used up at this point. Unlike
            // startErrors, failRoute stays in force until it is reset.
            if (failRoute && *failRoute == r.route) error = AudioCaptureError::couldNotStart(QStringLiteral("no route"));
            auto graph = std::make_unique<FakeGraph>(r, error);
            graph->interval = interval;
            if (!error) last = graph.get();
            return std::unique_ptr<AudioGraph>(std::move(graph));
        };
    }
    std::vector<std::string> routes() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& g : built) out.push_back(g.device.toStdString() + " " + toText(g.route).toStdString());
        built.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<GraphRecord> built;
    std::deque<std::optional<AudioCaptureError>> startErrors;
    std::optional<InputRoute> failRoute;
    int64_t interval = 0;   // how bursty the next graphs' devices are
    FakeGraph* last = nullptr;   // the newest graph that started; owned by the capture
};

class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tap preference is static and outlives a capture, so a test that ends on the tap
        // would otherwise change the routes the next one sees.
        AudioCapture::resetPrefersInputTapForTesting();
        devices->set({mic("builtin", AudioInputDevice::Transport::builtIn), mic("usb"), mic("bt", AudioInputDevice::Transport::bluetooth)},
                     QStringLiteral("builtin"));
    }
    void TearDown() override { AudioCapture::resetPrefersInputTapForTesting(); }

    // Builds a capture on the fixture's fakes and replaces the log, so events() reads from the
    // newest capture. Access is asked through the fixture and follows later changes to
    // `authorization`.
    std::shared_ptr<AudioCapture> make() {
        AudioCaptureEnvironment env;
        env.authorizationStatus = [this] { return authorization; };
        env.devices = devices;
        env.makeGraph = graphs.factory();
        env.timers = &timers;
        env.processingTimers = &processingTimers;
        env.sleep = [this](int64_t ns) { sleeps.push_back(ns); };
        env.makeClassifier = [](SoundClassifier::OnWindow) { return std::unique_ptr<SoundClassifier>(); };
        auto capture = AudioCapture::create(std::move(env));
        log = std::make_unique<CaptureEventLog>(capture->events());
        return capture;
    }
    // Moves the manual clock in small steps, letting the control queue catch up after each.
    void advance(AudioCapture& capture, int64_t ns) {
        for (int64_t done = 0; done < ns; done += 50 * kMs) {
            // The last step is cut to what is left: 120 ms goes as 50, 50 and 20. In one jump,
            // work on the queue might set its next timer only after the whole interval had passed.
            timers.advanceNs(std::min<int64_t>(50 * kMs, ns - done));
            capture.waitForControlQueue();
        }
    }
    // Waiting for the queue makes sure the notification has been taken in before the test moves
    // the clock, so the delay counts from here.
    void notify(AudioCapture& capture) {
        devices->notify();
        capture.waitForControlQueue();
    }
    std::vector<std::string> events() { return log->take(); }

    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
    FakeGraphs graphs;
    platform::ManualScheduler timers;
    platform::ManualScheduler processingTimers;
    std::vector<int64_t> sleeps;
    AudioAuthorizationStatus authorization = AudioAuthorizationStatus::authorized;
    std::unique_ptr<CaptureEventLog> log;
};

// A successful start sends these four in this order; "-" stands for no Bluetooth input. Tests
// compare the whole list, so an extra or swapped event fails them.
const Strings kStartOnBuiltin = {"noise {\"clean\":{}}", "deviceChanged builtin", "bluetoothInput -",
                                 "voiceIsolation available"};

}  // namespace

TEST_F(AudioCaptureTest, StartRefusesWithoutAccessOrServerAndChangesNothing) {
    using C = AudioCaptureError::Code;
    struct Case { const char* name; AudioAuthorizationStatus status; std::optional<QString> unreachable; AudioCaptureError expected; };
    const Case cases[] = {
        {"not determined", AudioAuthorizationStatus::notDetermined, {}, {C::microphoneAccessNotDetermined, 0, {}}},
        {"denied", AudioAuthorizationStatus::denied, {}, {C::microphoneAccessDenied, 0, {}}},
        {"restricted", AudioAuthorizationStatus::restricted, {}, {C::microphoneAccessDenied, 0, {}}},
        {"server unreachable", AudioAuthorizationStatus::authorized, QStringLiteral("Connection refused"),
         AudioCaptureError::couldNotStart(QStringLiteral("Connection refused"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authorization = c.status;
        devices->unreachable = c.unreachable;
        auto capture = make();
        auto result = capture->start({});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(graphs.routes().empty());
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(AudioCaptureTest, StartsOnTheChosenDeviceOrTheDefaultAndFailsWithoutAny) {
    struct Case { const char* name; std::optional<QString> chosen; bool noDevices; Strings graphs; Strings events;
                  std::optional<AudioCaptureError::Code> error; };
    // A missing choice gives the same graph and events as no choice. With no microphone the start
    // fails, yet the noise state has already been sent.
    const Case cases[] = {
        {"chosen present", QStringLiteral("bt"), false, {"bt sinkNode"},
         {"noise {\"clean\":{}}", "deviceChanged bt", "bluetoothInput Mic bt", "voiceIsolation available"}, {}},
        {"chosen missing: the default, no error", QStringLiteral("gone"), false, {"builtin sinkNode"}, kStartOnBuiltin, {}},
        {"nothing chosen", std::nullopt, false, {"builtin sinkNode"}, kStartOnBuiltin, {}},
        {"no microphone at all", std::nullopt, true, {}, {"noise {\"clean\":{}}"}, AudioCaptureError::Code::noMicrophone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noDevices) devices->set({}, {});
        auto capture = make();
        auto result = capture->start({c.chosen, false, 1, VoiceIsolationModel::highQualityVoice});
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error().code), c.error);
        EXPECT_EQ(graphs.routes(), c.graphs);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(capture->runningDevice().has_value(), !c.error.has_value());
        SetUp();
    }
}

TEST_F(AudioCaptureTest, RetriesAFormatChangeWhileStartingFourTimesPerRoute) {
    const auto changed = AudioCaptureError{AudioCaptureError::Code::inputFormatChanged, 0, {}};
    struct Case { const char* name; int changes; Strings graphs; size_t waits; bool starts; };
    // Waits fall between attempts on one route and not after the last: four attempts give three
    // waits, and eight over two routes give six. Once the errors run out, starts succeed, so three
    // changes settle on the fourth attempt.
    const Case cases[] = {
        {"settles on the fourth attempt", 3, Strings(4, "builtin sinkNode"), 3, true},
        {"the sink route gives up, the tap starts", 4,
         {"builtin sinkNode", "builtin sinkNode", "builtin sinkNode", "builtin sinkNode", "builtin tap"}, 3, true},
        {"keeps changing on both routes", 8,
         {"builtin sinkNode", "builtin sinkNode", "builtin sinkNode", "builtin sinkNode", "builtin tap", "builtin tap",
          "builtin tap", "builtin tap"}, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCapture::resetPrefersInputTapForTesting();
        sleeps.clear();
        devices->set({mic("builtin")}, QStringLiteral("builtin"));   // one device: its failure is the start's
        graphs.startErrors.assign(static_cast<size_t>(c.changes), changed);
        auto capture = make();
        auto result = capture->start({});
        EXPECT_EQ(static_cast<bool>(result), c.starts);
        if (!c.starts) {
            EXPECT_EQ(result.error(), changed);
        }
        EXPECT_EQ(graphs.routes(), c.graphs);
        EXPECT_EQ(sleeps, std::vector<int64_t>(c.waits, AudioCapture::kFormatChangeWaitNs));
        graphs.startErrors.clear();
    }
}

TEST_F(AudioCaptureTest, ASinkRouteThatNeverDeliversMovesEveryLaterGraphToTheTap) {
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    EXPECT_EQ(graphs.routes(), Strings{"builtin sinkNode"});
    events();
    // The watchdog ticks every 500 ms, so 1,900 ms holds the ticks at 500, 1,000 and 1,500; the
    // one at 2,000 falls in the next 200 ms.
    advance(*capture, 1'900 * kMs);   // three silent ticks: not yet
    EXPECT_TRUE(graphs.routes().empty());
    advance(*capture, 200 * kMs);     // the fourth
    EXPECT_EQ(graphs.routes(), Strings{"builtin tap"});
    EXPECT_TRUE(AudioCapture::prefersInputTap());
    EXPECT_EQ(events(), Strings{"voiceIsolation available"});   // same device: no deviceChanged

    // Another device later: the tap at once.
    ASSERT_TRUE(capture->update({QStringLiteral("usb"), false, 1, VoiceIsolationModel::highQualityVoice}));
    EXPECT_EQ(graphs.routes(), Strings{"usb tap"});
}

TEST_F(AudioCaptureTest, ARouteThatFailsToStartFallsBackToTheTap) {
    graphs.failRoute = InputRoute::sinkNode;
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    EXPECT_EQ(graphs.routes(), (Strings{"builtin sinkNode", "builtin tap"}));
    EXPECT_TRUE(AudioCapture::prefersInputTap());
}

TEST_F(AudioCaptureTest, StallsRestartThreeTimesThenFailOnceUntilSoundReturns) {
    graphs.failRoute = InputRoute::sinkNode;   // from here on every graph uses the tap
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    // The failed sink route has already set the preference, so later graphs use the tap without
    // the scripted failure.
    graphs.failRoute.reset();
    graphs.last->deliver();
    advance(*capture, 500 * kMs);   // a tick that hears sound
    graphs.routes();
    events();
    // Each round is one stall: three silent ticks in 1,500 ms, then a fourth that rebuilds the
    // graph. The new graph gets no delivery, so the silence goes on and the restarts add up.
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        advance(*capture, 1'500 * kMs);
        EXPECT_TRUE(graphs.routes().empty());   // three silent ticks are not yet a stall
        advance(*capture, 500 * kMs);
        EXPECT_EQ(graphs.routes(), Strings{"builtin tap"});
    }
    advance(*capture, 2'000 * kMs);   // the fourth stall in a row
    EXPECT_EQ(events(), Strings(3, "voiceIsolation available") + Strings{"failed"});
    EXPECT_TRUE(graphs.routes().empty());
    advance(*capture, 6'000 * kMs);   // failed once, and no more restarts
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(graphs.routes().empty());

    // Sound again clears it all: the next stall is a first restart again.
    graphs.last->deliver();
    // This tick finds the delivery and resets the count; the next 2,000 ms are four silent ticks.
    advance(*capture, 500 * kMs);
    advance(*capture, 2'000 * kMs);
    EXPECT_EQ(graphs.routes(), Strings{"builtin tap"});
    EXPECT_EQ(events(), Strings{"voiceIsolation available"});
}

TEST_F(AudioCaptureTest, UpdatesTouchTheGraphOnlyWhenTheDeviceReallyChanges) {
    const AudioCaptureConfiguration base{std::nullopt, false, 0.5, VoiceIsolationModel::highQualityVoice};
    struct Case { const char* name; AudioCaptureConfiguration next; Strings graphs; Strings events; };
    auto with = [&](auto change) { AudioCaptureConfiguration c = base; change(c); return c; };
    // A device change is judged by the device that would run, not by the id asked for: with
    // builtin running by default, both its own name and a missing device lead back to it. Turning
    // isolation on or changing the model reports availability again, while a new strength passes
    // without an event.
    const Case cases[] = {
        {"strength alone", with([](auto& c) { c.isolationStrength = 0.9; }), {}, {}},
        {"isolation on", with([](auto& c) { c.isolationEnabled = true; }), {}, {"voiceIsolation available"}},
        {"model alone", with([](auto& c) { c.model = VoiceIsolationModel::voice; }), {}, {"voiceIsolation available"}},
        {"the default chosen by name", with([](auto& c) { c.deviceID = QStringLiteral("builtin"); }), {}, {}},
        {"a missing device while the default runs", with([](auto& c) { c.deviceID = QStringLiteral("gone"); }), {}, {}},
        {"another device", with([](auto& c) { c.deviceID = QStringLiteral("usb"); }), {"usb sinkNode"},
         {"deviceChanged usb", "bluetoothInput -", "voiceIsolation available"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = make();
        ASSERT_TRUE(capture->start(base));
        graphs.routes();
        events();
        EXPECT_TRUE(capture->update(c.next));
        EXPECT_EQ(graphs.routes(), c.graphs);
        EXPECT_EQ(events(), c.events);
    }
}

TEST_F(AudioCaptureTest, AFailedSwitchKeepsTheCaptureStartedAndRetriesAfterASecond) {
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    graphs.routes();
    devices->set({mic("usb")}, QString());   // no default any more, and the usb device fails
    graphs.failRoute = InputRoute::tap;
    // Used by the sink route, which fails with "busy"; the tap then fails with "no route", and
    // update() reports that last error.
    graphs.startErrors = {AudioCaptureError::couldNotStart(QStringLiteral("busy"))};
    auto result = capture->update({QStringLiteral("usb"), false, 1, VoiceIsolationModel::highQualityVoice});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AudioCaptureError::couldNotStart(QStringLiteral("no route")));
    EXPECT_EQ(graphs.routes(), (Strings{"usb sinkNode", "usb tap"}));
    EXPECT_FALSE(capture->runningDevice());

    graphs.failRoute.reset();
    advance(*capture, 900 * kMs);
    EXPECT_TRUE(graphs.routes().empty());
    advance(*capture, 200 * kMs);
    // The sink route comes first again, because a tap that failed to start doesn't set the
    // preference.
    EXPECT_EQ(graphs.routes(), Strings{"usb sinkNode"});
    ASSERT_TRUE(capture->runningDevice());
    EXPECT_EQ(capture->runningDevice()->id, QStringLiteral("usb"));
}

TEST_F(AudioCaptureTest, ALostDeviceFallsBackToTheDefaultAndComesBackWithOneReconciliationPerBurst) {
    auto capture = make();
    ASSERT_TRUE(capture->start({QStringLiteral("usb"), false, 1, VoiceIsolationModel::highQualityVoice}));
    graphs.routes();
    events();

    devices->set({mic("builtin", AudioInputDevice::Transport::builtIn)}, QStringLiteral("builtin"));
    for (int i = 0; i < 5; ++i) notify(*capture);   // a burst: removal, default change, …
    // The clock stood still during the burst, so all five notifications share one delay, which is
    // still running at 200 ms and over by 300 ms.
    advance(*capture, 200 * kMs);
    EXPECT_EQ(capture->reconciliations(), 0);
    advance(*capture, 100 * kMs);
    EXPECT_EQ(capture->reconciliations(), 1);
    EXPECT_EQ(events(), (Strings{"deviceLost", "deviceChanged builtin", "bluetoothInput -", "voiceIsolation available"}));
    EXPECT_EQ(graphs.routes(), Strings{"builtin sinkNode"});

    devices->set({mic("builtin", AudioInputDevice::Transport::builtIn), mic("usb")}, QStringLiteral("builtin"));
    notify(*capture);
    notify(*capture);
    advance(*capture, 300 * kMs);
    EXPECT_EQ(capture->reconciliations(), 2);
    // No "deviceLost" here: builtin is still present and the capture leaves it for the chosen
    // device.
    EXPECT_EQ(events(), (Strings{"deviceChanged usb", "bluetoothInput -", "voiceIsolation available"}));

    // The last microphone gone: waiting, no graph, until one comes.
    devices->set({}, QString());
    notify(*capture);
    advance(*capture, 300 * kMs);
    // Only the loss is reported, as there is no device to move to. The capture stays started, and
    // the next notification brings up a graph without another start().
    EXPECT_EQ(events(), Strings{"deviceLost"});
    EXPECT_FALSE(capture->runningDevice());
    devices->set({mic("builtin", AudioInputDevice::Transport::builtIn)}, QStringLiteral("builtin"));
    notify(*capture);
    advance(*capture, 300 * kMs);
    ASSERT_TRUE(capture->runningDevice());
    EXPECT_EQ(capture->runningDevice()->id, QStringLiteral("builtin"));
}

TEST_F(AudioCaptureTest, FollowsADefaultChangeOnlyWhenNothingIsChosen) {
    struct Case { const char* name; std::optional<QString> chosen; QString runsOn; };
    const Case cases[] = {{"nothing chosen", std::nullopt, QStringLiteral("usb")},
                          {"a chosen device present", QStringLiteral("bt"), QStringLiteral("bt")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto capture = make();
        ASSERT_TRUE(capture->start({c.chosen, false, 1, VoiceIsolationModel::highQualityVoice}));
        devices->set(devices->devices, QStringLiteral("usb"));
        notify(*capture);
        advance(*capture, 300 * kMs);
        ASSERT_TRUE(capture->runningDevice());
        EXPECT_EQ(capture->runningDevice()->id, c.runsOn);
    }
}

TEST_F(AudioCaptureTest, AConsumerThatFallsBehindFindsOnlyTheNewest64Events) {
    // Wired by hand because make() attaches a log at once, and here the events have to pile up
    // without a reader.
    AudioCaptureEnvironment env;
    env.devices = devices;
    env.makeGraph = graphs.factory();
    env.timers = &timers;
    env.processingTimers = &processingTimers;
    env.makeClassifier = [](SoundClassifier::OnWindow) { return std::unique_ptr<SoundClassifier>(); };
    auto capture = AudioCapture::create(std::move(env));
    ASSERT_TRUE(capture->start({}));   // four events
    AudioCaptureConfiguration c;
    // Four events from the start and 100 from the toggles make 104, more than the channel keeps.
    // The oldest go first, the start's four among them, so the survivors are all isolation events.
    for (int i = 0; i < 100; ++i) {    // one each
        c.isolationEnabled = !c.isolationEnabled;
        ASSERT_TRUE(capture->update(c));
    }
    CaptureEventLog late(capture->events());
    const auto seen = late.take();
    ASSERT_EQ(seen.size(), AudioCapture::kEventBound);
    for (const auto& e : seen) EXPECT_EQ(e, "voiceIsolation available");
}

TEST_F(AudioCaptureTest, StopForgetsTheGraphAndIgnoresLaterNotifications) {
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    capture->stop();
    EXPECT_FALSE(capture->runningDevice());
    graphs.routes();
    notify(*capture);
    // Longer than the 300 ms reconciliation delay and the 2,000 ms of a stall, so a timer left
    // running would show.
    advance(*capture, 3'000 * kMs);
    EXPECT_TRUE(graphs.routes().empty());
    EXPECT_EQ(capture->reconciliations(), 0);
    // And starts again on the same object.
    ASSERT_TRUE(capture->start({}));
    EXPECT_EQ(graphs.routes(), Strings{"builtin sinkNode"});
}

TEST_F(AudioCaptureTest, ASourceThatDeliversInBurstsIsNotStalledBetweenThem) {
    graphs.interval = 2'000 * kMs;   // sound every two seconds, as generated sources send it
    auto capture = make();
    ASSERT_TRUE(capture->start({}));
    graphs.last->deliver();
    advance(*capture, 500 * kMs);
    graphs.routes();
    // Four silent ticks would restart a graph whose interval is 0; here the declared two seconds
    // stretch the limit.
    advance(*capture, 2'000 * kMs);   // a usual stall, but only one burst interval
    EXPECT_TRUE(graphs.routes().empty());
    graphs.last->deliver();
    advance(*capture, 500 * kMs);
    advance(*capture, 3'500 * kMs);   // longer than a burst interval and then some: a stall
    // This sink route has delivered before, so the restart stays on it and doesn't go to the tap.
    EXPECT_EQ(graphs.routes(), Strings{"builtin sinkNode"});
}
