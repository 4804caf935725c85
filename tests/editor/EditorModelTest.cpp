// The editor model on recorded takes: loading (failures, kept recordings, damaged edits, Space
// cuts, waveform), debounced saving through the real session writer on a manual clock, the
// status written into "session.json", undo and redo by name, closing, and the preview's reports
// moving the playhead and paging a zoomed timeline.

#include "editor/EditorModel.h"
#include "editor/PreviewPlayer.h"
#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "session/AppSettings.h"
#include "session/SpaceEvent.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace norvale::testing;
using platform::MediaTime;
using platform::TimeRange;
using Kind = EditorModel::Phase::Kind;

// Half a second in nanoseconds, handed to each model by makeModel. It is counted on the manual
// clock, so tests make a save due by advancing that clock and never by waiting.
constexpr int64_t kSaveDelayNs = 500'000'000;

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 600); }

TimeRange range(double start, double end) { return TimeRange::fromStartEnd(seconds(start), seconds(end)); }

// Twenty passes of at most 1 ms each, so that an event posted while handling another is handled
// too. The loop waits for no condition; where a test needs one to come true, it uses pumpUntil.
void pumpEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Reads in binary, so the bytes can be compared exactly with what a test wrote. A file that isn't
// there reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream closes on return, so the bytes are in place before a model
// made afterwards reads them.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file, a directory at that path and bytes that don't decode all give nullopt, so
// comparing the result with a list fails in each of these cases. The check for a regular file
// matters because one test puts a directory at this path.
std::optional<EditDecisionList> editsOnDisk(const SessionFolder& folder) {
    if (!fs::is_regular_file(folder.editsURL())) return std::nullopt;
    auto decoded = EditDecisionList::decode(readFile(folder.editsURL()));
    if (!decoded) return std::nullopt;
    return *decoded;
}

SessionManifest::Status statusOnDisk(const SessionFolder& folder) {
    auto manifest = SessionManifest::read(folder);
    // An ASSERT can't be used in a function that returns a value. The failed expectation marks the
    // test, and the fallback below is a status that no test here expects, so the caller's
    // comparison fails too.
    EXPECT_TRUE(manifest);
    return manifest ? manifest->status : SessionManifest::Status::recording;
}

// Changes the status alone and writes the rest of the manifest back as read. A failed ASSERT
// leaves only this helper; the calling test runs on.
void setStatusOnDisk(const SessionFolder& folder, SessionManifest::Status status) {
    auto manifest = SessionManifest::read(folder);
    ASSERT_TRUE(manifest);
    manifest->status = status;
    ASSERT_TRUE(SessionFolder::writeJsonFile(folder.manifestURL(), manifest->toJson()));
}

// A player the test drives: it records what the model asks and reports what the test says.
class FakePlayback final : public PreviewPlayback {
public:
    // Tests with this player must not reach for an engine. Those that need one pass no player and
    // let the model make its own.
    platform::PlaybackEngine& engine() override { std::abort(); }
    void update(const EditDecisionList& edits) override { updates.push_back(edits); }
    void setRenderSize(const platform::Size& size) override { sizes.push_back(size); }
    void seek(const MediaTime& time) override { seeks.push_back(time); }
    void setRate(float) override {}
    bool canPlay(float) const override { return true; }
    void step(int) override {}
    void redrawCurrentFrame() override {}
    void invalidate() override { ++invalidations; }

    // The callback is checked first because a test also reports after the model has closed, when
    // there may be nobody left to call.
    void reportTime(double s) {
        if (onTimeChange) onTimeChange(seconds(s));
    }
    void reportRate(float rate) {
        if (onRateChange) onRateChange(rate);
    }

    std::vector<EditDecisionList> updates;
    std::vector<platform::Size> sizes;
    std::vector<MediaTime> seeks;
    int invalidations = 0;
};

// 48 kHz mono: a 0.5 amplitude 440 Hz tone from 0.5 to 1.0 s and from 2.0 to 2.5 s, else silence.
std::vector<float> toneBursts() {
    // Three seconds are 144,000 samples, all silent at first. The bursts then fill samples 24,000
    // up to 48,000 and 96,000 up to 120,000, the end of each left out.
    std::vector<float> samples(3 * 48000, 0.0f);
    for (const auto& [from, to] : {std::pair{0.5, 1.0}, std::pair{2.0, 2.5}})
        for (int i = static_cast<int>(from * 48000); i < static_cast<int>(to * 48000); ++i)
            samples[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
    return samples;
}

// One recorded take serves the whole suite, while every test gets its own temporary folder,
// settings, clock and undo manager. Tests make a copy of the take, change that copy, and open a
// model on it with makeModel and settle.
class EditorModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TakeSpec spec;
        spec.systemAudio = false;
        spec.microphoneSamples = toneBursts();
        // The suite owns the take through a plain pointer from here until TearDownTestSuite
        // deletes it. It is shared by all tests, so whatever a test puts in its folder must be
        // removed again.
        s_take = makeTake(spec).release();
        ASSERT_TRUE(s_take);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // A copy of the take's folder that the test may change.
    SessionFolder copyOfTake(const std::string& name = "take") {
        // Copying onto files that already exist throws, so a name can be used again within a test
        // only after its folder is removed. Between tests names may repeat, since each has its own
        // temporary directory.
        const fs::path target = fs::path(m_dir.path().toStdString()) / name;
        fs::copy(s_take->folder().url, target, fs::copy_options::recursive);
        return SessionFolder{target};
    }

    // Without a playback the model makes a real player itself. The model is given pointers to the
    // fixture's clock and undo manager, so it must be gone before the fixture is; the tests hold
    // it in a local variable, which sees to that.
    std::unique_ptr<EditorModel> makeModel(const SessionFolder& folder, std::shared_ptr<PreviewPlayback> playback = nullptr,
                                           EditorModel::Seams seams = {}) {
        // A test may bring its own scheduler; otherwise saves wait on the manual clock that
        // advance() moves.
        if (!seams.scheduler) seams.scheduler = &m_clock;
        return std::make_unique<EditorModel>(folder, m_settings, &m_undo, std::move(playback), kSaveDelayNs, std::move(seams));
    }

    // Loads and waits until the phase and the waveform have settled.
    static bool settle(EditorModel& model) {
        model.load();
        // A failed phase ends the wait at once, without regard to the waveform. The result is
        // false if the model hasn't settled, so callers assert it before they look at anything
        // else.
        return pumpUntil([&] {
            return model.phase().kind != Kind::loading &&
                   (model.phase().kind == Kind::failed || model.waveform().kind != WaveformState::Kind::loading);
        });
    }

    // Runs what falls due on the manual clock and waits for the writes it hands over.
    void advance(EditorModel& model, double s) {
        // The order matters: moving the clock lets the debounce hand its write to the queue,
        // draining waits until that write is done, and pumping the events delivers the outcome to
        // the model. Drained first, the queue would not yet hold the write.
        m_clock.advanceSeconds(s);
        model.writer().queue().drain();
        pumpEvents();
    }

    static inline MadeTake* s_take = nullptr;
    QTemporaryDir m_dir;
    // Must stay above m_settings, which is built from it; members are initialised in the order
    // they are declared.
    platform::UserDefaults m_defaults;
    AppSettings m_settings{m_defaults};
    platform::ManualScheduler m_clock;
    platform::UndoManager m_undo;
};

TEST_F(EditorModelTest, LoadsTakesAndTellsWhatFailed) {
    // An error of nullopt skips all checks of the error, and an empty reason skips only the
    // reason. An empty logged text is a check of its own: nothing at all may be logged under
    // "editor".
    struct Case {
        const char* name;
        std::function<void(const SessionFolder&)> damage;
        Kind phase;
        std::optional<EditorError> error;
        QString reason;
        std::string logged;
    };
    const auto removeScreen = [](const SessionFolder& f) { fs::remove(f.screenURL()); };
    const Case cases[] = {
        {"a readable take", [](const SessionFolder&) {}, Kind::ready, std::nullopt, {}, {}},
        {"session.json not JSON", [](const SessionFolder& f) { writeFile(f.manifestURL(), "{ not json"); }, Kind::failed,
         EditorError::unreadableSession({}), {}, "Couldn’t read the manifest of take: "},
        {"screen.mov gone, camera and audio kept", removeScreen, Kind::failed,
         EditorError::screenMissing({"camera", "audio"}),
         "The camera and audio recordings were kept in the session folder.", "take has no readable screen recording"},
        {"screen.mov gone, camera kept",
         [&](const SessionFolder& f) {
             removeScreen(f);
             fs::remove(f.audioURL());
         },
         Kind::failed, EditorError::screenMissing({"camera"}), "The camera recording was kept in the session folder.",
         "take has no readable screen recording"},
        {"screen.mov gone, nothing kept",
         [&](const SessionFolder& f) {
             removeScreen(f);
             fs::remove(f.audioURL());
             fs::remove(f.cameraURL());
         },
         Kind::failed, EditorError::screenMissing({}), "Nothing else was recorded.", "take has no readable screen recording"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder folder = copyOfTake("take");
        c.damage(folder);
        // Capture starts before the model is made, because an unreadable manifest already fails
        // the model in its constructor. A fresh capture for each row keeps the count at exactly
        // one message.
        platform::LogCapture log;
        auto model = makeModel(folder);
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->phase().kind, c.phase);
        if (c.error) {
            ASSERT_TRUE(model->phase().error);
            EXPECT_EQ(model->phase().error->code, c.error->code);
            EXPECT_EQ(model->phase().error->keptFiles, c.error->keptFiles);
            if (!c.reason.isEmpty()) {
                EXPECT_EQ(failureReason(*model->phase().error), c.reason);
            }
            EXPECT_EQ(description(*model->phase().error),
                      c.error->code == EditorError::Code::screenMissing ? "The screen recording is missing."
                                                                        : "This recording can’t be opened.");
        }
        if (!c.logged.empty()) EXPECT_EQ(log.countContaining(c.logged), 1);
        else EXPECT_TRUE(log.messages("editor").empty());
        // The model goes before its folder does. The folder must go because the next row copies to
        // the same name, "take", which the expected log texts contain.
        model.reset();
        fs::remove_all(folder.url);
        ++row;
    }
    EXPECT_EQ(row, 5);
}

TEST_F(EditorModelTest, OpensEditsCutsCameraAndWaveformOfTheTake) {
    const SessionFolder folder = copyOfTake();
    // Away from the recorded Space from 1.2 to 1.8 s.
    writeFile(folder.spacesURL(), "{\"onSpace\":false,\"t\":1.2}\n{\"onSpace\":true,\"t\":1.8}\n");
    auto model = makeModel(folder);
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->phase().kind, Kind::ready);
    ASSERT_TRUE(model->media());
    // With no edits.json in the copy, the model starts a new list as long as the recording.
    EXPECT_EQ(model->edits().duration, model->media()->duration);
    // The one stretch away from the Space, 1.2 to 1.8 s, becomes one suggested cut, and it is
    // applied from the start.
    ASSERT_EQ(model->edits().suggestedCuts.size(), 1u);
    EXPECT_TRUE(model->edits().suggestedCuts[0].applied);
    EXPECT_EQ(model->playhead(), MediaTime::zero());
    EXPECT_TRUE(model->bubbleTrack());
    EXPECT_TRUE(model->recordedBubbleLayout());
    EXPECT_EQ(model->cameraSize(), (platform::Size{320, 240}));
    // Without bubble edits the source gives the recorded track unchanged.
    EXPECT_EQ(model->bubbleSource()->current(), *model->bubbleTrack());
    ASSERT_TRUE(model->playback()) << "the model makes its own player";

    // Peaks high in the bursts (0.5–1.0 s, 2.0–2.5 s) and low elsewhere.
    ASSERT_EQ(model->waveform().kind, WaveformState::Kind::ready);
    const WaveformPeaks& peaks = model->waveform().peaks;
    EXPECT_DOUBLE_EQ(peaks.peaksPerSecond, 100);
    // At 100 peaks a second, a tolerance of 3 peaks lets the waveform differ from the take's
    // length by 0.03 s.
    EXPECT_NEAR(static_cast<double>(peaks.values.size()), s_take->duration().seconds() * 100, 3);
    struct Stretch {
        double from, to;
        bool loud;
    };
    // Each stretch stays at least 0.1 s away from the edges of a burst, so no bin mixes tone and
    // silence. The limits of 0.2 and 0.05 lie well apart between the tone's amplitude of 0.5 and
    // silence.
    for (const Stretch& s : {Stretch{0.05, 0.4, false}, Stretch{0.6, 0.9, true}, Stretch{1.15, 1.85, false},
                             Stretch{2.1, 2.4, true}, Stretch{2.65, 2.9, false}}) {
        SCOPED_TRACE(s.from);
        // Asks for bins of 0.01 s starting at the stretch's beginning, so 0.6 to 0.9 s gives about
        // 30 of them. Every bin must pass, not just their average.
        const std::vector<float> bins = peaks.bins(static_cast<int>((s.to - s.from) * 100), s.from, 0.01);
        for (float bin : bins) {
            if (s.loud) EXPECT_GT(bin, 0.2f);
            else EXPECT_LT(bin, 0.05f);
        }
    }
    model->close();
}

TEST_F(EditorModelTest, OpensEditsAsStoredOrFreshWhenMissingOrDamaged) {
    {
        SCOPED_TRACE("damaged edits.json: logged, a fresh list, the file kept aside and the user told");
        const SessionFolder folder = copyOfTake("damaged");
        // JSON that breaks off in the middle, so decoding fails although the file can be read.
        writeFile(folder.editsURL(), "{\"duration\": ");
        platform::LogCapture log;
        auto model = makeModel(folder);
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(log.countContaining("Couldn’t read edits.json, starting again: "), 1);
        EXPECT_EQ(log.countContaining("Kept the damaged edits.json as edits.json.damaged-"), 1);
        EXPECT_EQ(model->edits(), EditDecisionList(model->media()->duration));
        // The end of the kept file's name isn't known beforehand, so the folder is searched by
        // prefix. Exactly one match shows the damaged file was set aside once.
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folder.url))
            if (entry.path().filename().string().rfind("edits.json.damaged-", 0) == 0) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(kept[0]), "{\"duration\": ");
        ASSERT_TRUE(model->editsNotice());
        EXPECT_TRUE(model->editsNotice()->startsWith(
            QString::fromUtf8("Your earlier edits of this recording couldn’t be read, so it opens without them.")));
        EXPECT_TRUE(model->editsNotice()->contains(QString::fromStdString(kept[0].filename().string())));
        // Saving new edits writes a new edits.json and must leave the kept file byte for byte as
        // it was.
        EditDecisionList trimmed = model->edits();
        trimmed.setTrimIn(seconds(0.5));
        model->applyEdits(trimmed, "Trim Start");
        advance(*model, 0.5);
        EXPECT_EQ(editsOnDisk(folder), trimmed);
        EXPECT_EQ(readFile(kept[0]), "{\"duration\": ");
        model->close();
    }
    {
        SCOPED_TRACE("stored edits open as stored, the playhead at the first kept time");
        const SessionFolder folder = copyOfTake("stored");
        EditDecisionList stored(seconds(3));
        stored.setTrimIn(seconds(1));
        // writeEdits puts the file into the shared take's folder. It is copied from there and then
        // removed, or every later copyOfTake would start with a trimmed list.
        s_take->writeEdits(stored);
        fs::copy_file(s_take->folder().editsURL(), folder.editsURL(), fs::copy_options::overwrite_existing);
        fs::remove(s_take->folder().editsURL());
        auto model = makeModel(folder);
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->edits(), stored);
        EXPECT_EQ(model->playhead(), seconds(1));
        model->close();
    }
    {
        SCOPED_TRACE("a take wholly off its Space opens with nothing cut; no audio.mov: no waveform");
        const SessionFolder folder = copyOfTake("offSpace");
        writeFile(folder.spacesURL(), "{\"onSpace\":false,\"t\":0}\n");
        fs::remove(folder.audioURL());
        auto model = makeModel(folder);
        ASSERT_TRUE(settle(*model));
        // The whole take is one stretch away from the Space. It is still suggested as a cut but
        // not applied, since applying it would leave nothing to play.
        ASSERT_EQ(model->edits().suggestedCuts.size(), 1u);
        EXPECT_FALSE(model->edits().suggestedCuts[0].applied);
        EXPECT_EQ(model->waveform(), WaveformState::unavailable());
        model->close();
    }
}

TEST_F(EditorModelTest, LoadsOnceAndACloseDuringALoadLeavesNoTrace) {
    const SessionFolder folder = copyOfTake();
    int loads = 0;
    EditorModel::Seams seams;
    std::optional<EditorModel::MediaLoad> held;
    // Stands in for the media loader. It counts the calls and keeps a handle on the load it
    // returns, so that the test can finish the load whenever it likes, here after the close.
    seams.loadMedia = [&](SessionFolder, std::stop_token stop) {
        ++loads;
        held.emplace(stop);
        return *held;
    };
    platform::LogCapture log;
    auto model = makeModel(folder, nullptr, seams);
    model->load();
    // A second call while the first load is still running must not start another.
    model->load();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(model->close(), std::nullopt);
    // The load finishing after the close changes nothing.
    held->resume(platform::unexpected(RenderError::readFailed("late")));
    pumpEvents();
    // The late failure must not turn the closed model into a failed one, and it isn't logged
    // either.
    EXPECT_EQ(model->phase(), EditorModel::Phase::loading());
    EXPECT_TRUE(log.messages("editor").empty());
    model->load();
    EXPECT_EQ(loads, 1);

    const SessionFolder bad = copyOfTake("bad");
    // Valid JSON but no manifest. The model is already failed once constructed, before load() is
    // called.
    writeFile(bad.manifestURL(), "[]");
    auto unreadable = makeModel(bad, nullptr, seams);
    EXPECT_EQ(unreadable->phase().kind, Kind::failed);
    unreadable->load();
    EXPECT_EQ(loads, 1) << "a failed model never loads";
}

TEST_F(EditorModelTest, ABurstOfEditsIsWrittenOnceAfterTheLast) {
    const SessionFolder folder = copyOfTake();
    auto model = makeModel(folder, std::make_shared<FakePlayback>());
    ASSERT_TRUE(settle(*model));
    EditDecisionList edits = model->edits();
    // Every edit must start the delay again. If the delay ran from the first edit, a write would
    // fall due during the fifth pass, at 5 × 0.1 = 0.5 s, and the check below would fail.
    for (int i = 0; i < 10; ++i) {
        edits.setTrimOut(seconds(2.9 - 0.1 * i));
        model->applyEdits(edits, "Trim End");
        advance(*model, 0.1);
        ASSERT_FALSE(fs::exists(folder.editsURL())) << "no write within the burst, edit " << i;
    }
    // The last pass already used 0.1 s of the delay. Another 0.39 s makes 0.49, still too early,
    // and the 0.01 s after that reaches 0.5 exactly.
    advance(*model, 0.39);
    EXPECT_FALSE(fs::exists(folder.editsURL()));
    advance(*model, 0.01);
    EXPECT_EQ(editsOnDisk(folder), edits);
    EXPECT_FALSE(model->hasUnsavedEdits());
    EXPECT_EQ(model->saveError(), std::nullopt);

    // Closing 0.1 s after an edit writes it before close() returns.
    edits.setTrimIn(seconds(0.3));
    model->applyEdits(edits, "Trim Start");
    // Only the clock moves here; nothing is drained. The save is still waiting when close() is
    // called, so close() has to write it and wait for the result.
    m_clock.advanceSeconds(0.1);
    EXPECT_EQ(model->close(), std::nullopt);
    EXPECT_EQ(editsOnDisk(folder), edits);
    // Nothing of the model runs after the close.
    EXPECT_EQ(m_clock.pendingCount(), 0u);
}

TEST_F(EditorModelTest, MarksTheSessionEditedOnceAsTheFileSays) {
    using Status = SessionManifest::Status;
    struct Case {
        const char* name;
        Status stored;
        Status after;
        int sessionChanges;
    };
    const Case cases[] = {
        {"finalised becomes edited", Status::finalised, Status::edited, 1},
        {"recovered becomes edited", Status::recovered, Status::edited, 1},
        {"edited writes nothing", Status::edited, Status::edited, 0},
        {"exported stays exported", Status::exported, Status::exported, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name is also its folder's name, so each row works on its own copy and no
        // folder has to be removed.
        const SessionFolder folder = copyOfTake(c.name);
        // The status must be on disk before the model is made, because the model takes its
        // manifest from the file.
        setStatusOnDisk(folder, c.stored);
        auto model = makeModel(folder, std::make_shared<FakePlayback>());
        ASSERT_TRUE(settle(*model));
        int changes = 0;
        model->onSessionChange = [&] { ++changes; };
        EditDecisionList edits = model->edits();
        // An advance of 0.6 s is longer than the delay, so the three edits are saved separately.
        // One session change in total therefore means that only one of the three saves altered the
        // status.
        for (double t : {0.2, 0.4, 0.6}) {
            edits.setTrimIn(seconds(t));
            model->applyEdits(edits, "Trim Start");
            advance(*model, 0.6);
        }
        EXPECT_EQ(statusOnDisk(folder), c.after);
        EXPECT_EQ(changes, c.sessionChanges);
        ASSERT_TRUE(model->manifest());
        EXPECT_EQ(model->manifest()->status, c.stored == Status::exported ? Status::exported : Status::edited);
        model->close();
    }
}

TEST_F(EditorModelTest, FailedWritesShowAndAreWrittenAgain) {
    const SessionFolder folder = copyOfTake();
    auto model = makeModel(folder, std::make_shared<FakePlayback>());
    ASSERT_TRUE(settle(*model));
    // Kept to put the manifest back later as it was before the first edit. The edited status found
    // at the end then has to come from a new write.
    const std::string manifestBytes = readFile(folder.manifestURL());

    // "edits.json" is a directory, and "session.json" became one after the model read it.
    fs::create_directory(folder.editsURL());
    fs::remove(folder.manifestURL());
    fs::create_directory(folder.manifestURL());
    EditDecisionList edits = model->edits();
    edits.setTrimIn(seconds(0.5));
    model->applyEdits(edits, "Trim Start");
    advance(*model, 0.5);
    ASSERT_TRUE(model->saveError());
    EXPECT_TRUE(model->hasUnsavedEdits()) << "the failed write is written again by the next save";
    // The model's own manifest already says edited although the file couldn't be written. The
    // retry must therefore not depend on the status in memory alone.
    EXPECT_EQ(model->manifest()->status, SessionManifest::Status::edited);

    fs::remove(folder.editsURL());
    fs::remove(folder.manifestURL());
    writeFile(folder.manifestURL(), manifestBytes);
    // Taking the obstacles away writes nothing by itself; this next edit starts the save that also
    // carries the failed ones.
    edits.setTrimOut(seconds(2.5));
    model->applyEdits(edits, "Trim End");
    advance(*model, 0.5);
    EXPECT_EQ(model->saveError(), std::nullopt);
    EXPECT_EQ(editsOnDisk(folder), edits);
    EXPECT_EQ(statusOnDisk(folder), SessionManifest::Status::edited) << "the status write was retried";

    // A failure of the last writes is what close() returns.
    fs::remove(folder.editsURL());
    fs::create_directory(folder.editsURL());
    edits.setTrimOut(seconds(2.0));
    model->applyEdits(edits, "Trim End");
    // The clock hasn't moved since the edit, so this failure comes from the write that close()
    // makes itself.
    const std::optional<QString> failure = model->close();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains("edits.json")) << failure->toStdString();
}

TEST_F(EditorModelTest, UndoAndRedoRestoreWholeListsByNameAndSaveThem) {
    const SessionFolder folder = copyOfTake();
    auto model = makeModel(folder, std::make_shared<FakePlayback>());
    ASSERT_TRUE(settle(*model));
    const EditDecisionList original = model->edits();
    EditDecisionList cut = original;
    cut.cuts = EditDecisionList::mergedRanges({range(0.5, 1.0)}, cut.trimRange());
    // Builds on the cut list, so undoing the trim has to bring back the cut and not the original.
    EditDecisionList trimmed = cut;
    trimmed.setTrimIn(seconds(0.2));
    model->applyEdits(cut, "Cut");
    model->applyEdits(trimmed, "Trim Start");

    // The steps run in order, each from the state the last one left. A title without a name,
    // "Undo" or "Redo", means that nothing is left in that direction.
    struct Step {
        const char* name;
        bool isUndo;
        const EditDecisionList* expected;
        const char* undoTitle;
        const char* redoTitle;
    };
    const Step steps[] = {
        {"undo the trim", true, &cut, "Undo Cut", "Redo Trim Start"},
        {"undo the cut", true, &original, "Undo", "Redo Cut"},
        {"redo the cut", false, &cut, "Undo Cut", "Redo Trim Start"},
        {"redo the trim", false, &trimmed, "Undo Trim Start", "Redo"},
        {"undo the trim again", true, &cut, "Undo Cut", "Redo Trim Start"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.isUndo) m_undo.undo();
        else m_undo.redo();
        EXPECT_EQ(model->edits(), *s.expected);
        EXPECT_EQ(m_undo.undoMenuItemTitle().toStdString(), s.undoTitle);
        EXPECT_EQ(m_undo.redoMenuItemTitle().toStdString(), s.redoTitle);
        // An undo or redo is saved through the same delay as an edit, so the file must follow
        // every step.
        advance(*model, 0.5);
        EXPECT_EQ(editsOnDisk(folder), *s.expected);
    }

    model->close();
    EXPECT_FALSE(m_undo.canUndo());
    EXPECT_FALSE(m_undo.canRedo());
    // Nothing registered after the close either.
    model->applyEdits(trimmed, "Trim Start");
    EXPECT_FALSE(m_undo.canUndo());
}

TEST_F(EditorModelTest, PlayerReportsMoveThePlayheadAndPageAZoomedTimeline) {
    const SessionFolder folder = copyOfTake();
    auto player = std::make_shared<FakePlayback>();
    auto model = makeModel(folder, player);
    ASSERT_TRUE(settle(*model));
    // Wired at the end of opening: the edits, then a seek to the playhead.
    ASSERT_EQ(player->updates.size(), 1u);
    // The copy has no trim, so the first kept time is zero.
    EXPECT_EQ(player->seeks, std::vector<MediaTime>{MediaTime::zero()});
    model->updatePreviewViewSize({640, 360}, 1);
    model->updatePreviewViewSize({640, 360}, 1);
    EXPECT_EQ(player->sizes.size(), 2u) << "the player hears every size and ignores repeats itself";

    // A 100 s list, zoom 4: the window spans 25 s.
    model->applyEdits(EditDecisionList(seconds(100)), "Test");
    struct Case {
        const char* name;
        double start;
        double report;
        double playheadBefore;
        double expectedStart;
    };
    // The window shows 100 / 4 = 25 s. From 0, a report of 25.5 is past the right edge and becomes
    // the new start. From 25, a report of 24.5 should end the page there, but 24.5 - 25 = -0.5 is
    // clamped to 0. A report of exactly 25 doesn't page. In the last row the playhead goes from 5
    // to 10 while the window shows 50 to 75, so it was never in view and the window stays.
    const Case cases[] = {
        {"plays off the right edge: the next page begins there", 0, 25.5, 20, 25.5},
        {"plays off the left edge: the page ends there, clamped", 25, 24.5, 30, 0},
        {"exactly at the edge stays", 0, 25, 20, 0},
        {"a window already off the playhead is not pulled", 50, 10, 5, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the whole list, so the zoom and start of the row before don't
        // carry over.
        model->zoomTimelineToFit();
        model->zoomTimeline(4, 0);
        model->scrollTimelineTo(c.start);
        ASSERT_EQ(model->timelineViewport(), (TimelineViewport{4, c.start}));
        // Sets where the playhead comes from, since paging depends on whether it was in view
        // before the move. This first report must not move the window itself.
        player->reportTime(c.playheadBefore);
        ASSERT_EQ(model->timelineViewport().start, c.start);
        player->reportTime(c.report);
        EXPECT_EQ(model->playhead(), seconds(c.report));
        EXPECT_DOUBLE_EQ(model->timelineViewport().start, c.expectedStart);
    }

    model->setScrubbing(true);
    player->reportTime(70);
    // 10 is the last table row's report; the 70 reported while scrubbing is dropped.
    EXPECT_EQ(model->playhead(), seconds(10)) << "the timeline owns the playhead while scrubbing";
    model->setScrubbing(false);

    int shuttleSignals = 0;
    QObject::connect(model.get(), &EditorModel::shuttleChanged, [&] { ++shuttleSignals; });
    player->reportRate(2);
    player->reportRate(2);
    EXPECT_EQ(shuttleSignals, 2) << "every rate report notifies";
    // A rate that isn't finite counts as stopped. The reports of 2 came before, so 0 here is a
    // real change.
    player->reportRate(NAN);
    EXPECT_EQ(model->shuttle().rate, 0);
    player->reportRate(INFINITY);
    EXPECT_EQ(model->shuttle().rate, 0);

    model->close();
    // The test's own shared pointer keeps the player alive after the model lets go of it, which is
    // what makes the late report below possible.
    EXPECT_EQ(player->invalidations, 1);
    EXPECT_EQ(model->playback(), nullptr);
    player->reportTime(3);
    EXPECT_EQ(model->playhead(), seconds(10)) << "no report reaches a closed model";
}

TEST_F(EditorModelTest, ZoomAndScrollCommands) {
    const SessionFolder folder = copyOfTake();
    auto model = makeModel(folder, std::make_shared<FakePlayback>());
    EXPECT_FALSE(model->zoomTimelineIn()) << "not while loading";
    ASSERT_TRUE(settle(*model));
    struct Case {
        const char* name;
        double duration;
        TimelineViewport before;
        // Zooming in keeps the playhead at the same place in the window. At 30 of 120 s it is a
        // quarter of the way in; at zoom 2 the window spans 60 s, so it starts at 30 - 15 = 15. A
        // playhead out of view is replaced by the window's middle: 25 for a window of 0 to 50 s,
        // so the 25 s window at zoom 4 starts at 12.5.
        double playhead;
        std::function<bool(EditorModel&)> command;
        // False means the command changed nothing: in every such row the viewport after equals the
        // one before.
        bool result;
        TimelineViewport after;
    };
    const auto in = [](EditorModel& m) { return m.zoomTimelineIn(); };
    const auto out = [](EditorModel& m) { return m.zoomTimelineOut(); };
    const auto fit = [](EditorModel& m) { return m.zoomTimelineToFit(); };
    // Zooming in doubles the zoom, but the short lists show a limit that keeps at least 1 s in the
    // window: 3 s stops at zoom 3, and 0.8 s can't be zoomed. Scrolling is kept within the list.
    // For 100 s at zoom 4 the last start is 75, so a scroll of -5 asked for from 90 counts from 75
    // and ends at 70.
    const Case cases[] = {
        {"zoom in around the playhead", 120, {1, 0}, 30, in, true, {2, 15}},
        {"a recording under a second cannot zoom", 0.8, {1, 0}, 0, in, false, {1, 0}},
        {"3 s at zoom 2 goes to 3, not 4", 3, {2, 0}, 0, in, true, {3, 0}},
        {"3 s at zoom 3 refuses", 3, {3, 0}, 0, in, false, {3, 0}},
        {"zoom out at 1 refuses", 120, {1, 0}, 0, out, false, {1, 0}},
        {"zoom out from 2 returns to the whole", 120, {2, 30}, 40, out, true, {1, 0}},
        {"fit from 8", 120, {8, 40}, 0, fit, true, {1, 0}},
        {"fit at 1 refuses", 120, {1, 0}, 0, fit, false, {1, 0}},
        {"an off-screen playhead zooms around the middle", 100, {2, 0}, 80, in, true, {4, 12.5}},
        {"scroll far left stops at 0", 100, {4, 30}, 0, [](EditorModel& m) { return m.scrollTimeline(-1000); }, true, {4, 0}},
        {"scroll at zoom 1 passes on", 100, {1, 0}, 0, [](EditorModel& m) { return m.scrollTimeline(5); }, false, {1, 0}},
        {"scroll from a start past the end", 100, {4, 90}, 0, [](EditorModel& m) { return m.scrollTimeline(-5); }, true, {4, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the setup matters. The list comes first because its length limits zoom and
        // scroll, and the playhead is reported while the whole list is shown, so that it can't
        // page the window. Scrolling comes after zooming, since at zoom 1 there is nothing to
        // scroll.
        model->applyEdits(EditDecisionList(seconds(c.duration)), "Test");
        model->zoomTimelineToFit();
        static_cast<FakePlayback*>(model->playback())->reportTime(c.playhead);
        // Zoom 1 is what zoomTimelineToFit has just left, so those rows need no zoom.
        if (c.before.zoom > 1) model->zoomTimeline(c.before.zoom, 0);
        model->scrollTimelineTo(c.before.start);
        EXPECT_EQ(c.command(*model), c.result);
        EXPECT_DOUBLE_EQ(model->timelineViewport().zoom, c.after.zoom);
        EXPECT_DOUBLE_EQ(model->timelineViewport().start, c.after.start);
    }
    model->close();
}

TEST_F(EditorModelTest, ItsOwnPlayerGetsReadyAndPlays) {
    const SessionFolder folder = copyOfTake();
    auto model = makeModel(folder);
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->playback());
    model->updatePreviewViewSize({640, 360}, 1);
    ASSERT_TRUE(pumpUntil([&] { return model->previewState() != PreviewState::preparing(); }));
    // The wait ends as soon as the state is no longer preparing, whatever comes next, so ready has
    // to be checked separately.
    EXPECT_EQ(model->previewState(), PreviewState::ready());
    model->playback()->setRate(1);
    // Playback runs in real time here, not on the manual clock. The playhead moves only because
    // the player's reports arrive while events are pumped.
    EXPECT_TRUE(pumpUntil([&] { return model->playhead() > seconds(0.5); }));
    EXPECT_EQ(model->shuttle().rate, 1);
    model->close();
}

// Needs no fixture, as the texts follow from the error value alone.
TEST(EditorErrorTest, Texts) {
    struct Case {
        const char* name;
        EditorError error;
        QString description;
        QString reason;
    };
    // The wording follows the number of kept files: one gives "recording was", two are joined with
    // "and" and give "recordings were", and none has a sentence of its own. An unreadable session
    // passes its own reason through unchanged.
    const Case cases[] = {
        {"unreadable", EditorError::unreadableSession("The file is damaged."), "This recording can’t be opened.",
         "The file is damaged."},
        {"nothing kept", EditorError::screenMissing({}), "The screen recording is missing.", "Nothing else was recorded."},
        {"audio kept", EditorError::screenMissing({"audio"}), "The screen recording is missing.",
         "The audio recording was kept in the session folder."},
        {"both kept", EditorError::screenMissing({"camera", "audio"}), "The screen recording is missing.",
         "The camera and audio recordings were kept in the session folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(description(c.error), c.description);
        EXPECT_EQ(failureReason(c.error), c.reason);
    }
}

}  // namespace
}  // namespace norvale
