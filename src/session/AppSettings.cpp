/*
 * Loads the settings from the user defaults into members at construction, then writes each change
 * back through persistKey, which picks the member belonging to a key. Assignments and in-place
 * changes take the same path: the member first, then the store, then the observers, who therefore
 * read the new value. A new setting needs its enumerator and its name at the same position, a
 * raised kKeyCount, a read in the constructor and a case in persistKey.
 */
#include "session/AppSettings.h"

#include "platform/core/Logger.h"

#include <array>
#include <cmath>

namespace norvale {

using platform::Json;
using platform::UserDefaults;

namespace {

// Looked up by position, so the order must be that of Key; a swapped pair would exchange two
// settings' stored values. A surplus name does not compile, but a missing one leaves an empty
// string at the end. The names are what the store holds, so renaming one makes the value saved
// under the old name unread.
constexpr std::array<std::string_view, AppSettings::kKeyCount> kKeyNames = {
    "captureFrameRate", "showsCursor", "showsClicks", "countdownSeconds", "prefersSecondaryDisplayForControls",
    "showsRecordingOutline", "cameraEnabled", "cameraDeviceID", "bubbleStyle", "centerStageEnabled",
    "microphoneEnabled", "microphoneDeviceID", "voiceIsolationEnabled", "voiceIsolationStrength",
    "voiceIsolationModel", "systemAudioEnabled", "exportFrameRate", "exportQuality", "exportCodec",
    "normalisesLoudness", "loudnessTarget", "exportFolderBookmark", "recordingsFolderBookmark",
    "deletesSessionAfterExport", "sessionRetentionDays", "hasCompletedOnboarding", "lastRegions", "lastPickerMode",
    "recentlyOpenedRecordings",
};

std::string name(AppSettings::Key key) { return std::string(AppSettings::keyName(key)); }

// Stored JSON bytes decoded with `read`; none when absent or undecodable.
template <class T, class Read>
std::optional<T> readJsonData(const UserDefaults& defaults, AppSettings::Key key, Read read) {
    // Reads bytes, not text, to match persistJSON, which stores the encoded JSON as bytes.
    const auto bytes = defaults.dataValue(name(key));
    if (!bytes) return std::nullopt;
    auto json = platform::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json) return std::nullopt;
    auto value = read(*json);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

// All or nothing: one unreadable rectangle fails the whole map, and the constructor then leaves
// the regions empty.
platform::Decoded<AppSettings::Regions> readRegions(const Json& json) {
    if (!json.is_object()) return platform::unexpected(platform::typeMismatch("", "Dictionary"));
    AppSettings::Regions regions;
    for (auto it = json.begin(); it != json.end(); ++it) {
        auto rect = platform::readRect(it.value(), it.key());
        if (!rect) return platform::unexpected(rect.error());
        regions.emplace(it.key(), *rect);
    }
    return regions;
}

// The counterpart of readRegions. Starting from an object matters for an empty map, which must not
// be stored as null: readRegions accepts only an object.
Json regionsJson(const AppSettings::Regions& regions) {
    Json json = Json::object();
    for (const auto& [display, rect] : regions) json[display] = platform::toJson(rect);
    return json;
}

}  // namespace

// at() checks the range, so a Key cast from a number outside the table throws instead of reading
// past it.
std::string_view AppSettings::keyName(Key key) { return kKeyNames.at(static_cast<size_t>(key)); }

AppSettings& AppSettings::shared() {
    static AppSettings settings(UserDefaults::standard());
    return settings;
}

AppSettings::AppSettings(UserDefaults& defaults) : m_defaults(defaults) {
    // Each value falls back to the member's default; nothing is written back here.
    auto integer = [&](Key key, int64_t& field) {
        if (auto v = m_defaults.int64Value(name(key))) field = *v;
    };
    auto number = [&](Key key, double& field) {
        // The double is tried first and the integer only when there is none, so a loudness target
        // stored as the whole number -16 still loads as -16.0.
        if (auto v = m_defaults.doubleValue(name(key))) {
            field = *v;
        } else if (auto i = m_defaults.int64Value(name(key))) {
            field = static_cast<double>(*i);   // a whole number is a number too
        }
    };
    auto boolean = [&](Key key, bool& field) {
        if (auto v = m_defaults.boolValue(name(key))) field = *v;
    };
    auto text = [&](Key key) { return m_defaults.stringValue(name(key)); };

    integer(Key::captureFrameRate, m_captureFrameRate);
    boolean(Key::showsCursor, m_showsCursor);
    boolean(Key::showsClicks, m_showsClicks);
    integer(Key::countdownSeconds, m_countdownSeconds);
    boolean(Key::prefersSecondaryDisplayForControls, m_prefersSecondaryDisplayForControls);
    boolean(Key::showsRecordingOutline, m_showsRecordingOutline);
    boolean(Key::cameraEnabled, m_cameraEnabled);
    // Assigned without a fallback, as the default is also none; an absent name means that no
    // device was chosen.
    m_cameraDeviceID = text(Key::cameraDeviceID);
    if (auto style = readJsonData<BubbleStyle>(m_defaults, Key::bubbleStyle,
                                               [](const Json& j) { return BubbleStyle::fromJson(j); })) {
        m_bubbleStyle = *style;
    }
    boolean(Key::centerStageEnabled, m_centerStageEnabled);
    boolean(Key::microphoneEnabled, m_microphoneEnabled);
    m_microphoneDeviceID = text(Key::microphoneDeviceID);
    boolean(Key::voiceIsolationEnabled, m_voiceIsolationEnabled);
    number(Key::voiceIsolationStrength, m_voiceIsolationStrength);
    // An absent text compares unequal to "voice", so absent and unknown texts both end in the
    // second branch. That branch has to agree with the member's default in the header; the same
    // holds for export quality and codec below.
    m_voiceIsolationModel = text(Key::voiceIsolationModel) == "voice" ? VoiceIsolationModel::voice
                                                                      : VoiceIsolationModel::highQualityVoice;
    boolean(Key::systemAudioEnabled, m_systemAudioEnabled);
    integer(Key::exportFrameRate, m_exportFrameRate);
    m_exportQuality = text(Key::exportQuality) == "high" ? ExportQuality::high : ExportQuality::standard;
    m_exportCodec = text(Key::exportCodec) == "hevc" ? ExportCodec::hevc : ExportCodec::h264;
    boolean(Key::normalisesLoudness, m_normalisesLoudness);
    number(Key::loudnessTarget, m_loudnessTarget);
    m_exportFolderBookmark = m_defaults.dataValue(name(Key::exportFolderBookmark));
    m_recordingsFolderBookmark = m_defaults.dataValue(name(Key::recordingsFolderBookmark));
    boolean(Key::deletesSessionAfterExport, m_deletesSessionAfterExport);
    integer(Key::sessionRetentionDays, m_sessionRetentionDays);
    boolean(Key::hasCompletedOnboarding, m_hasCompletedOnboarding);
    if (auto regions = readJsonData<Regions>(m_defaults, Key::lastRegions, readRegions)) m_lastRegions = *regions;
    // An absent mode leaves the member alone, while an unknown text is turned into display; both
    // give the same result only as long as display is the default.
    if (auto mode = text(Key::lastPickerMode)) m_lastPickerMode = pickerModeFromText(*mode).value_or(PickerMode::display);
    if (auto list = m_defaults.stringListValue(name(Key::recentlyOpenedRecordings))) m_recentlyOpenedRecordings = *list;
}

// Ids count up from 1 and are not handed out again after a removal, so a stale id cannot remove
// someone else's observer.
AppSettings::ObserverId AppSettings::addObserver(Observer observer) {
    const ObserverId id = m_nextObserverId++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void AppSettings::removeObserver(ObserverId id) {
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void AppSettings::notify(Key key) {
    // A copy, so an observer may add or remove observers while it is told.
    const auto observers = m_observers;
    // Working from the copy means that an observer removed during this round is still called once
    // more, and one added during it first hears of the next change. What an observer captures must
    // therefore outlive the round, not just its removal.
    for (const auto& [id, observer] : observers) observer(key);
}

// Chosen over the template for double fields. NaN differs even from itself, so assigning it again
// tells the observers again, while 0.0 and -0.0 count as equal and stay quiet.
bool AppSettings::differs(double a, double b) { return a != b || std::isnan(a) || std::isnan(b); }

// The callback edits the live map, not a copy. If it throws, what it has already changed stays in
// memory, but nothing is stored or announced.
void AppSettings::updateLastRegions(const std::function<void(Regions&)>& change) {
    change(m_lastRegions);
    persistKey(Key::lastRegions);
    notify(Key::lastRegions);
}

void AppSettings::updateRecentlyOpenedRecordings(const std::function<void(std::vector<std::string>&)>& change) {
    change(m_recentlyOpenedRecordings);
    persistKey(Key::recentlyOpenedRecordings);
    notify(Key::recentlyOpenedRecordings);
}

bool AppSettings::rememberRegion(const std::string& displayIdentifier, const platform::Rect& rect) {
    const bool finite = std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
                        std::isfinite(rect.size.width) && std::isfinite(rect.size.height);
    // Non-finite values are kept out because the regions are stored as one JSON value: a single
    // infinite side would block saving every display's region, not just this one. A negative width
    // or height passes here and is left to standardized() below.
    if (!finite || rect.size.width == 0 || rect.size.height == 0) {
        platform::logError(lcSettings(), QStringLiteral("Refused to remember an empty or non-finite region for %1")
                                             .arg(platform::privateArg(displayIdentifier)));
        return false;
    }
    // Adds the display or replaces its earlier region; the others are rewritten unchanged, since
    // the map is stored whole.
    updateLastRegions([&](Regions& regions) { regions[displayIdentifier] = rect.standardized(); });
    return true;
}

// Removing the key rather than storing an empty value makes the next launch read the setting as
// absent and use its default.
void AppSettings::persist(const std::optional<UserDefaults::Value>& value, Key key) {
    if (value) {
        m_defaults.set(name(key), *value);
    } else {
        m_defaults.remove(name(key));
    }
}

void AppSettings::persistJSON(const Json& value, Key key) {
    auto text = platform::encodeJsonLine(value);
    if (!text) {
        platform::logError(lcSettings(), QStringLiteral("Couldn’t encode the setting \"%1\"; the stored value is kept")
                                             .arg(QString::fromStdString(name(key))));
        // The member already holds the new value, so memory and store differ from here until a
        // later write succeeds; a relaunch before that brings the old value back.
        return;
    }
    persist(UserDefaults::Bytes(text->begin(), text->end()), key);
}

// Stores the member's current value, so the member must be changed before the call. The type
// written for a key has to be the one the constructor reads for it, or the setting falls back to
// its default at the next launch. The switch has no default branch, which lets the compiler warn
// about a Key without a case.
void AppSettings::persistKey(Key key) {
    using Value = std::optional<UserDefaults::Value>;
    // The constructor compares against these texts, so what toText gives for an enum value must
    // match the words it looks for, such as "hevc".
    auto text = [](auto v) { return Value(std::string(toText(v))); };
    // An empty optional becomes no value, and persist then removes the key: clearing the camera's
    // device id deletes its entry.
    auto optional = [](const auto& v) { return v ? Value(*v) : Value(); };
    switch (key) {
    case Key::captureFrameRate: return persist(m_captureFrameRate, key);
    case Key::showsCursor: return persist(m_showsCursor, key);
    case Key::showsClicks: return persist(m_showsClicks, key);
    case Key::countdownSeconds: return persist(m_countdownSeconds, key);
    case Key::prefersSecondaryDisplayForControls: return persist(m_prefersSecondaryDisplayForControls, key);
    case Key::showsRecordingOutline: return persist(m_showsRecordingOutline, key);
    case Key::cameraEnabled: return persist(m_cameraEnabled, key);
    case Key::cameraDeviceID: return persist(optional(m_cameraDeviceID), key);
    case Key::bubbleStyle: return persistJSON(m_bubbleStyle.toJson(), key);
    case Key::centerStageEnabled: return persist(m_centerStageEnabled, key);
    case Key::microphoneEnabled: return persist(m_microphoneEnabled, key);
    case Key::microphoneDeviceID: return persist(optional(m_microphoneDeviceID), key);
    case Key::voiceIsolationEnabled: return persist(m_voiceIsolationEnabled, key);
    case Key::voiceIsolationStrength: return persist(m_voiceIsolationStrength, key);
    case Key::voiceIsolationModel: return persist(text(m_voiceIsolationModel), key);
    case Key::systemAudioEnabled: return persist(m_systemAudioEnabled, key);
    case Key::exportFrameRate: return persist(m_exportFrameRate, key);
    case Key::exportQuality: return persist(text(m_exportQuality), key);
    case Key::exportCodec: return persist(text(m_exportCodec), key);
    case Key::normalisesLoudness: return persist(m_normalisesLoudness, key);
    case Key::loudnessTarget: return persist(m_loudnessTarget, key);
    case Key::exportFolderBookmark: return persist(optional(m_exportFolderBookmark), key);
    case Key::recordingsFolderBookmark: return persist(optional(m_recordingsFolderBookmark), key);
    case Key::deletesSessionAfterExport: return persist(m_deletesSessionAfterExport, key);
    case Key::sessionRetentionDays: return persist(m_sessionRetentionDays, key);
    case Key::hasCompletedOnboarding: return persist(m_hasCompletedOnboarding, key);
    case Key::lastRegions: return persistJSON(regionsJson(m_lastRegions), key);
    case Key::lastPickerMode: return persist(text(m_lastPickerMode), key);
    case Key::recentlyOpenedRecordings: return persist(m_recentlyOpenedRecordings, key);
    }
}

}  // namespace norvale
