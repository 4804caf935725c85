// Opening a recorded session for editing, from real movie files: which files must be there,
// which tracks are chosen, and what takes the place of a missing or damaged file.

#include "session/SessionMedia.h"

#include "platform/core/Logger.h"
#include "platform/support/MovieWriting.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace norvale {
namespace {

using namespace platform;
using testing::TestTrack;

const TestTrack kVideo{MediaType::video, 1, true};
// A function rather than a constant because the flag varies: a disabled mono track plays the part
// of the raw microphone, which must not be chosen.
TestTrack mono(bool enabled = true) { return {MediaType::audio, 1, enabled}; }
const TestTrack kStereo{MediaType::audio, 2, true};

class SessionMediaTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must be declared after dir, whose path it is built from, since members are initialised in
    // order of declaration. The folder's name turns up in the log line expected for an unreadable
    // manifest.
    SessionFolder folder{std::filesystem::path(dir.filePath("Take 1").toStdString())};
    SessionManifest manifest;

    SessionMediaTest() {
        // The temporary directory exists already but the take's folder inside it does not, and the
        // helpers below write straight into it.
        std::filesystem::create_directories(folder.url);
        manifest.status = SessionManifest::Status::finalised;
    }
    void writeManifest() { ASSERT_TRUE(manifest.write(folder)); }
    void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
    void writeScreen(double seconds = 1.0) { ASSERT_TRUE(testing::writeTestMovie(folder.screenURL(), {kVideo}, seconds)); }
};

TEST_F(SessionMediaTest, AnUnreadableManifestFailsWithReadFailed) {
    // With a good screen movie in place, the manifest is the only thing that can make loading
    // fail.
    writeScreen();
    struct Case { const char* name; const char* contents; };
    // The rows fail at different steps: there is no file to open, the JSON lacks required keys, or
    // the text does not parse. The caller gets the same code for the three of them.
    const Case cases[] = {{"missing", nullptr}, {"not a manifest", "{\"version\": 1}"}, {"not JSON", "{"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error, so this also works in the first row.
        std::filesystem::remove(folder.manifestURL());
        if (c.contents) writeText(folder.manifestURL(), c.contents);
        LogCapture log;
        auto media = SessionMedia::load(folder);
        ASSERT_FALSE(media);
        EXPECT_EQ(media.error().code, RenderError::Code::readFailed);
        EXPECT_FALSE(media.error().text.isEmpty());
        // The log names the folder by its last component, not by its full path.
        EXPECT_EQ(log.countContaining("Couldn’t read session.json in Take 1: "), 1);
    }
}

TEST_F(SessionMediaTest, AnUnusableScreenMovieFailsWithScreenMissing) {
    // The camera and audio movies are announced and present, so nothing but the screen movie can
    // cause the failure, and good side files must not make up for it.
    manifest.hasCamera = true;
    manifest.hasMicrophone = true;
    writeManifest();
    ASSERT_TRUE(testing::writeTestMovie(folder.cameraURL(), {kVideo}, 0.5));
    ASSERT_TRUE(testing::writeTestMovie(folder.audioURL(), {mono(), mono(false)}, 0.5));
    struct Case { const char* name; int kind; };   // 0 missing, 1 not a movie, 2 sound only
    const Case cases[] = {{"missing", 0}, {"not a movie", 1}, {"without a video track", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.screenURL());
        if (c.kind == 1) {
            writeText(folder.screenURL(), "not a movie");
        } else if (c.kind == 2) {
            ASSERT_TRUE(testing::writeTestMovie(folder.screenURL(), {mono()}, 0.5));
        }
        LogCapture log;
        auto media = SessionMedia::load(folder);
        ASSERT_FALSE(media);
        // The whole error is compared. screenMissing carries no detail, so the cause is found in
        // the log line alone.
        EXPECT_EQ(media.error(), RenderError::screenMissing());
        EXPECT_EQ(log.countContaining("Couldn’t open screen.mov: "), 1);
    }
}

TEST_F(SessionMediaTest, ChoosesTheProcessedMicrophoneAndTheSystemAudioNeverTheRawMicrophone) {
    writeScreen();
    struct Case {
        const char* name;
        bool microphone, systemAudio;
        std::vector<TestTrack> tracks;
        // Identifiers count from 1 in the order the tracks were written, so 3 means the third
        // entry of the row's tracks. nullopt means that no track is chosen.
        std::optional<int> microphoneId, systemAudioId;   // track identifiers
    };
    // With both sources recorded, the microphone is the first track and the system audio is a
    // later one that is enabled. For {mono, disabled mono, stereo} that gives 1 and 3. If the only
    // later track is disabled, there is no system audio. Without a microphone the system audio is
    // the first track. The manifest decides before the tracks do, so a take that recorded neither
    // gets none, even from a full audio movie.
    const Case cases[] = {
        {"both, one track", true, true, {mono()}, 1, std::nullopt},
        {"both, second track disabled", true, true, {mono(), mono(false)}, 1, std::nullopt},
        {"both, second track enabled", true, true, {mono(), kStereo}, 1, 2},
        {"both, three tracks", true, true, {mono(), mono(false), kStereo}, 1, 3},
        {"microphone only", true, false, {mono(), mono(false)}, 1, std::nullopt},
        {"system audio only", false, true, {kStereo}, std::nullopt, 1},
        {"neither recorded", false, false, {mono(), mono(false), kStereo}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest.hasMicrophone = c.microphone;
        manifest.hasSystemAudio = c.systemAudio;
        writeManifest();
        ASSERT_TRUE(testing::writeTestMovie(folder.audioURL(), c.tracks, 0.5));
        auto media = SessionMedia::load(folder);
        ASSERT_TRUE(media);
        EXPECT_EQ(media->microphoneTrack ? std::optional<int>(media->microphoneTrack->trackId) : std::nullopt, c.microphoneId);
        EXPECT_EQ(media->systemAudioTrack ? std::optional<int>(media->systemAudioTrack->trackId) : std::nullopt, c.systemAudioId);
        // The audio movie is kept only if a track was chosen from it, so the file being there is
        // not enough.
        EXPECT_EQ(media->audio != nullptr, c.microphoneId || c.systemAudioId);
    }
}

TEST_F(SessionMediaTest, TakesTheLongerDurationAndTheCameraOnlyWhenTheTakeHadOne) {
    writeScreen(1.0);
    ASSERT_TRUE(testing::writeTestMovie(folder.cameraURL(), {kVideo}, 0.5, 640, 360));
    ASSERT_TRUE(testing::writeTestMovie(folder.audioURL(), {mono(), mono(false)}, 1.5));
    struct Case { const char* name; bool camera, microphone; double duration; };
    // Both rows run over the same three files. The first takes 1.5 seconds from the audio, which
    // outlasts the screen's 1.0. The second gives 1.0, because the manifest announces no audio and
    // the movie left on disk must not count.
    const Case cases[] = {
        {"camera and a longer audio movie", true, true, 1.5},
        {"no camera, no audio", false, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest.hasCamera = c.camera;
        manifest.hasMicrophone = c.microphone;
        writeManifest();
        auto media = SessionMedia::load(folder);
        ASSERT_TRUE(media);
        // Frames and audio packets need not end exactly on the requested time. The tolerance stays
        // far below the half second that separates the two rows.
        EXPECT_NEAR(media->duration.seconds(), c.duration, 0.03);
        EXPECT_EQ(media->contentSize, (Size{320, 240}));
        EXPECT_EQ(media->camera != nullptr, c.camera);
        EXPECT_EQ(media->cameraTrack.has_value(), c.camera);
        EXPECT_EQ(media->cameraSize, c.camera ? std::optional<Size>(Size{640, 360}) : std::nullopt);
    }
}

TEST_F(SessionMediaTest, MissingOrDamagedSideFilesGiveTheirFallbacks) {
    manifest.bubbleStyle.visible = false;
    writeManifest();
    writeScreen(0.5);
    // The later keyframe is written first, so loading has to sort by time to return 1.0 before
    // 2.0.
    BubbleKeyframe late;
    late.t = 2.0;
    BubbleKeyframe early;
    early.t = 1.0;
    struct Case {
        const char* name;
        std::string bubble, edits, spaces, noise;   // empty: the file is missing
        size_t keyframes, spaceEvents, noiseEvents;
        std::vector<std::string> logged;
    };
    // These side files hold one JSON record per line, and the newline is added here.
    const auto line = [](const Json& json) { return encodeJsonLine(json).value() + "\n"; };
    const std::string keyframesOnly =
        line(BubbleTrackRecord::keyframe(late).toJson()) + line(BubbleTrackRecord::keyframe(early).toJson());
    const std::string spaces = line(SpaceEvent{1.0, true}.toJson()) + line(SpaceEvent{2.0, false}.toJson());
    // A missing file gives its fallback silently, while a damaged one also logs a line. Damage
    // stays within its own file: in the last row three files are unusable and the two space events
    // still load.
    const Case cases[] = {
        {"nothing but the movie", "", "", "", "", 0, 0, 0, {}},
        {"keyframes without a style record", keyframesOnly, "", spaces, "", 2, 2, 0, {}},
        {"damaged files", "{\"type\":\n{\"type\":\"keyframe\"}\n", "{\"keyframes\": []}", spaces, "nonsense\n{}\n", 0, 2, 0,
         {"Using the starting bubble style, bubble.jsonl is damaged: ", "Ignoring bubble-edits.json: ", "Ignoring noise.jsonl: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [file, text] : {std::pair{folder.bubbleTrackURL(), c.bubble}, std::pair{folder.bubbleEditsURL(), c.edits},
                                         std::pair{folder.spacesURL(), c.spaces}, std::pair{folder.noiseURL(), c.noise}}) {
            std::filesystem::remove(file);
            if (!text.empty()) writeText(file, text);
        }
        LogCapture log;
        auto media = SessionMedia::load(folder);
        ASSERT_TRUE(media);
        // None of the rows has a usable style record, so the style comes from the manifest each
        // time.
        EXPECT_EQ(media->bubbleTrack.style, manifest.bubbleStyle);
        ASSERT_EQ(media->bubbleTrack.keyframes.size(), c.keyframes);
        // Looks at the keyframes only when there are two, since the other rows have none to index.
        if (c.keyframes == 2) {
            EXPECT_LT(media->bubbleTrack.keyframes[0].t, media->bubbleTrack.keyframes[1].t);
        }
        EXPECT_FALSE(media->bubbleTrack.edits);
        EXPECT_EQ(media->spaceEvents.size(), c.spaceEvents);
        EXPECT_EQ(media->noiseEvents.size(), c.noiseEvents);
        // The total is checked as well as the texts, so an unexpected additional message fails the
        // row.
        EXPECT_EQ(log.records().size(), c.logged.size());
        for (const auto& line : c.logged) EXPECT_EQ(log.countContaining(line), 1) << line;
    }
}

}  // namespace
}  // namespace norvale

