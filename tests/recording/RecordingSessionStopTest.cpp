// The stop of a take, wherever it falls: every stop ends, whether right after the start, in the
// middle of writing, in a pause, while the writers wait for quiet inputs or a lagging track, or
// with the take's queues held up at its moment.
//
// EveryStopEndsWhereverItFalls runs one take per kind of moment; scripts/stop-stress.sh runs it
// with thousands (NORVALE_STOP_STRESS_TAKES, first seed NORVALE_STOP_STRESS_SEED,
// NORVALE_STOP_STRESS_LOG=1 for a line per take).

#include "recording/support/TakeFixture.h"

#include "platform/media/AssetWriterInput.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;

namespace {

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

// Where the stop falls in a take.
enum class Moment { beforeTheStart, rightAfterTheStart, whileWriting, inAPause, whileInputsAreQuiet, whileATrackLags, withASecondStop };
constexpr int kMoments = 7;

const char* name(Moment moment) {
    switch (moment) {
    case Moment::beforeTheStart: return "before the start";
    case Moment::rightAfterTheStart: return "right after the start";
    case Moment::whileWriting: return "while writing";
    case Moment::inAPause: return "in a pause";
    case Moment::whileInputsAreQuiet: return "while the inputs are quiet";
    case Moment::whileATrackLags: return "while a track lags";
    case Moment::withASecondStop: return "with a second stop";
    }
    return "";
}

// One take of the stress run, drawn from its seed.
struct StressTake {
    Moment moment = Moment::whileWriting;
    bool microphone = false, camera = false, systemAudio = false;
    int width = 64, height = 48;
    int frames = 0;
    int lagFrames = 0;        // the camera, microphone and system audio end this many frames early
    int settleEvery = 0;      // frames between waits for the take's queues; 0: never
    bool settlesBeforeStop = false;
    bool writersHoldEverything = false;   // as a made take's writers do
    int quietMs = 0;          // real time without input before the stop
    std::array<int, 4> queueDelayUs{};    // handed to the screen, audio, camera and control queues

    static StressTake drawn(int index, unsigned seed) {
        std::mt19937 random(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        StressTake t;
        t.moment = static_cast<Moment>(index % kMoments);
        t.microphone = pick(0, 1);
        t.camera = pick(0, 1);
        t.systemAudio = pick(0, 1);
        const int size = pick(0, 2);
        t.width = std::array{64, 320, 640}[static_cast<size_t>(size)];
        t.height = std::array{48, 240, 360}[static_cast<size_t>(size)];
        if (t.moment != Moment::beforeTheStart && t.moment != Moment::rightAfterTheStart) t.frames = pick(1, 90);
        if (t.moment == Moment::whileATrackLags) t.lagFrames = pick(1, t.frames);
        t.settleEvery = std::array{0, 1, 8}[static_cast<size_t>(pick(0, 2))];
        t.settlesBeforeStop = pick(0, 1);
        t.writersHoldEverything = pick(0, 1);
        if (t.moment == Moment::whileInputsAreQuiet) t.quietMs = pick(100, 400);
        for (int& us : t.queueDelayUs) us = pick(0, 3) == 0 ? pick(0, 30'000) : 0;
        return t;
    }

    std::string described() const {
        char text[200];
        std::snprintf(text, sizeof text, "%s: microphone %d camera %d system audio %d, %dx%d, %d frames (%d lagging), "
                      "settled every %d%s, queue delays %d/%d/%d/%d us, %d ms quiet",
                      name(moment), microphone, camera, systemAudio, width, height, frames, lagFrames, settleEvery,
                      settlesBeforeStop ? " and before the stop" : "", queueDelayUs[0], queueDelayUs[1], queueDelayUs[2],
                      queueDelayUs[3], quietMs);
        return text;
    }
};

// Prints every thread's stack, to show where a stop that does not end waits.
void printThreads() {
    const std::string command = "gdb -p " + std::to_string(::getpid()) +
                                " -batch -ex 'set pagination off' -ex 'thread apply all bt 25' 2>/dev/null";
    std::fflush(nullptr);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb could not attach)\n");
}

// Runs the take to its stop; the seconds the stop took, or none when it did not end.
std::optional<double> stopOf(const StressTake& t, std::string& outcome) {
    platform::AssetWriterInput::setDefaultQueueCapacityForTesting(t.writersHoldEverything ? t.frames + 64 : 0);
    struct RestoreCapacity {
        ~RestoreCapacity() { platform::AssetWriterInput::setDefaultQueueCapacityForTesting(0); }
    } restoreCapacity;
    RecordingOptions options;
    options.frameRate = 30;
    options.recordsMicrophone = t.microphone;
    options.recordsCamera = t.camera;
    options.systemAudio = t.systemAudio;
    TakeFixture take({.options = options,
                      .withMicrophone = t.microphone,
                      .withCamera = t.camera,
                      .source = displaySource(t.width, t.height)});
    RecordingSession& session = *take.session;
    if (!await(session.prepare())) {
        ADD_FAILURE() << "not prepared";
        return 0.0;
    }
    if (t.moment != Moment::beforeTheStart) {
        take.at(1000);
        session.start();
    }
    int64_t microphoneFrames = 0;
    for (int k = 0; k < t.frames; ++k) {
        const int64_t ns = 1000 * kNsPerSecond + k * kNsPerSecond / 30;
        take.at(platform::nsToSeconds(ns));
        if (t.moment == Moment::inAPause && k == t.frames / 2) session.pause();
        take.screen->deliverFrame(frameAt(ns, k % 256, t.width, t.height));
        if (k < t.frames - t.lagFrames) {
            if (t.microphone) take.microphone->deliver(toneAt(ns, 1600, 1, microphoneFrames));
            microphoneFrames += 1600;
            if (t.systemAudio) take.screen->deliverSystemAudio(toneAt(ns, 1600, 2, k * 1600, 660));
            if (t.camera) take.camera->deliver(frameAt(ns, 200), *session.queues().camera);
        }
        if (t.settleEvery && k % t.settleEvery == 0) take.settle();
    }
    take.at(1000 + t.frames / 30.0);
    if (t.settlesBeforeStop) take.settle();
    if (t.quietMs) QThread::msleep(static_cast<unsigned long>(t.quietMs));
    const CaptureQueues& q = session.queues();
    const std::array queues{q.screen, q.audio, q.camera, q.control};
    for (size_t i = 0; i < queues.size(); ++i) {
        if (const int us = t.queueDelayUs[i]) queues[i]->async([us] { ::usleep(static_cast<useconds_t>(us)); });
    }

    const auto began = std::chrono::steady_clock::now();
    auto stopped = launch(session.stop(StopReason::user(), false));
    std::optional<Outcome<Recording::StopResult>> second;
    if (t.moment == Moment::withASecondStop) second = launch(session.stop(StopReason::lowDiskSpace(), true));
    if (!pumpUntil([&] { return stopped.isDone() && (!second || second->isDone()); })) {
        printThreads();
        return std::nullopt;
    }
    outcome = **stopped.value ? "finalised" : description((**stopped.value).error()).toStdString();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

TEST(RecordingSessionStopTest, EveryStopEndsWhereverItFalls) {
    const int takes = environmentNumber("NORVALE_STOP_STRESS_TAKES", kMoments);
    const int firstSeed = environmentNumber("NORVALE_STOP_STRESS_SEED", 1);
    const bool logsTakes = environmentNumber("NORVALE_STOP_STRESS_LOG", 0) != 0;
    double slowest = 0;
    for (int i = 0; i < takes; ++i) {
        const StressTake t = StressTake::drawn(i, static_cast<unsigned>(firstSeed + i));
        std::string outcome;
        const std::optional<double> took = stopOf(t, outcome);
        // A stop that does not end leaves nothing to tear down: the run ends with it.
        ASSERT_TRUE(took) << "the stop never ended, seed " << firstSeed + i << ", " << t.described();
        slowest = std::max(slowest, *took);
        if (logsTakes) std::fprintf(stderr, "seed %d, %s: %s in %.2f s\n", firstSeed + i, t.described().c_str(), outcome.c_str(), *took);
    }
    std::fprintf(stderr, "%d stops ended, the slowest in %.2f s\n", takes, slowest);
}
