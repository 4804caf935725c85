// Writes the seed corpora of the JSON fuzz targets with our own encoders: `fuzz_make_seeds
// <fuzz folder>` replaces each target's "seed-*" inputs and leaves the rest (regression inputs,
// the movies of a real take) alone. The movie seeds come from a take recorded by the tests
// (NORVALE_TEST_KEEP_DIR), shortened to a few frames.

#include "platform/core/Json.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "session/BubbleEdits.h"
#include "session/BubbleTrackRecord.h"
#include "session/CaptureSource.h"
#include "session/EditDecisionList.h"
#include "session/NoiseEvent.h"
#include "session/NoiseIndicator.h"
#include "session/SessionManifest.h"
#include "session/SpaceEvent.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_root / target / "corpus";
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string encoded(const platform::Json& json) { return platform::encodeJson(json).value(); }
std::string line(const platform::Json& json) { return platform::encodeJsonLine(json).value() + "\n"; }

platform::TimeRange range(double start, double end) {
    return platform::TimeRange::fromStartEnd(platform::MediaTime::fromSeconds(start, 600), platform::MediaTime::fromSeconds(end, 600));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <fuzz folder>\n");
        return 2;
    }
    g_root = argv[1];

    // Session manifests: an empty take and one with pauses, gaps, a source and an export.
    SessionManifest plain;
    seed("session_manifest", "plain", encoded(plain.toJson()));
    SessionManifest full = plain;
    full.status = SessionManifest::Status::finalised;
    full.duration = 12.5;
    full.hasCamera = true;
    full.hasMicrophone = true;
    full.pauses = std::vector<SessionManifest::Pause>{{1'000'000'000ULL, 1'500'000'000ULL}, {2'000'000'000ULL, std::nullopt}};
    full.gaps = {{"camera", 1.25, 2.0, "camera stalled"}, {"systemAudio", 4, std::nullopt, "stream ended"}};
    full.droppedSamples = {{"screen", 3}, {"microphone", 0}};
    full.stopReason = "failed: The screen recording couldn’t be written.";
    seed("session_manifest", "full", encoded(full.toJson()));

    // Edits with every kind of range.
    EditDecisionList edits(platform::MediaTime::fromSeconds(10, 600));
    edits.setTrimIn(platform::MediaTime::fromSeconds(0.5, 600));
    edits.setTrimOut(platform::MediaTime::fromSeconds(9.5, 600));
    edits.cuts = {range(2, 3), range(6, 6.5)};
    edits.setSpeed(2, range(3.5, 5));
    edits.setVolume(0.5f, range(1, 2));
    edits.setVolume(1.5f, range(7, 8));
    seed("edit_decision_list", "ranges", encoded(edits.toJson()));
    seed("edit_decision_list", "untouched", encoded(EditDecisionList(platform::MediaTime::fromSeconds(3, 600)).toJson()));

    // Bubble edits: none, and two keyframes.
    BubbleEdits bubble;
    seed("bubble_edits", "none", encoded(bubble.toJson()));
    BubblePlacement placement;
    placement.center = {0.8, 0.2};
    placement.size = 0.3;
    bubble.keyframes = {{0, placement}, {2, placement}};
    bubble.keyframes[1].placement.center = {0.2, 0.7};
    seed("bubble_edits", "moves", encoded(bubble.toJson()));

    // Small values, with the selector byte first.
    const std::vector<CaptureSource> sources{CaptureSource::display(1), CaptureSource::region(1, platform::Rect(10, 20, 300, 200)),
                                             CaptureSource::window(0x400007), CaptureSource::space(2)};
    for (size_t i = 0; i < sources.size(); ++i) seed("session_values", "source-" + std::to_string(i), std::string(1, '\0') + encoded(sources[i].toJson()));
    const std::vector<NoiseIndicator> indicators{NoiseIndicator::clean(), NoiseIndicator::removing(), NoiseIndicator::overwhelmed(),
                                                 NoiseIndicator::tooQuiet()};
    for (size_t i = 0; i < indicators.size(); ++i) seed("session_values", "noise-" + std::to_string(i), std::string(1, '\1') + encoded(indicators[i].toJson()));

    // Logs: a style and keyframes, spaces, noise; each with a torn last line too.
    std::string bubbleLog = line(BubbleTrackRecord::style(BubbleStyle()).toJson());
    BubbleKeyframe keyframe;
    bubbleLog += line(BubbleTrackRecord::keyframe(keyframe).toJson());
    std::string spacesLog = line(SpaceEvent{0, true}.toJson()) + line(SpaceEvent{1.5, false}.toJson());
    std::string noiseLog = line(NoiseEvent{0, NoiseIndicator::clean()}.toJson()) + line(NoiseEvent{2.25, NoiseIndicator::removing()}.toJson());
    seed("json_lines", "bubble", std::string(1, '\0') + bubbleLog);
    seed("json_lines", "spaces", std::string(1, '\1') + spacesLog);
    seed("json_lines", "noise", std::string(1, '\2') + noiseLog);
    seed("json_lines", "spaces-torn", std::string(1, '\1') + spacesLog + "{\"onSpace\":tr");

    // The settings file with a value of every type.
    {
        const fs::path file = fs::temp_directory_path() / "norvale-seed-settings.json";
        fs::remove(file);
        {
            platform::UserDefaults store(file);
            store.set("showsCursor", true);
            store.set("frameRate", int64_t{30});
            store.set("bubbleSize", 0.25);
            store.set("microphoneID", std::string("alsa_input.usb"));
            store.set("recordingsFolderBookmark", platform::UserDefaults::Bytes{1, 2, 3, 255});
            store.set("recentSources", platform::UserDefaults::StringList{"a", "b"});
            store.set("lastCaptureSource", platform::UserDefaults::JsonValue{sources[1].toJson()});
        }
        std::ifstream in(file, std::ios::binary);
        seed("settings_file", "every-type", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        fs::remove(file);
    }

    // A bookmark of a folder that exists everywhere.
    const auto bookmark = platform::PathBookmark::makeData("/tmp").value();
    seed("path_bookmark", "tmp", std::string(bookmark.begin(), bookmark.end()));

    // The helpers: a date, Base64 and integers at the edges.
    seed("json_helpers", "date", "2026-03-04T05:06:07Z");
    seed("json_helpers", "offset-date", "2026-03-04T05:06:07+02:00");
    seed("json_helpers", "base64", platform::base64Encode({0, 1, 254, 255, 47}));
    seed("json_helpers", "numbers", "[0, -1, 9223372036854775807, 18446744073709551615, 1.5, 1e308, \"2026-03-04T05:06:07Z\", [1, 2]]");
    return 0;
}
