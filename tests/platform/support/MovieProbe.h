#pragma once
// Reads a movie back with the ffprobe command-line tool: the streams (codec, size, colour,
// rate, channels, duration, enabled flag) and the container's duration. Header-only so the
// recording and session tests can use it too.

#include "platform/core/Json.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace norvale::testing {

struct ProbedStream {
    std::string codecType;   // "video" or "audio"
    std::string codecName;
    std::string codecTag;    // the sample entry, e.g. "avc1", "hvc1"
    std::string profile;
    int width = 0;
    int height = 0;
    std::string colorPrimaries;
    std::string colorTransfer;
    std::string colorSpace;
    int sampleRate = 0;
    int channels = 0;
    double startSeconds = 0;
    double durationSeconds = 0;
    bool isDefault = false;   // the track is enabled
    int id = 0;               // the track identifier
};

struct ProbedMovie {
    std::vector<ProbedStream> streams;
    double startSeconds = 0;       // where the first track begins on the movie's timeline
    double durationSeconds = 0;    // from startSeconds
    double endSeconds() const { return startSeconds + durationSeconds; }
    std::string formatName;
};

// What ffprobe prints as JSON for `arguments` and the movie, or nothing when it fails or the
// answer lacks `key`.
inline std::optional<nlohmann::json> probeJson(const std::string& arguments, const std::string& path,
                                               const char* key) {
    const std::string command = "ffprobe -v error " + arguments + " -of json '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || !json.contains(key)) return std::nullopt;
    return json;
}

inline std::optional<ProbedMovie> probeMovie(const std::string& path) {
    const auto probed = probeJson("-show_streams -show_format", path, "streams");
    if (!probed) return std::nullopt;
    const nlohmann::json& json = *probed;
    auto number = [](const nlohmann::json& j, const char* key) -> double {
        if (!j.contains(key)) return 0;
        if (j[key].is_string()) return std::stod(j[key].get<std::string>());
        return j[key].get<double>();
    };
    auto text = [](const nlohmann::json& j, const char* key) -> std::string {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    ProbedMovie movie;
    for (const auto& s : json["streams"]) {
        ProbedStream p;
        p.codecType = text(s, "codec_type");
        p.codecName = text(s, "codec_name");
        p.codecTag = text(s, "codec_tag_string");
        p.profile = text(s, "profile");
        p.width = static_cast<int>(number(s, "width"));
        p.height = static_cast<int>(number(s, "height"));
        p.colorPrimaries = text(s, "color_primaries");
        p.colorTransfer = text(s, "color_transfer");
        p.colorSpace = text(s, "color_space");
        p.sampleRate = static_cast<int>(number(s, "sample_rate"));
        p.channels = static_cast<int>(number(s, "channels"));
        p.startSeconds = number(s, "start_time");
        p.durationSeconds = number(s, "duration");
        p.isDefault = s.contains("disposition") && s["disposition"].value("default", 0) == 1;
        p.id = s.contains("id") ? static_cast<int>(std::stol(text(s, "id"), nullptr, 0)) : 0;
        movie.streams.push_back(p);
    }
    if (json.contains("format")) {
        movie.startSeconds = number(json["format"], "start_time");
        movie.durationSeconds = number(json["format"], "duration");
        movie.formatName = text(json["format"], "format_name");
    }
    return movie;
}

struct ProbedPacket {
    double ptsSeconds = 0;
    double durationSeconds = 0;
    bool isKey = false;
};

// The packets of a movie's first video track, in presentation order.
inline std::optional<std::vector<ProbedPacket>> probeVideoPackets(const std::string& path) {
    const auto probed = probeJson("-select_streams v:0 -show_entries packet=pts_time,duration_time,flags", path, "packets");
    if (!probed) return std::nullopt;
    const nlohmann::json& json = *probed;
    const auto seconds = [](const nlohmann::json& j, const char* key) {
        return j.contains(key) && j[key].is_string() ? std::stod(j[key].get<std::string>()) : 0.0;
    };
    std::vector<ProbedPacket> packets;
    for (const auto& p : json["packets"]) {
        const std::string flags = p.contains("flags") && p["flags"].is_string() ? p["flags"].get<std::string>() : "";
        packets.push_back({seconds(p, "pts_time"), seconds(p, "duration_time"), flags.find('K') != std::string::npos});
    }
    std::sort(packets.begin(), packets.end(), [](const ProbedPacket& a, const ProbedPacket& b) { return a.ptsSeconds < b.ptsSeconds; });
    return packets;
}

// The samples of one audio track (`audioIndex` counts audio tracks only), decoded with the ffmpeg
// tool to mono 32-bit float at the track's own rate; none when it cannot be decoded.
inline std::optional<std::vector<float>> decodeAudioTrack(const std::string& path, int audioIndex) {
    const std::string command = "ffmpeg -v error -i '" + path + "' -map 0:a:" + std::to_string(audioIndex) +
                                " -ac 1 -f f32le - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<float> samples;
    float chunk[4096];
    size_t n;
    while ((n = fread(chunk, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), chunk, chunk + n);
    if (pclose(pipe) != 0) return std::nullopt;
    return samples;
}

}  // namespace norvale::testing
