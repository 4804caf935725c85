/*
 * Converts a take's manifest between its C++ form and the JSON kept in the session folder. Reading
 * goes from file bytes to a JSON tree to fromJson, which hands nested objects to the small readers
 * above it and stops at the first error. Writing builds the tree in toJson and leaves encoding and
 * file replacement to SessionFolder. The two directions must agree on key names and on which keys
 * may be absent: optional values are left out when unset, while everything else is written even
 * when empty, because fromJson demands it.
 */
#include "session/SessionManifest.h"

#include "session/SessionJson.h"

#include <array>

namespace norvale {

using platform::Decoded;
using platform::Json;
using platform::ObjectReader;
using platform::unexpected;

namespace {

// The position of each text is the numeric value of its Status, used as an index by toText and
// cast back by sessionStatusFromText. Reordering one side without the other would change the
// meaning of saved manifests; "finalised" at index 1 must belong to the status with value 1.
constexpr std::array<std::string_view, 5> kStatusTexts = {"recording", "finalised", "edited", "exported", "recovered"};

// Propagates the error of a Decoded<T> expression, else binds its value.
#define NORVALE_TRY(var, ...)                           \
    auto var##Result = (__VA_ARGS__);                   \
    if (!var##Result) return unexpected(var##Result.error()); \
    auto var = std::move(var##Result).value()

Decoded<SessionManifest::Status> readStatus(const Json& v, const std::string& path) {
    // NORVALE_TRY expands to several statements with a return among them, so it needs a block of
    // its own and cannot be the body of an if without braces. It also declares textResult beside
    // text, so each name can be used once per scope.
    NORVALE_TRY(text, platform::readString(v, path));
    auto status = sessionStatusFromText(text);
    if (!status) return unexpected(platform::dataCorrupted(path, "Cannot initialize Status from invalid String value " + text));
    return *status;
}

// All five keys are required, so one that is missing or malformed fails the source and with it the
// whole manifest.
Decoded<SessionManifest::Source> readSource(const Json& v, const std::string& path) {
    NORVALE_TRY(object, ObjectReader::make(v, path));
    SessionManifest::Source source;
    NORVALE_TRY(captured, object.required<CaptureSource>("source", CaptureSource::fromJson));
    source.source = captured;
    NORVALE_TRY(title, object.requiredString("title"));
    source.title = std::move(title);
    NORVALE_TRY(pixelSize, object.required<platform::Size>("contentPixelSize", platform::readSize));
    source.contentPixelSize = pixelSize;
    NORVALE_TRY(pointSize, object.required<platform::Size>("contentPointSize", platform::readSize));
    source.contentPointSize = pointSize;
    NORVALE_TRY(scale, object.requiredDouble("scale"));
    source.scale = scale;
    return source;
}

Decoded<SessionManifest::Devices> readDevices(const Json& v, const std::string& path) {
    NORVALE_TRY(object, ObjectReader::make(v, path));
    SessionManifest::Devices devices;
    // An absent device name stays an empty optional, and toJson then leaves the key out again;
    // systemAudio has to be present.
    NORVALE_TRY(camera, object.optional<std::string>("camera", platform::readString));
    devices.camera = std::move(camera);
    NORVALE_TRY(microphone, object.optional<std::string>("microphone", platform::readString));
    devices.microphone = std::move(microphone);
    NORVALE_TRY(systemAudio, object.requiredBool("systemAudio"));
    devices.systemAudio = systemAudio;
    return devices;
}

Decoded<SessionManifest::Pause> readPause(const Json& v, const std::string& path) {
    NORVALE_TRY(object, ObjectReader::make(v, path));
    NORVALE_TRY(start, object.requiredUInt64("start"));
    // A pause without an end is valid and keeps end empty, which pauseJson writes as an object
    // with only "start".
    NORVALE_TRY(end, object.optional<uint64_t>("end", platform::readUInt64));
    return SessionManifest::Pause{start, end};
}

Decoded<SessionManifest::Gap> readGap(const Json& v, const std::string& path) {
    NORVALE_TRY(object, ObjectReader::make(v, path));
    SessionManifest::Gap gap;
    NORVALE_TRY(stream, object.requiredString("stream"));
    gap.stream = std::move(stream);
    NORVALE_TRY(start, object.requiredDouble("start"));
    gap.start = start;
    // Like a pause, a gap may lack its end; stream, start and reason are required.
    NORVALE_TRY(end, object.optional<double>("end", platform::readDouble));
    gap.end = end;
    NORVALE_TRY(reason, object.requiredString("reason"));
    gap.reason = std::move(reason);
    return gap;
}

Decoded<SessionManifest::Export> readExport(const Json& v, const std::string& path) {
    NORVALE_TRY(object, ObjectReader::make(v, path));
    SessionManifest::Export exported;
    NORVALE_TRY(filePath, object.requiredString("path"));
    exported.path = std::move(filePath);
    // The bytes come from the text that toJson makes with base64Encode, so the two calls have to
    // keep the same form.
    NORVALE_TRY(bookmark, object.optional<std::vector<uint8_t>>("bookmark", platform::readData));
    exported.bookmark = std::move(bookmark);
    return exported;
}

Decoded<std::map<std::string, int64_t>> readCounts(const Json& v, const std::string& path) {
    // The keys are free track names, so there is no fixed set to check. Testing the type first
    // matters because the loop below takes a key from each entry, which only an object has.
    if (!v.is_object()) {
        return unexpected(platform::typeMismatch(path, std::string("Dictionary<String, Int> but found ") + v.type_name() + " instead"));
    }
    std::map<std::string, int64_t> counts;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // One bad count fails the whole map, and the path passed on includes the track's key so
        // the error can name it.
        NORVALE_TRY(count, platform::readInt64(it.value(), platform::joinPath(path, it.key())));
        counts.emplace(it.key(), count);
    }
    return counts;
}

Json pauseJson(const SessionManifest::Pause& p) {
    Json out{{"start", p.start}};
    // Leaving the key out, rather than writing null, is how an unset end is stored.
    if (p.end) out["end"] = *p.end;
    return out;
}

Json gapJson(const SessionManifest::Gap& g) {
    // numberJson writes a start of 12.0 as 12 and one of 12.5 as 12.5.
    Json out{{"stream", g.stream}, {"start", numberJson(g.start)}, {"reason", g.reason}};
    if (g.end) out["end"] = numberJson(*g.end);
    return out;
}

}  // namespace

std::string_view toText(SessionManifest::Status status) { return kStatusTexts[static_cast<size_t>(status)]; }

// The comparison is exact and case-sensitive; a text outside the table gives nullopt, which
// readStatus reports as corrupted data.
std::optional<SessionManifest::Status> sessionStatusFromText(std::string_view text) {
    for (size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (kStatusTexts[i] == text) return static_cast<SessionManifest::Status>(i);
    }
    return std::nullopt;
}

// Ticks are whole nanoseconds: 1.5 seconds becomes 1500000000. A time that is not numeric gives 0.
uint64_t SessionManifest::hostTicks(const platform::MediaTime& hostTime) {
    if (!hostTime.isNumeric()) return 0;
    const int64_t ns = hostTime.nanoseconds();
    // Negative times are clamped before the cast, since -20 turned into uint64_t would wrap to a
    // huge tick value.
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

// Only the last two reasons append their message, as in "failed: " followed by the text. The
// manifest stores such a reason as a plain string, and fromJson does not split it again.
std::string SessionManifest::stopReasonText(const StopReason& reason) {
    switch (reason.code) {
    case StopReason::Code::user: return "user";
    case StopReason::Code::stoppedBySystem: return "stoppedBySystem";
    case StopReason::Code::lowDiskSpace: return "lowDiskSpace";
    case StopReason::Code::systemSleep: return "systemSleep";
    case StopReason::Code::failed: return "failed: " + reason.message.toStdString();
    case StopReason::Code::sourceUnavailable: return "sourceUnavailable: " + reason.message.toStdString();
    }
    return {};
}

Json SessionManifest::toJson() const {
    Json out = Json::object();
    out["version"] = version;
    out["createdAt"] = platform::formatIso8601(createdAt);
    if (title) out["title"] = *title;
    out["status"] = std::string(norvale::toText(status));
    out["source"] = Json{{"source", source.source.toJson()},
                         {"title", source.title},
                         {"contentPixelSize", sizeToJson(source.contentPixelSize)},
                         {"contentPointSize", sizeToJson(source.contentPointSize)},
                         {"scale", numberJson(source.scale)}};
    Json deviceJson{{"systemAudio", devices.systemAudio}};
    if (devices.camera) deviceJson["camera"] = *devices.camera;
    if (devices.microphone) deviceJson["microphone"] = *devices.microphone;
    out["devices"] = std::move(deviceJson);
    out["bubbleStyle"] = bubbleStyle.toJson();
    if (anchorHostTime) out["anchorHostTime"] = *anchorHostTime;
    // An unset list and an empty one are kept apart: unset writes no "pauses" key, empty writes
    // [], and fromJson restores each as it was.
    if (pauses) {
        Json list = Json::array();
        for (const Pause& p : *pauses) list.push_back(pauseJson(p));
        out["pauses"] = std::move(list);
    }
    if (duration) out["duration"] = numberJson(*duration);
    if (isolationLatency) out["isolationLatency"] = numberJson(*isolationLatency);
    out["hasCamera"] = hasCamera;
    out["hasMicrophone"] = hasMicrophone;
    out["hasSystemAudio"] = hasSystemAudio;
    // Starting from an explicit array makes a take without gaps store []; a default Json would be
    // null, which readArray refuses.
    Json gapList = Json::array();
    for (const Gap& g : gaps) gapList.push_back(gapJson(g));
    out["gaps"] = std::move(gapList);
    // An explicit object for the same reason: readCounts accepts {} but not null.
    Json counts = Json::object();
    for (const auto& [track, count] : droppedSamples) counts[track] = count;
    out["droppedSamples"] = std::move(counts);
    if (stopReason) out["stopReason"] = *stopReason;
    out["exportedFiles"] = exportedFiles;
    if (lastExport) {
        Json exported{{"path", lastExport->path}};
        // Raw bytes have no JSON form of their own, so the bookmark is stored as base64 text, and
        // only when there is one.
        if (lastExport->bookmark) exported["bookmark"] = platform::base64Encode(*lastExport->bookmark);
        out["lastExport"] = std::move(exported);
    }
    return out;
}

Decoded<SessionManifest> SessionManifest::fromJson(const Json& v) {
    // The empty path marks the root, so error paths start at the manifest's own keys.
    NORVALE_TRY(object, ObjectReader::make(v, ""));
    SessionManifest m;
    // The reading order decides which error is reported when several keys are wrong. The version
    // is kept as read, and toJson writes it back unchanged.
    NORVALE_TRY(version, object.requiredInt64("version"));
    m.version = version;
    NORVALE_TRY(createdAt, object.requiredDate("createdAt"));
    m.createdAt = createdAt;
    NORVALE_TRY(title, object.optional<std::string>("title", platform::readString));
    m.title = std::move(title);
    NORVALE_TRY(status, object.required<Status>("status", readStatus));
    m.status = status;
    NORVALE_TRY(source, object.required<Source>("source", readSource));
    m.source = std::move(source);
    NORVALE_TRY(devices, object.required<Devices>("devices", readDevices));
    m.devices = std::move(devices);
    NORVALE_TRY(style, object.required<BubbleStyle>("bubbleStyle", BubbleStyle::fromJson));
    m.bubbleStyle = style;
    NORVALE_TRY(anchor, object.optional<uint64_t>("anchorHostTime", platform::readUInt64));
    m.anchorHostTime = anchor;
    // The lambda gives readArray the (json, path) shape that the object reader calls, with
    // readPause applied to each element. A single unreadable pause fails the manifest instead of
    // being skipped.
    NORVALE_TRY(pauseList, object.optional<std::vector<Pause>>("pauses", [](const Json& j, const std::string& p) {
        return readArray<Pause>(j, p, readPause);
    }));
    m.pauses = std::move(pauseList);
    NORVALE_TRY(duration, object.optional<double>("duration", platform::readDouble));
    m.duration = duration;
    NORVALE_TRY(latency, object.optional<double>("isolationLatency", platform::readDouble));
    m.isolationLatency = latency;
    NORVALE_TRY(hasCamera, object.requiredBool("hasCamera"));
    m.hasCamera = hasCamera;
    NORVALE_TRY(hasMicrophone, object.requiredBool("hasMicrophone"));
    m.hasMicrophone = hasMicrophone;
    NORVALE_TRY(hasSystemAudio, object.requiredBool("hasSystemAudio"));
    m.hasSystemAudio = hasSystemAudio;
    NORVALE_TRY(gapList, object.required<std::vector<Gap>>("gaps", [](const Json& j, const std::string& p) {
        return readArray<Gap>(j, p, readGap);
    }));
    m.gaps = std::move(gapList);
    NORVALE_TRY(counts, object.required<std::map<std::string, int64_t>>("droppedSamples", readCounts));
    m.droppedSamples = std::move(counts);
    NORVALE_TRY(stopReason, object.optional<std::string>("stopReason", platform::readString));
    m.stopReason = std::move(stopReason);
    // The key must exist even for a take that was not exported; toJson writes the empty list as
    // [].
    NORVALE_TRY(files, object.required<std::vector<std::string>>("exportedFiles", [](const Json& j, const std::string& p) {
        return readArray<std::string>(j, p, platform::readString);
    }));
    m.exportedFiles = std::move(files);
    NORVALE_TRY(lastExport, object.optional<Export>("lastExport", readExport));
    m.lastExport = std::move(lastExport);
    return m;
}

// Works on bytes already in memory and returns the plain decoding error, whereas read() reports
// through SessionFileError.
Decoded<SessionManifest> SessionManifest::decode(std::string_view bytes) {
    NORVALE_TRY(json, platform::parseJson(bytes));
    return fromJson(json);
}

platform::Expected<SessionManifest, SessionFileError> SessionManifest::read(const SessionFolder& folder) {
    auto json = SessionFolder::readJsonFile(folder.manifestURL());
    if (!json) return unexpected(json.error());
    auto manifest = fromJson(*json);
    // readJsonFile already returns SessionFileError, but fromJson yields a bare decoding error
    // that has to be wrapped here.
    if (!manifest) return unexpected(SessionFileError{manifest.error()});
    return std::move(manifest).value();
}

platform::Expected<void, SessionFileError> SessionManifest::write(const SessionFolder& folder) const {
    // A duration of NaN stays a double in toJson, so encoding refuses the document and the
    // session.json already on disk is kept.
    return SessionFolder::writeJsonFile(folder.manifestURL(), toJson());
}

#undef NORVALE_TRY

}  // namespace norvale
