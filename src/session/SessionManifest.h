#pragma once
// "session.json": everything about a take that is not media. The engine makes it when a take
// is set up and rewrites it during and at the end of the take; the editor, the library and
// crash recovery change it by read-modify-write. A plain value; each writer works on a copy.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"
#include "platform/core/MediaTime.h"
#include "session/StopReason.h"
#include "session/BubbleStyle.h"
#include "session/CaptureSource.h"
#include "session/SessionFolder.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

struct SessionManifest {
    static constexpr int64_t kCurrentVersion = 1;

    enum class Status { recording, finalised, edited, exported, recovered };

    // What was recorded.
    struct Source {
        CaptureSource source;
        std::string title;                  // for a window its title; may be empty
        platform::Size contentPixelSize;    // both sides even, at least 2
        platform::Size contentPointSize;
        double scale = 1;                   // pixels per point
        friend bool operator==(const Source&, const Source&) = default;
    };

    // Which devices were recorded.
    struct Devices {
        std::optional<std::string> camera;       // display name; absent when not recorded or unnamed
        std::optional<std::string> microphone;   // display name; absent when not recorded or unnamed
        bool systemAudio = false;
        friend bool operator==(const Devices&, const Devices&) = default;
    };

    // One paused span in host-clock ticks (nanoseconds of CLOCK_MONOTONIC here).
    struct Pause {
        uint64_t start = 0;
        std::optional<uint64_t> end;   // absent while the pause is open (a take stopped while paused)
        friend bool operator==(const Pause&, const Pause&) = default;
    };

    // A stretch of media time in which one stream delivered nothing.
    struct Gap {
        std::string stream;           // "screen", "camera", "microphone" or "systemAudio"
        double start = 0;             // seconds of media time
        std::optional<double> end;    // absent when the stream never came back
        std::string reason;           // fixed text from the lane that found the gap
        friend bool operator==(const Gap&, const Gap&) = default;
    };

    // The most recent export.
    struct Export {
        std::string path;                              // full path of the movie
        std::optional<std::vector<uint8_t>> bookmark;  // tried before `path`; Base64 in the file
        friend bool operator==(const Export&, const Export&) = default;
    };

    int64_t version = kCurrentVersion;   // other values are read without complaint
    std::chrono::sys_seconds createdAt{};
    std::optional<std::string> title;
    Status status = Status::recording;
    Source source;
    Devices devices;
    BubbleStyle bubbleStyle;
    std::optional<uint64_t> anchorHostTime;     // host-clock ticks of media time zero
    std::optional<std::vector<Pause>> pauses;   // absent while there are none
    std::optional<double> duration;             // seconds of media time, never negative
    std::optional<double> isolationLatency;     // seconds, never negative
    bool hasCamera = false;
    bool hasMicrophone = false;
    bool hasSystemAudio = false;
    std::vector<Gap> gaps;
    std::map<std::string, int64_t> droppedSamples;   // by track name
    std::optional<std::string> stopReason;           // stopReasonText() of the take's StopReason
    std::vector<std::string> exportedFiles;          // file names, oldest first
    std::optional<Export> lastExport;

    // Replaces the pauses with a recording clock's (anything with a host-time `start` and an
    // optional `end`); an empty list removes the key.
    template <class ClockPause>
    void setPauses(const std::vector<ClockPause>& clockPauses) {
        if (clockPauses.empty()) {
            pauses.reset();
            return;
        }
        std::vector<Pause> converted;
        converted.reserve(clockPauses.size());
        for (const ClockPause& p : clockPauses) {
            converted.push_back({hostTicks(p.start), p.end ? std::optional<uint64_t>(hostTicks(*p.end)) : std::nullopt});
        }
        pauses = std::move(converted);
    }

    // A host-clock time in the host's ticks (nanoseconds); times before zero or not numeric give 0.
    static uint64_t hostTicks(const platform::MediaTime& hostTime);
    // The text stored in `stopReason`: the case name, and for the cases with a message
    // ": " and the message as it is.
    static std::string stopReasonText(const StopReason& reason);

    platform::Json toJson() const;
    // Fails as a whole (no partial manifest) on any missing required key, wrong type,
    // unknown status, fractional-second date or integer that does not fit.
    static platform::Decoded<SessionManifest> fromJson(const platform::Json& v);
    static platform::Decoded<SessionManifest> decode(std::string_view bytes);

    // Reads and decodes the folder's "session.json".
    static platform::Expected<SessionManifest, SessionFileError> read(const SessionFolder& folder);
    // Encodes with the session encoder and replaces the folder's "session.json" atomically;
    // on failure the previous file stays.
    platform::Expected<void, SessionFileError> write(const SessionFolder& folder) const;

    friend bool operator==(const SessionManifest&, const SessionManifest&) = default;
};

std::string_view toText(SessionManifest::Status status);
// Exact, case-sensitive match of one of the five texts.
std::optional<SessionManifest::Status> sessionStatusFromText(std::string_view text);

}  // namespace norvale
