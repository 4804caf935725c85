// The editor model's operations on a 2-hour take whose edit list holds 1,000 cuts, 200 speed
// ranges and 300 volume ranges, each call timed on the GUI thread as the window makes it:
//   a cut, its undo and its redo; canCutSelection over a fresh selection; a jump of 10 s of
//   edited time; one step of a trim drag; and the preview's composition build (which the player
//   runs off the GUI thread, timed here on its own).
// Median and worst of each are printed against the 5 ms a GUI-thread operation may take. The
// peer, measured in the same run, is the edit list doing the same work alone (copy, candidate,
// comparison, mapping), so the ratio is what the model adds: its undo step, the player's copy,
// the observers and the save it schedules. The composition's peer is the build of the same take
// with nothing edited.
// The movies (320×180 screen and 160×120 camera at 1 fps, mono AAC) are made once with ffmpeg
// and kept in the folder given (default /tmp). Build it in Release; run it again under
// `taskset -c 0,1` for two cores.

#include "editor/CompositionBuilder.h"
#include "editor/EditorModel.h"
#include "editor/PreviewPlayer.h"
#include "editor/TrimEdge.h"
#include "platform/core/UndoManager.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;
namespace fs = std::filesystem;

namespace {

constexpr double kTakeSeconds = 2 * 3600;
constexpr int kCuts = 1000;
constexpr int kSpeeds = 200;
constexpr int kVolumes = 300;
constexpr double kBudgetMs = 5;
constexpr int kRounds = 200;
constexpr int kBuilds = 20;
constexpr float kGains[] = {0.25f, 0.5f, 0.75f, 1.25f, 1.5f, 2.0f};

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }

// Cuts of 1 s every 7.2 s, speed ranges of 3 s every 36 s (1.25× to 4×), volume ranges of 2 s
// every 24 s: spread over the whole take, some overlapping each other.
EditDecisionList busyList() {
    EditDecisionList list(sec(kTakeSeconds));
    std::vector<TimeRange> cuts;
    for (int i = 0; i < kCuts; ++i) cuts.push_back(TimeRange{sec(i * 7.2 + 0.5), sec(1)});
    list.cuts = EditDecisionList::mergedRanges(cuts, list.trimRange());
    for (int i = 0; i < kSpeeds; ++i) list.setSpeed(1.25 + (i % 8) * 0.25 + (i % 3 == 0 ? 1.25 : 0), TimeRange{sec(i * 36 + 2), sec(3)});
    for (int i = 0; i < kVolumes; ++i) list.setVolume(kGains[i % 6], TimeRange{sec(i * 24 + 4), sec(2)});
    return list;
}

struct Spread {
    double median = 0;
    double worst = 0;
};

Spread spread(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Milliseconds of one call of `f`.
double timed(const std::function<void()>& f) {
    const double start = bench::now();
    f();
    return (bench::now() - start) * 1000;
}

void pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& peer, const char* peerName) {
    const Spread o = spread(ours);
    const Spread p = spread(peer);
    std::printf("%-26s %4zu calls  median %7.3f ms  worst %7.3f ms  (%s the %.0f ms budget)   %-30s median %7.3f ms  ratio %6.2f\n",
                what, ours.size(), o.median, o.worst, o.worst <= kBudgetMs ? "within" : "OVER", kBudgetMs, peerName,
                p.median, p.median > 0 ? o.median / p.median : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path cache = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::string length = std::to_string(static_cast<int>(kTakeSeconds));
    const fs::path screen = cache / "norvale-bench-editor-ops-screen.mov";
    const fs::path camera = cache / "norvale-bench-editor-ops-camera.mov";
    const fs::path audio = cache / "norvale-bench-editor-ops-audio.mov";
    std::printf("making the 2-hour movies (once)...\n");
    std::fflush(stdout);
    if (!bench::makeMovieOnce(screen, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-t", length, "-c:v", "libx264", "-preset",
                       "ultrafast", "-g", "60", "-pix_fmt", "yuv420p"}) ||
        !bench::makeMovieOnce(camera, {"-f", "lavfi", "-i", "color=c=red:size=160x120:rate=1", "-t", length, "-c:v", "libx264", "-preset",
                       "ultrafast", "-g", "60", "-pix_fmt", "yuv420p"}) ||
        !bench::makeMovieOnce(audio, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", length, "-ac", "1", "-c:a", "aac",
                      "-b:a", "32k"})) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return 1;
    }

    // A finished session of those movies with the busy list as its "edits.json".
    QTemporaryDir dir;
    const SessionFolder folder{fs::path(dir.path().toStdString()) / "take"};
    fs::create_directories(folder.url);
    fs::create_symlink(screen, folder.screenURL());
    fs::create_symlink(camera, folder.cameraURL());
    fs::create_symlink(audio, folder.audioURL());
    SessionManifest manifest;
    manifest.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    manifest.status = SessionManifest::Status::finalised;
    manifest.source.contentPixelSize = {320, 180};
    manifest.source.contentPointSize = {320, 180};
    manifest.duration = kTakeSeconds;
    manifest.hasCamera = true;
    manifest.hasMicrophone = true;
    const EditDecisionList list = busyList();
    if (!manifest.write(folder) || !SessionFolder::writeJsonFile(folder.editsURL(), list.toJson())) {
        std::fprintf(stderr, "could not write the session\n");
        return 1;
    }

    platform::UserDefaults defaults(fs::path(dir.path().toStdString()) / "settings.json");
    AppSettings settings(defaults);
    platform::UndoManager undo;
    // The model's own player, never sized: it takes every edit as the window's would, but builds
    // nothing, so no build runs beside the timed calls.
    EditorModel model(folder, settings, &undo, nullptr, 500'000'000);
    model.load();
    while (model.phase().kind == EditorModel::Phase::Kind::loading || model.waveform().kind == WaveformState::Kind::loading)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (model.phase().kind != EditorModel::Phase::Kind::ready || !(model.edits() == list)) {
        std::fprintf(stderr, "the model did not open the take with its list\n");
        return 1;
    }
    const EditDecisionList& edits = model.edits();
    std::printf("list: %zu cuts, %zu speeds, %zu volumes, %zu pieces, %.0f s kept of %.0f s\n", edits.cuts.size(),
                edits.speeds.size(), edits.volumes.size(), edits.playbackPieces().size(), edits.editedLength().seconds(),
                kTakeSeconds);

    std::mt19937 random(35);
    std::uniform_real_distribution<double> anywhere(60, kTakeSeconds - 60);
    volatile bool sink = false;

    // A cut, its undo and its redo; the model then goes back to the busy list, untimed.
    std::vector<double> cutMs, undoMs, redoMs, cutPeerMs, installPeerMs;
    for (int i = 0; i < kRounds; ++i) {
        const TimeRange range{sec(anywhere(random)), sec(0.4)};
        bool cut = false;
        cutMs.push_back(timed([&] { cut = model.cut(range, QStringLiteral("Cut")); }));
        if (!cut) {
            cutMs.pop_back();
            continue;
        }
        undoMs.push_back(timed([&] { undo.undo(); }));
        redoMs.push_back(timed([&] { undo.redo(); }));
        undo.undo();
        pump();
        cutPeerMs.push_back(timed([&] {
            EditDecisionList candidate = model.edits();
            std::vector<TimeRange> cuts = candidate.cuts;
            cuts.push_back(range);
            candidate.cuts = EditDecisionList::mergedRanges(std::move(cuts), candidate.trimRange());
            sink = !(candidate == model.edits()) && candidate.keepsMinimumLength();
        }));
        installPeerMs.push_back(timed([&] {
            EditDecisionList copy = model.edits();
            sink = copy == list;
        }));
    }

    // canCutSelection over a fresh selection each time.
    std::vector<double> canCutMs;
    for (int i = 0; i < kRounds; ++i) {
        const double start = anywhere(random);
        model.setSelection(sec(start), sec(start + 5));
        canCutMs.push_back(timed([&] { sink = model.canCutSelection(); }));
    }
    model.clearSelection();

    // A jump of 10 s of edited time from a random playhead; the peer maps the same way.
    std::vector<double> jumpMs, jumpPeerMs;
    for (int i = 0; i < kRounds; ++i) {
        model.seek(sec(anywhere(random)));
        pump();
        const MediaTime from = model.playhead();
        jumpPeerMs.push_back(timed([&] {
            const MediaTime edited = edits.editedTime(edits.keptTimeClamping(from)).value_or(edits.editedLength());
            sink = edits.sourceTime(edited + sec(10)).isNumeric();
        }));
        jumpMs.push_back(timed([&] { sink = model.jump(10); }));
    }

    // A trim drag of the end handle over 200 steps, 5 s apart; then undone, untimed.
    std::vector<double> trimMs, trimPeerMs;
    for (int i = 0; i < kRounds; ++i) {
        const MediaTime to = sec(kTakeSeconds - 1 - i * 5.0);
        trimMs.push_back(timed([&] { model.updateTrimDrag(TrimEdge::end, to); }));
        trimPeerMs.push_back(timed([&] {
            EditDecisionList candidate = list;
            candidate.setTrimOut(list.clampedTrimEnd(to));
            sink = candidate == model.edits();
        }));
    }
    model.endTrimDrag(TrimEdge::end);
    undo.undo();
    pump();

    // The preview's composition build at 1280×720, and the same take unedited.
    const SessionMedia media = *model.media();
    const CompositionRequest request{.frameRate = 30, .mode = CompositionMode::preview, .bubble = model.bubbleSource(),
                                     .renderSize = {1280, 720}};
    std::vector<double> buildMs, buildPeerMs;
    const EditDecisionList unedited(media.duration);
    for (int i = 0; i < kBuilds; ++i) {
        buildMs.push_back(timed([&] { sink = buildComposition(media, model.edits(), request).hasValue(); }));
        buildPeerMs.push_back(timed([&] { sink = buildComposition(media, unedited, request).hasValue(); }));
    }

    std::printf("on %d usable cores\n", bench::usableCores());
    print("cut", cutMs, cutPeerMs, "the list's cut alone");
    print("undo of the cut", undoMs, installPeerMs, "a copy and comparison");
    print("redo of the cut", redoMs, installPeerMs, "a copy and comparison");
    print("canCutSelection", canCutMs, cutPeerMs, "the list's cut alone");
    print("jump 10 s", jumpMs, jumpPeerMs, "the list's mappings alone");
    print("trim-drag step", trimMs, trimPeerMs, "the list's trim alone");
    print("preview composition build", buildMs, buildPeerMs, "build of the unedited take");
    std::printf("(the player builds its composition on its own queue, off the GUI thread, %.0f ms after the last edit)\n",
                PreviewPlayer::kEditRebuildDelayNs / 1e6);
    model.close();
    return 0;
}
