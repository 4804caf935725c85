/*
 * Checks that settings read, write, notify and persist as promised, over stores held in memory or
 * in a file. A `Snapshot` copies the settings out through their getters, so one comparison covers
 * them together. Persistence is checked by building a second `AppSettings`, over the same store or
 * over a new one that reads the same file, because the first object could answer from its own
 * memory. One test also counts disk syncs by thread, through an `fsync` defined here that still
 * does the real work.
 */
#include "session/AppSettings.h"
#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

// Every fsync of the code linked into this program goes through here while a test watches: the
// executable's definition takes the place of the C library's.
namespace {
// Atomic because the syncs are counted on whichever thread makes them while the test thread sets
// and reads these. The flag is raised last, after the thread id and both counters are set.
std::atomic<bool> g_watchFsync{false};
std::atomic<std::thread::id> g_watchedThread{};
std::atomic<int> g_fsyncsOnWatchedThread{0};
std::atomic<int> g_fsyncsElsewhere{0};
}  // namespace

extern "C" int fsync(int fd) {
    // The conditional picks one of the two counters and the increment applies to that one.
    if (g_watchFsync.load()) ++(std::this_thread::get_id() == g_watchedThread.load() ? g_fsyncsOnWatchedThread : g_fsyncsElsewhere);
    // Goes straight to the kernel: calling `fsync` by name here would call this function again
    // without end. The result and errno reach the caller as usual.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

using namespace norvale;
using platform::Rect;
using platform::UserDefaults;
using Key = AppSettings::Key;

namespace {

// Only names the path. The subfolder does not exist in a fresh temporary directory, and the tests
// leave it to the store to create it.
std::filesystem::path settingsFile(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.path().toStdString()) / "org.norvale.Norvale" / "settings.json";
}

// Every setting, so that two models can be compared whole.
struct Snapshot {
    // `snapshot()`, `kDefaults` and `changed` fill these fields by position. A new field must go
    // in the same place in all four, and two neighbouring booleans that swap places would still
    // compile.
    int64_t captureFrameRate;
    bool showsCursor, showsClicks;
    int64_t countdownSeconds;
    bool prefersSecondaryDisplayForControls, showsRecordingOutline, cameraEnabled;
    std::optional<std::string> cameraDeviceID;
    BubbleStyle bubbleStyle;
    bool centerStageEnabled, microphoneEnabled;
    std::optional<std::string> microphoneDeviceID;
    bool voiceIsolationEnabled;
    double voiceIsolationStrength;
    VoiceIsolationModel voiceIsolationModel;
    bool systemAudioEnabled;
    int64_t exportFrameRate;
    ExportQuality exportQuality;
    ExportCodec exportCodec;
    bool normalisesLoudness;
    double loudnessTarget;
    std::optional<AppSettings::Bytes> exportFolderBookmark, recordingsFolderBookmark;
    bool deletesSessionAfterExport;
    int64_t sessionRetentionDays;
    bool hasCompletedOnboarding;
    AppSettings::Regions lastRegions;
    PickerMode lastPickerMode;
    std::vector<std::string> recentlyOpenedRecordings;
    // Compares field by field, so a snapshot that holds a not-a-number double is unequal even to
    // itself.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const AppSettings& s) {
    return {s.captureFrameRate(), s.showsCursor(), s.showsClicks(), s.countdownSeconds(),
            s.prefersSecondaryDisplayForControls(), s.showsRecordingOutline(), s.cameraEnabled(), s.cameraDeviceID(),
            s.bubbleStyle(), s.centerStageEnabled(), s.microphoneEnabled(), s.microphoneDeviceID(),
            s.voiceIsolationEnabled(), s.voiceIsolationStrength(), s.voiceIsolationModel(), s.systemAudioEnabled(),
            s.exportFrameRate(), s.exportQuality(), s.exportCodec(), s.normalisesLoudness(), s.loudnessTarget(),
            s.exportFolderBookmark(), s.recordingsFolderBookmark(), s.deletesSessionAfterExport(),
            s.sessionRetentionDays(), s.hasCompletedOnboarding(), s.lastRegions(), s.lastPickerMode(),
            s.recentlyOpenedRecordings()};
}

// `BubbleStyle{}` here is whatever the type's own defaults are, so this comparison cannot notice a
// change in them; the fresh-store test pins those numbers one by one.
const Snapshot kDefaults = {
    60, true, false, 3, false, true, true, std::nullopt, BubbleStyle{}, false, true, std::nullopt, true, 1.0,
    VoiceIsolationModel::highQualityVoice, false, 60, ExportQuality::standard, ExportCodec::h264, true, -16.0,
    std::nullopt, std::nullopt, false, 0, false, {}, PickerMode::display, {},
};

// Copies the characters without a terminating zero.
UserDefaults::Bytes bytes(std::string_view text) { return UserDefaults::Bytes(text.begin(), text.end()); }

struct Recorder {
    std::vector<Key> keys;
    // The closure keeps a pointer to this recorder, so the recorder must stay in place for as long
    // as the observer may be called.
    AppSettings::Observer observer() {
        return [this](Key k) { keys.push_back(k); };
    }
};

}  // namespace

TEST(AppSettingsTest, FreshStoreYieldsTheDefaultsAndWritesNothing) {
    UserDefaults defaults;
    AppSettings settings(defaults);
    EXPECT_EQ(snapshot(settings), kDefaults);
    // Looking up a missing setting must not store its default, or a later change of the default
    // would not reach people who never chose a value.
    EXPECT_TRUE(defaults.keys().empty());
    const BubbleStyle& style = settings.bubbleStyle();
    EXPECT_EQ(style.size, 0.24);
    EXPECT_EQ(style.cornerRadius, 0.22);
    EXPECT_EQ(style.shadow, (BubbleShadow{true, 0.35, 0.06, 0.02}));
    EXPECT_TRUE(style.mirror && style.visible);
    EXPECT_EQ(style.center, (platform::Point{0.09, 0.84}));
    EXPECT_EQ(style.framing.zoom, 1);
    EXPECT_EQ(AppSettings::keyName(Key::captureFrameRate), "captureFrameRate");
    EXPECT_EQ(AppSettings::keyName(Key::recentlyOpenedRecordings), "recentlyOpenedRecordings");
}

TEST(AppSettingsTest, StoredValuesOfTheWrongKindReadAsDefaults) {
    UserDefaults defaults;
    // Each value would give something other than the default if it were read leniently. An integer
    // 0 for `cameraEnabled` would turn off a camera that is on by default, and `true` for
    // `loudnessTarget` would become 1 instead of -16. Names of choices are case-sensitive, so
    // "High" is not a quality, and 30.0 is refused for a whole-number setting even though nothing
    // is lost. In `lastRegions` the JSON is well formed, but its second pair has one number.
    const std::vector<std::pair<std::string, UserDefaults::Value>> stored = {
        {"captureFrameRate", 29.97},
        {"showsCursor", std::string("no")},
        {"showsClicks", std::string("yes")},
        {"countdownSeconds", std::string("5")},
        {"cameraEnabled", int64_t(0)},
        {"cameraDeviceID", int64_t(7)},
        {"bubbleStyle", bytes("{not json")},
        {"microphoneDeviceID", bytes("usb-mic")},
        {"voiceIsolationStrength", std::string("0.5")},
        {"voiceIsolationModel", std::string("Voice")},
        {"exportQuality", std::string("High")},
        {"exportCodec", bytes("hevc")},
        {"loudnessTarget", true},
        {"exportFolderBookmark", std::string("/home/me")},
        {"sessionRetentionDays", 30.0},
        {"lastRegions", bytes(R"({"display-1":[[0,0],[10]]})")},
        {"lastPickerMode", std::string("area")},
        {"recentlyOpenedRecordings", std::string("/one/path")},
    };
    for (const auto& [key, value] : stored) defaults.set(key, value);
    AppSettings settings(defaults);
    EXPECT_EQ(snapshot(settings), kDefaults);
    // Reading never writes: the odd values stay until the settings are assigned.
    EXPECT_EQ(defaults.stringValue("voiceIsolationModel"), "Voice");
    EXPECT_EQ(defaults.dataValue("bubbleStyle"), bytes("{not json"));
    // Assigns the value that was just read. It equals the current one, yet it must be written, and
    // so replaces the unreadable bytes.
    settings.setBubbleStyle(settings.bubbleStyle());
    EXPECT_EQ(AppSettings(defaults).bubbleStyle(), BubbleStyle{});
    EXPECT_NE(defaults.dataValue("bubbleStyle"), bytes("{not json"));

    // The one conversion that is accepted: a whole number stored for a fractional setting is
    // widened, here -14 to -14.0.
    UserDefaults wholeNumber;
    wholeNumber.set("loudnessTarget", int64_t(-14));
    EXPECT_EQ(AppSettings(wholeNumber).loudnessTarget(), -14.0);
}

TEST(AppSettingsTest, EverySettingSurvivesARelaunch) {
    QTemporaryDir dir;
    BubbleStyle style;
    style.size = 0.9;   // kept as assigned: the settings clamp nothing
    style.center = {0.5, 0.25};
    style.shadow.enabled = false;
    // Every value differs from its default, so a setter that stores nothing or a getter that reads
    // the wrong key shows up. The countdown of 0 and the retention of -3 also check that odd
    // numbers come back unaltered.
    const Snapshot changed = {
        30, false, true, 0, true, false, false, std::string("cam-2"), style, true, false, std::string("mic:usb"),
        false, 0.25, VoiceIsolationModel::voice, true, 24, ExportQuality::high, ExportCodec::hevc, false, -23.5,
        bytes("export-folder"), bytes("recordings-folder"), true, -3, true,
        {{"NV-LEFT", Rect(-1920.5, -40, 800, 600)}, {"NV-RIGHT", Rect(2000, 10, 1.5, 2.5)}},
        PickerMode::space, {"/a/one", "/b/two"},
    };
    {
        // The inner scope stands for one run of the program. The settings refer to the store, so
        // they are declared after it and destroyed before it. No flush is called, so closing the
        // store must itself leave the values in the file.
        UserDefaults defaults(settingsFile(dir));
        AppSettings settings(defaults);
        const Snapshot& c = changed;
        settings.setCaptureFrameRate(c.captureFrameRate);
        settings.setShowsCursor(c.showsCursor);
        settings.setShowsClicks(c.showsClicks);
        settings.setCountdownSeconds(c.countdownSeconds);
        settings.setPrefersSecondaryDisplayForControls(c.prefersSecondaryDisplayForControls);
        settings.setShowsRecordingOutline(c.showsRecordingOutline);
        settings.setCameraEnabled(c.cameraEnabled);
        settings.setCameraDeviceID(c.cameraDeviceID);
        settings.setBubbleStyle(c.bubbleStyle);
        settings.setCenterStageEnabled(c.centerStageEnabled);
        settings.setMicrophoneEnabled(c.microphoneEnabled);
        settings.setMicrophoneDeviceID(c.microphoneDeviceID);
        settings.setVoiceIsolationEnabled(c.voiceIsolationEnabled);
        settings.setVoiceIsolationStrength(c.voiceIsolationStrength);
        settings.setVoiceIsolationModel(c.voiceIsolationModel);
        settings.setSystemAudioEnabled(c.systemAudioEnabled);
        settings.setExportFrameRate(c.exportFrameRate);
        settings.setExportQuality(c.exportQuality);
        settings.setExportCodec(c.exportCodec);
        settings.setNormalisesLoudness(c.normalisesLoudness);
        settings.setLoudnessTarget(c.loudnessTarget);
        settings.setExportFolderBookmark(c.exportFolderBookmark);
        settings.setRecordingsFolderBookmark(c.recordingsFolderBookmark);
        settings.setDeletesSessionAfterExport(c.deletesSessionAfterExport);
        settings.setSessionRetentionDays(c.sessionRetentionDays);
        settings.setHasCompletedOnboarding(c.hasCompletedOnboarding);
        // Stores a throwaway region first, so the snapshot can only match if the change in place
        // below really replaces it.
        settings.setLastRegions({{"NV-LEFT", Rect(0, 0, 1, 1)}});
        settings.updateLastRegions([&](AppSettings::Regions& regions) { regions = c.lastRegions; });
        settings.setLastPickerMode(c.lastPickerMode);
        settings.setRecentlyOpenedRecordings(c.recentlyOpenedRecordings);
        EXPECT_EQ(snapshot(settings), changed);
        // No optional is absent in `changed`, so each key must now be present. A setting added to
        // `AppSettings` but not assigned above fails here.
        EXPECT_EQ(defaults.keys().size(), size_t(AppSettings::kKeyCount));
    }
    UserDefaults reloaded(settingsFile(dir));
    EXPECT_EQ(snapshot(AppSettings(reloaded)), changed);

    // Absent optionals remove their keys, and a relaunch reads them as absent.
    {
        AppSettings settings(reloaded);
        settings.setCameraDeviceID(std::nullopt);
        settings.setExportFolderBookmark(std::nullopt);
        EXPECT_FALSE(reloaded.contains("cameraDeviceID"));
    }
    // `reloaded` is still open and has not been flushed, so the removals must be readable from the
    // file without either.
    UserDefaults again(settingsFile(dir));
    AppSettings relaunched(again);
    EXPECT_FALSE(relaunched.cameraDeviceID());
    EXPECT_FALSE(relaunched.exportFolderBookmark());
    // Removing one bookmark must leave the other alone.
    EXPECT_EQ(relaunched.recordingsFolderBookmark(), bytes("recordings-folder"));
}

TEST(AppSettingsTest, ObserversHearOnlyRealChangesButEveryAssignmentIsWritten) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> assign;
        Key key;
        bool notifies;
    };
    const double nan = std::nan("");
    // The assignments start from a fresh store, so "same" means equal to the default. The change
    // in place does nothing to the regions and still notifies: the caller edits the value
    // directly, and no comparison is made afterwards.
    const Case cases[] = {
        {"same boolean", [](AppSettings& s) { s.setSystemAudioEnabled(false); }, Key::systemAudioEnabled, false},
        {"other boolean", [](AppSettings& s) { s.setSystemAudioEnabled(true); }, Key::systemAudioEnabled, true},
        {"same integer", [](AppSettings& s) { s.setCaptureFrameRate(60); }, Key::captureFrameRate, false},
        {"same absent text", [](AppSettings& s) { s.setMicrophoneDeviceID(std::nullopt); }, Key::microphoneDeviceID, false},
        {"same style", [](AppSettings& s) { s.setBubbleStyle(BubbleStyle{}); }, Key::bubbleStyle, false},
        {"same mode", [](AppSettings& s) { s.setLastPickerMode(PickerMode::display); }, Key::lastPickerMode, false},
        {"same empty list", [](AppSettings& s) { s.setRecentlyOpenedRecordings({}); }, Key::recentlyOpenedRecordings, false},
        {"not-a-number strength", [nan](AppSettings& s) { s.setVoiceIsolationStrength(nan); }, Key::voiceIsolationStrength, true},
        {"change in place", [](AppSettings& s) { s.updateLastRegions([](AppSettings::Regions&) {}); }, Key::lastRegions, true},
        {"unclamped frame rate", [](AppSettings& s) { s.setCaptureFrameRate(-5); }, Key::captureFrameRate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults;
        AppSettings settings(defaults);
        Recorder recorder;
        settings.addObserver(recorder.observer());
        c.assign(settings);
        // Compares the whole list, so a second notification or one for another key fails as well.
        EXPECT_EQ(recorder.keys, c.notifies ? std::vector<Key>{c.key} : std::vector<Key>{});
        // An absent optional has no value to write, so its key stays missing. In the other cases
        // the key must be there even when no observer was told.
        const bool optionalAbsent = c.key == Key::microphoneDeviceID;
        EXPECT_EQ(defaults.contains(std::string(AppSettings::keyName(c.key))), !optionalAbsent);
        // Not-a-number differs from itself, so assigning it again is another change.
        if (c.key == Key::voiceIsolationStrength) {
            c.assign(settings);
            EXPECT_EQ(recorder.keys.size(), 2u);
            // Needs `isnan`, as an equality check against not-a-number fails even when the value
            // came back intact.
            EXPECT_TRUE(std::isnan(AppSettings(defaults).voiceIsolationStrength()));
        }
    }

    UserDefaults defaults;
    AppSettings settings(defaults);
    Recorder recorder;
    const auto id = settings.addObserver(recorder.observer());
    settings.removeObserver(id);
    // Clicks are off by default, so this is a real change that the observer would have heard had
    // it still been registered.
    settings.setShowsClicks(true);
    EXPECT_TRUE(recorder.keys.empty());
}

// What the GUI thread assigns during a take (the bubble's place as it is dragged, the system
// audio toggle) never waits for the disk there: the store syncs on its own thread.
TEST(AppSettingsTest, AssignmentsNeverSyncTheDiskOnTheAssigningThread) {
    QTemporaryDir dir;
    UserDefaults defaults(settingsFile(dir));
    AppSettings settings(defaults);
    // The store is opened before the watch begins, so syncs made by opening it are not counted.
    g_watchedThread = std::this_thread::get_id();
    g_fsyncsOnWatchedThread = 0;
    g_fsyncsElsewhere = 0;
    g_watchFsync = true;
    BubbleStyle style;
    constexpr int kMoves = 60;
    for (int i = 1; i <= kMoves; ++i) {
        // Heights run from 1/61 to 60/61, so each move is a new place inside the frame and none is
        // skipped as unchanged. The last pass, i = 60, is even and leaves system audio on, which
        // the final check relies on.
        style.center = {0.5, double(i) / (kMoves + 1)};
        settings.setBubbleStyle(style);
        settings.setSystemAudioEnabled(i % 2 == 0);
    }
    defaults.flush();   // as at quit: waits for the store's thread
    // Lowered only after the flush; otherwise syncs still pending on the store's thread would be
    // missed.
    g_watchFsync = false;
    EXPECT_EQ(g_fsyncsOnWatchedThread.load(), 0);
    // Gives the zero above its meaning: syncs did happen and were counted, only on another thread.
    EXPECT_GT(g_fsyncsElsewhere.load(), 0);
    UserDefaults relaunched(settingsFile(dir));
    EXPECT_EQ(AppSettings(relaunched).bubbleStyle(), style);
    EXPECT_EQ(AppSettings(relaunched).systemAudioEnabled(), true);
}

TEST(AppSettingsTest, UnencodableJsonSettingsKeepWhatIsStored) {
    UserDefaults defaults;
    AppSettings settings(defaults);
    settings.setLastRegions({{"NV-LEFT", Rect(1, 2, 3, 4)}, {"NV-RIGHT", Rect(5, 6, 7, 8)}});
    // Kept as raw bytes, so the later comparison shows that the stored text itself was not
    // touched.
    const auto storedRegions = defaults.dataValue("lastRegions");
    ASSERT_TRUE(storedRegions);
    platform::LogCapture log;
    // JSON has no way to write infinity, so the map cannot be encoded. The write is dropped as a
    // whole: neither the old NV-LEFT nor the NV-RIGHT missing from this map may change in the
    // store.
    settings.setLastRegions({{"NV-LEFT", Rect(1, 2, INFINITY, 4)}});
    EXPECT_EQ(defaults.dataValue("lastRegions"), storedRegions) << "one bad rectangle must not lose every display's region";
    EXPECT_EQ(log.countContaining("Couldn’t encode the setting \"lastRegions\""), 1);
    BubbleStyle style;
    style.size = std::nan("");
    settings.setBubbleStyle(style);
    EXPECT_FALSE(defaults.contains("bubbleStyle")) << "never stored, still absent";
    // Reads the store afresh, because the question is what a relaunch would find, not what the
    // first object holds after the failed writes.
    AppSettings relaunched(defaults);
    EXPECT_EQ(relaunched.lastRegions(), (AppSettings::Regions{{"NV-LEFT", Rect(1, 2, 3, 4)}, {"NV-RIGHT", Rect(5, 6, 7, 8)}}));
    EXPECT_EQ(relaunched.bubbleStyle(), BubbleStyle{});
}

TEST(AppSettingsTest, RememberRegionRefusesEmptyAndNonFiniteRectangles) {
    UserDefaults defaults;
    AppSettings settings(defaults);
    // Seeds one good region, so the refusals below can be tried both on a display that has a
    // region and on one that has none.
    ASSERT_TRUE(settings.rememberRegion("NV-LEFT", Rect(10, 20, 300, 200)));
    const AppSettings::Regions kept{{"NV-LEFT", Rect(10, 20, 300, 200)}};
    struct Case {
        const char* name;
        Rect rect;
    };
    const Case cases[] = {
        {"infinite width", Rect(0, 0, INFINITY, 10)},
        {"not-a-number origin", Rect(std::nan(""), 0, 10, 10)},
        {"zero height", Rect(0, 0, 10, 0)},
        {"the null rectangle", Rect::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(settings.rememberRegion("NV-RIGHT", c.rect));
        // A refusal must not overwrite the known display either. The checks that follow look at
        // the live value and then at the stored one.
        EXPECT_FALSE(settings.rememberRegion("NV-LEFT", c.rect));
        EXPECT_EQ(settings.lastRegions(), kept);
        EXPECT_EQ(AppSettings(defaults).lastRegions(), kept);
    }
    // A rectangle stored the other way round is kept with positive sides.
    ASSERT_TRUE(settings.rememberRegion("NV-RIGHT", Rect(50, 60, -40, -30)));
    // The origin moves to the smallest corner: x = 50 - 40 = 10 and y = 60 - 30 = 30, with sides
    // 40 and 30. Negative sides are therefore not treated as empty, unlike the zero height above.
    EXPECT_EQ(AppSettings(defaults).lastRegions().at("NV-RIGHT"), Rect(10, 30, 40, 30));
}
