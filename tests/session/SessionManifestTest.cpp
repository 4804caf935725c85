/*
 * Checks the manifest of a recorded take on its way from memory through JSON text to the file and
 * back, and the folder type that names the take's files. One builder gives a full manifest with
 * its optional members set, another a bare one that leaves them out. The decoding test damages
 * copies of the full manifest's JSON and expects either a kind of error or a stated reading. The
 * writing tests check that a failed or concurrent write leaves a complete manifest in place. The
 * full manifest must match the golden file byte for byte, so the two have to change together.
 */
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

using namespace norvale;
using platform::DecodingError;
using platform::Json;
using platform::MediaTime;
namespace fs = std::filesystem;

namespace {

// Integers this close to the top of the range lose digits if they pass through a double, which
// holds each integer exactly only up to 2 to the power of 53.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// A temporary directory per test, removed at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in the buffer it is given, so the template has to
        // be a writable string. It returns a pointer into that same buffer, which is copied into
        // m_path before the string goes away.
        std::string tmpl = (fs::temp_directory_path() / "norvale-manifest-XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

fs::path goldenPath() {
    // The variable wins when it is set. The fallback relies on the source path the compiler
    // recorded, which leads nowhere if that path is relative to another directory or the sources
    // have moved.
    const char* root = std::getenv("NORVALE_SOURCE_DIR");
    if (root) return fs::path(root) / "tests/session/data/session-golden.json";
    return fs::path(__FILE__).parent_path() / "data/session-golden.json";
}

// A finished take of a region, paused twice (the second time until the stop), with gaps, a
// stop because the window went away, and two exports.
SessionManifest takeLikeManifest() {
    SessionManifest m;
    // The instant is 2026-03-04T05:06:07 UTC, in whole seconds. The damaged-manifest test writes
    // its dates around this same instant, and a date with a fraction of a second does not decode.
    m.createdAt = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                  std::chrono::minutes{6} + std::chrono::seconds{7};
    m.title = "Quarterly review / draft";
    m.status = SessionManifest::Status::exported;
    m.source = {CaptureSource::region(1, platform::Rect(100, 80, 1280, 720)), "Region of NV-LEFT", {2560, 1440},
                {1280, 720}, 2};
    m.devices = {std::string("Integrated Camera"), std::string("Built-in Audio Analog Stereo"), true};
    m.bubbleStyle.size = 0.34;
    m.bubbleStyle.center = {0.85, 0.2};
    m.bubbleStyle.framing = {1.5, {0.4, 0.55}};
    // Host times count nanoseconds, as the setPauses test shows. The first pause starts 30 seconds
    // after this anchor (90 minus 60) and lasts 10. The second starts at the maximum less one,
    // 18446744073709551614, which the golden test looks for digit by digit, and has no end.
    m.anchorHostTime = kMaxU64 - 90'000'000'000;
    m.pauses = std::vector<SessionManifest::Pause>{{kMaxU64 - 60'000'000'000, kMaxU64 - 50'000'000'000},
                                                  {kMaxU64 - 1, std::nullopt}};
    m.duration = 42.5;
    m.isolationLatency = 0.0125;
    m.hasCamera = true;
    m.hasMicrophone = true;
    m.hasSystemAudio = true;
    // The second gap has no end and the camera's dropped count is zero, so the round trip also
    // covers an open gap and a count of nothing.
    m.gaps = {{"camera", 3.25, 4.75, "camera stalled"}, {"systemAudio", 40, std::nullopt, "stream ended"}};
    m.droppedSamples = {{"screen", 3}, {"camera", 0}, {"microphone", 12}};
    m.stopReason = SessionManifest::stopReasonText(StopReason::sourceUnavailable("The window was closed."));
    m.exportedFiles = {"Quarterly review.mp4", "Quarterly review 2.mp4"};
    // The bookmark is raw bytes, among them a zero and values that are not text. JSON strings
    // cannot carry those as they are, so the bookmark is stored as Base64.
    m.lastExport = SessionManifest::Export{"/home/me/Videos/Quarterly review 2.mp4",
                                           std::vector<uint8_t>{0x00, 0x01, 0xfe, 0xff, 0x2f}};
    return m;
}

// The smallest manifest the engine writes when it sets up a take.
SessionManifest newTakeManifest() {
    // Status and version are left at their defaults on purpose: the test of absent optionals
    // expects "recording" and 1 from them. Setting an optional member here would break that test
    // too.
    SessionManifest m;
    m.createdAt = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{23};
    m.source = {CaptureSource::display(1), "NV-LEFT", {1920, 1080}, {1920, 1080}, 1};
    return m;
}

}  // namespace

TEST(SessionManifestTest, TakeRoundTripsThroughTheFolderAndMatchesTheGoldenFile) {
    TempDir dir;
    const SessionFolder folder{dir.path()};
    const SessionManifest manifest = takeLikeManifest();
    ASSERT_TRUE(manifest.write(folder));

    auto written = platform::readWholeFile(folder.manifestURL());
    ASSERT_TRUE(written);
    auto golden = platform::readWholeFile(goldenPath());
    ASSERT_TRUE(golden) << goldenPath();
    // Comparing bytes also pins the order of the keys, the spacing and the way numbers are
    // printed. A round trip alone would miss a change in those, because reading back would undo
    // it.
    EXPECT_EQ(*written, *golden);
    // Exact 64-bit integers, plain slashes, and only the temporary-free target in the folder.
    EXPECT_NE(written->find("\"start\": 18446744073709551614"), std::string::npos);
    EXPECT_NE(written->find("\"path\": \"/home/me/Videos/Quarterly review 2.mp4\""), std::string::npos);
    EXPECT_NE(written->find("\"stopReason\": \"sourceUnavailable: The window was closed.\""), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    auto read = SessionManifest::read(folder);
    ASSERT_TRUE(read) << description(read.error());
    // Whole-value equality is what catches a member that is written but not read, or the reverse.
    EXPECT_EQ(*read, manifest);
}

TEST(SessionManifestTest, AbsentOptionalsAreLeftOutAndRequiredCollectionsWritten) {
    const Json j = newTakeManifest().toJson();
    // These keys must be missing altogether, not present with a null. The reader accepts both
    // forms, as the next test shows, so only a check on the written JSON can tell them apart.
    for (const char* key : {"title", "anchorHostTime", "pauses", "duration", "isolationLatency", "stopReason",
                            "lastExport"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(j.contains(key));
    }
    EXPECT_FALSE(j["devices"].contains("camera"));
    // Empty collections are still written, because the reader treats a manifest without these keys
    // as broken.
    EXPECT_EQ(j["gaps"], Json::array());
    EXPECT_EQ(j["droppedSamples"], Json::object());
    EXPECT_EQ(j["exportedFiles"], Json::array());
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["status"], "recording");
    EXPECT_EQ(*SessionManifest::fromJson(j), newTakeManifest());
}

// Decoding is all or nothing: one bad value deep inside, such as a gap without a reason, fails the
// whole manifest instead of dropping that gap.
TEST(SessionManifestTest, DamagedManifestsFailAsAWholeOrReadAsStated) {
    using Kind = DecodingError::Kind;
    // Starts from the full manifest so that the damage functions find the optional parts they
    // change, such as pauses[1] or the bookmark of the last export.
    const Json good = takeLikeManifest().toJson();
    struct Case {
        std::string name;
        // Edits the JSON in place, before it is turned into text. It can replace the top level as
        // well, as the row with an array does.
        std::function<void(Json&)> damage;
        std::optional<Kind> failure;           // none: decodes
        std::function<void(const SessionManifest&)> check = nullptr;
    };
    // The kind of error follows from what is wrong. A required key that is absent gives
    // keyNotFound, and one that is null gives valueNotFound. A value of the wrong JSON type gives
    // typeMismatch, and one of the right type that cannot be used gives dataCorrupted. So version
    // "1" is a mismatch but version 1.5 is corrupt. 18446744073709551616 is one more than 64 bits
    // can hold, and is parsed from text because no C++ integer literal can express it. The date
    // 06:06:07+01:00 is the same instant as 05:06:07 UTC.
    std::vector<Case> cases = {
        {"title null reads as no title", [](Json& j) { j["title"] = nullptr; }, std::nullopt,
         [](const SessionManifest& m) { EXPECT_EQ(m.title, std::nullopt); }},
        {"optional keys null read as absent",
         [](Json& j) {
             for (const char* k : {"anchorHostTime", "pauses", "duration", "isolationLatency", "stopReason", "lastExport"}) {
                 j[k] = nullptr;
             }
         },
         std::nullopt,
         [](const SessionManifest& m) {
             EXPECT_FALSE(m.anchorHostTime || m.pauses || m.duration || m.isolationLatency || m.stopReason ||
                          m.lastExport);
         }},
        {"extra members at every level are ignored",
         [](Json& j) {
             j["futureKey"] = {{"nested", true}};
             j["source"]["rotation"] = 90;
             j["gaps"][0]["severity"] = "high";
             j["lastExport"]["size"] = 12;
         },
         std::nullopt, [](const SessionManifest& m) { EXPECT_EQ(m, takeLikeManifest()); }},
        {"other versions are accepted", [](Json& j) { j["version"] = 7; }, std::nullopt,
         [](const SessionManifest& m) { EXPECT_EQ(m.version, 7); }},
        {"a date with an offset", [](Json& j) { j["createdAt"] = "2026-03-04T06:06:07+01:00"; }, std::nullopt,
         [](const SessionManifest& m) { EXPECT_EQ(m.createdAt, takeLikeManifest().createdAt); }},
        {"status in other letter case", [](Json& j) { j["status"] = "Finalised"; }, Kind::dataCorrupted},
        {"unknown status", [](Json& j) { j["status"] = "archived"; }, Kind::dataCorrupted},
        {"fractional version", [](Json& j) { j["version"] = 1.5; }, Kind::dataCorrupted},
        {"version as text", [](Json& j) { j["version"] = "1"; }, Kind::typeMismatch},
        {"fractional-second date", [](Json& j) { j["createdAt"] = "2026-03-04T05:06:07.250Z"; }, Kind::dataCorrupted},
        {"date without zone", [](Json& j) { j["createdAt"] = "2026-03-04T05:06:07"; }, Kind::dataCorrupted},
        {"date as a number", [](Json& j) { j["createdAt"] = 794545567; }, Kind::typeMismatch},
        {"required key null", [](Json& j) { j["hasCamera"] = nullptr; }, Kind::valueNotFound},
        {"anchor beyond 64 bits", [](Json& j) { j["anchorHostTime"] = Json::parse("18446744073709551616"); },
         Kind::dataCorrupted},
        {"negative pause start", [](Json& j) { j["pauses"][0]["start"] = -1; }, Kind::dataCorrupted},
        {"pause without start", [](Json& j) { j["pauses"][1].erase("start"); }, Kind::keyNotFound},
        {"pauses not an array", [](Json& j) { j["pauses"] = Json::object(); }, Kind::typeMismatch},
        {"fractional dropped count", [](Json& j) { j["droppedSamples"]["screen"] = 2.5; }, Kind::dataCorrupted},
        {"gap without reason", [](Json& j) { j["gaps"][0].erase("reason"); }, Kind::keyNotFound},
        {"gap end as text", [](Json& j) { j["gaps"][0]["end"] = "4.75"; }, Kind::typeMismatch},
        {"exported file not text", [](Json& j) { j["exportedFiles"][1] = 2; }, Kind::typeMismatch},
        {"bookmark not Base64", [](Json& j) { j["lastExport"]["bookmark"] = "not base64!"; }, Kind::dataCorrupted},
        {"two capture source kinds",
         [](Json& j) { j["source"]["source"]["window"] = {{"windowID", 3}}; }, Kind::typeMismatch},
        {"bubble style without visible", [](Json& j) { j["bubbleStyle"].erase("visible"); }, Kind::keyNotFound},
        {"top level not an object", [](Json& j) { j = Json::array({j}); }, Kind::typeMismatch},
    };
    // These are the required top-level keys. Together with the optional ones listed in the test
    // before, they should cover the manifest, so a new key belongs in one list or the other.
    for (const char* key : {"version", "createdAt", "status", "source", "devices", "bubbleStyle", "hasCamera",
                            "hasMicrophone", "hasSystemAudio", "gaps", "droppedSamples", "exportedFiles"}) {
        // The lambda copies the key pointer because it runs after this loop has ended, when a
        // reference to the loop variable would dangle. The text itself is a literal and lives on.
        cases.push_back({std::string("missing ") + key, [key](Json& j) { j.erase(key); }, Kind::keyNotFound});
    }
    for (const char* key : {"source", "title", "contentPixelSize", "contentPointSize", "scale"}) {
        cases.push_back({std::string("source missing ") + key, [key](Json& j) { j["source"].erase(key); },
                         Kind::keyNotFound});
    }
    cases.push_back({"devices missing systemAudio", [](Json& j) { j["devices"].erase("systemAudio"); }, Kind::keyNotFound});
    cases.push_back({"last export missing path", [](Json& j) { j["lastExport"].erase("path"); }, Kind::keyNotFound});
    cases.push_back({"missing lastExport decodes", [](Json& j) { j.erase("lastExport"); }, std::nullopt,
                     [](const SessionManifest& m) { EXPECT_EQ(m.lastExport, std::nullopt); }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row keeps the damage of one row out of the next.
        Json j = good;
        c.damage(j);
        // Going through text brings the parser into the test, as when a manifest is read from its
        // file.
        auto decoded = SessionManifest::decode(j.dump());
        if (c.failure) {
            // The error may be looked at only when decoding failed, hence an assertion that stops
            // here rather than an expectation.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *c.failure) << platform::logDescription(decoded.error());
        } else {
            ASSERT_TRUE(decoded) << platform::logDescription(decoded.error());
            if (c.check) c.check(*decoded);
        }
    }
    // Text cut off in the middle is not JSON at all, so it fails before any key is looked up.
    EXPECT_FALSE(SessionManifest::decode("{\"version\": 1,"));
}

TEST(SessionManifestTest, SetPausesConvertsTheClockAndReplacesEarlierPauses) {
    struct ClockPause {
        MediaTime start;
        std::optional<MediaTime> end;
    };
    struct Case {
        const char* name;
        std::vector<ClockPause> pauses;
        // nullopt means that the member is cleared and its key disappears from the JSON, which is
        // different from an empty array.
        std::optional<std::vector<SessionManifest::Pause>> expected;
    };
    // Ticks are seconds times 1,000,000,000, whatever the timescale of the input. MediaTime(3, 2)
    // is 1.5 seconds and gives 1,500,000,000, MediaTime(1800, 600) is 3 seconds and gives
    // 3,000,000,000, and a pause without an end stays open.
    const Case cases[] = {
        {"no pauses removes the key", {}, std::nullopt},
        {"closed then open pause",
         {{MediaTime(5'000'000'000, 1'000'000'000), MediaTime(7'500'000'000, 1'000'000'000)},
          {MediaTime(9, 1), std::nullopt}},
         std::vector<SessionManifest::Pause>{{5'000'000'000, 7'500'000'000}, {9'000'000'000, std::nullopt}}},
        {"other timescales convert to ticks", {{MediaTime(3, 2), MediaTime(600 * 3, 600)}},
         std::vector<SessionManifest::Pause>{{1'500'000'000, 3'000'000'000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionManifest m = newTakeManifest();
        // Three earlier pauses are more than any row supplies, so appending to them or overwriting
        // just the first few would leave some behind and fail the comparison.
        m.pauses = std::vector<SessionManifest::Pause>{{1, 2}, {3, 4}, {5, 6}};
        m.setPauses(c.pauses);
        EXPECT_EQ(m.pauses, c.expected);
        EXPECT_EQ(m.toJson().contains("pauses"), c.expected.has_value());
    }
}

TEST(SessionManifestTest, StopReasonTexts) {
    struct Case {
        StopReason reason;
        const char* text;
    };
    // A reason with a message is written as its kind, a colon, a space and the message. The
    // message goes in untouched, with its spaces and quotes, and the colon and space stay even
    // when it is empty.
    const Case cases[] = {
        {StopReason::user(), "user"},
        {StopReason::stoppedBySystem(), "stoppedBySystem"},
        {StopReason::lowDiskSpace(), "lowDiskSpace"},
        {StopReason::systemSleep(), "systemSleep"},
        {StopReason::failed("The screen recording couldn’t be written."),
         "failed: The screen recording couldn’t be written."},
        {StopReason::sourceUnavailable("The display was disconnected."),
         "sourceUnavailable: The display was disconnected."},
        {StopReason::sourceUnavailable("  \"as is\"  "), "sourceUnavailable:   \"as is\"  "},
        {StopReason::failed(""), "failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SessionManifest::stopReasonText(c.reason), c.text);
    }
}

TEST(SessionManifestTest, StatusTextsAreExact) {
    using S = SessionManifest::Status;
    for (S s : {S::recording, S::finalised, S::edited, S::exported, S::recovered}) {
        SCOPED_TRACE(std::string(toText(s)));
        // Writing and reading use separate functions, so a status added to one but not the other
        // shows up here, provided it is also added to the list above.
        EXPECT_EQ(sessionStatusFromText(toText(s)), s);
    }
    EXPECT_EQ(toText(S::finalised), "finalised");
    // Matching respects letter case and spelling. An unknown text gives nullopt here, and a
    // manifest holding it fails to decode as dataCorrupted.
    EXPECT_EQ(sessionStatusFromText("Finalised"), std::nullopt);
    EXPECT_EQ(sessionStatusFromText("finalized"), std::nullopt);
}

TEST(SessionFolderTest, NamesItsFilesAndComparesByTheGivenPath) {
    const SessionFolder folder{"/data/Norvale/Sessions/2026-03-04 05-06-07"};
    struct Case {
        fs::path actual;
        const char* name;
    };
    const Case cases[] = {
        {folder.manifestURL(), "session.json"},      {folder.screenURL(), "screen.mov"},
        {folder.cameraURL(), "camera.mov"},          {folder.audioURL(), "audio.mov"},
        {folder.bubbleTrackURL(), "bubble.jsonl"},   {folder.spacesURL(), "spaces.jsonl"},
        {folder.noiseURL(), "noise.jsonl"},          {folder.editsURL(), "edits.json"},
        {folder.bubbleEditsURL(), "bubble-edits.json"}, {folder.thumbnailURL(), "thumbnail.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the raw strings because path equality works element by element and would accept
        // a doubled separator.
        EXPECT_EQ(c.actual.native(), folder.url.native() + "/" + c.name);
    }
    // With a trailing slash the files are the same, the folder value is not.
    const SessionFolder slashed{"/data/Norvale/Sessions/2026-03-04 05-06-07/"};
    EXPECT_EQ(slashed.manifestURL(), folder.manifestURL());
    // A path with a trailing slash has an additional, empty last element, so the two paths are
    // unequal although they lead to the same folder.
    EXPECT_FALSE(slashed == folder);
    const SessionFolder same{"/data/Norvale/Sessions/2026-03-04 05-06-07"};
    EXPECT_EQ(same, folder);
    // Equal folders must have equal hashes, or lookups in unordered containers keyed by folder
    // would miss.
    EXPECT_EQ(std::hash<SessionFolder>{}(same), std::hash<SessionFolder>{}(folder));
}

TEST(SessionFolderTest, FailedWritesLeaveThePreviousFile) {
    TempDir dir;
    const SessionFolder folder{dir.path()};
    const SessionManifest before = newTakeManifest();
    ASSERT_TRUE(before.write(folder));
    // Kept as bytes, so that even a rewrite with the same meaning but another layout would be
    // noticed.
    const std::string previous = *platform::readWholeFile(folder.manifestURL());

    struct Case {
        const char* name;
        std::function<void(SessionManifest&)> change;
    };
    // JSON has no way to write NaN or infinity, so these values must be refused while encoding,
    // before the existing file is touched.
    const Case cases[] = {
        {"NaN duration", [](SessionManifest& m) { m.duration = std::nan(""); }},
        {"infinite gap end",
         [](SessionManifest& m) { m.gaps.push_back({"camera", 1, std::numeric_limits<double>::infinity(), "x"}); }},
        {"NaN scale", [](SessionManifest& m) { m.source.scale = std::nan(""); }},
        {"NaN bubble size", [](SessionManifest& m) { m.bubbleStyle.size = std::nan(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionManifest m = before;
        c.change(m);
        auto result = m.write(folder);
        ASSERT_FALSE(result);
        // Tells a value that cannot be encoded from a disk problem, which the write below a
        // regular file reports as a file error.
        EXPECT_TRUE(result.error().isEncodingError());
        EXPECT_EQ(*platform::readWholeFile(folder.manifestURL()), previous);
    }
    // A folder path below a regular file cannot be written.
    auto below = before.write(SessionFolder{folder.manifestURL()});
    ASSERT_FALSE(below);
    ASSERT_TRUE(below.error().isFileError());
    // The manifest file itself served as the folder, so the system reports that a path component
    // is not a directory. std::get throws if the error holds another type, which is why
    // isFileError is asserted first.
    EXPECT_EQ(std::get<platform::FileError>(below.error().error).code, ENOTDIR);
    // The description names the file, never the user's folders.
    EXPECT_EQ(description(below.error()).find(dir.path().string()), std::string::npos);
    EXPECT_NE(description(below.error()).find("session.json"), std::string::npos);
    EXPECT_EQ(*platform::readWholeFile(folder.manifestURL()), previous);
    // The failed writes must not leave temporary files beside the manifest either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Reading a missing or undecodable manifest reports which.
    auto missing = SessionManifest::read(SessionFolder{dir.path() / "absent"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isFileError());
    // This is valid JSON that lacks required keys, so reading gets past the file and fails in
    // decoding. It replaces the manifest, so the comparisons with the previous bytes have to come
    // first.
    ASSERT_TRUE(SessionFolder::writeJsonFile(folder.manifestURL(), Json{{"version", 1}}));
    auto undecodable = SessionManifest::read(folder);
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().isDecodingError());
}

TEST(SessionFolderTest, ReaderNeverSeesAPartialManifest) {
    TempDir dir;
    const SessionFolder folder{dir.path()};
    SessionManifest small = newTakeManifest();
    SessionManifest large = takeLikeManifest();
    // Many gaps make the file large enough that a torn write would show.
    for (int i = 0; i < 500; ++i) large.gaps.push_back({"microphone", i * 1.5, i * 1.5 + 0.25, "device stalled"});
    // The first manifest is in place before the writer thread starts, so a read that finds no file
    // is a real failure and not a slow start.
    ASSERT_TRUE(small.write(folder));

    // The two threads share these atomics and the two manifests. The manifests are not changed
    // once the writer runs, so they need no lock.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) {
            // Even rounds write the large manifest and odd rounds the small one. The first round
            // therefore already replaces the small file, and each later write changes the size.
            if (!(i % 2 ? small : large).write(folder)) ++failures;
        }
        done = true;
    });
    int reads = 0;
    // Problems are noted here and checked after the join. An assertion that left the test while
    // the writer was still joinable would end the whole process through std::terminate.
    std::string problem;
    while (!done && problem.empty()) {
        auto read = SessionManifest::read(folder);
        if (!read) {
            problem = description(read.error());
        } else if (!(*read == small || *read == large)) {
            problem = "a manifest that was never written";
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(problem, "");
    EXPECT_EQ(failures, 0);
    // If the writer finished before the first pass of the loop, nothing would have been read and
    // the other checks would prove nothing.
    EXPECT_GT(reads, 0);
}
