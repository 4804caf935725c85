#pragma once
// Every user preference, each kept in the user defaults under its own name. Read once when the
// object is made (a stored value of the wrong type, an unknown text or undecodable JSON reads as
// the default); every assignment is written back, and observers hear only of real changes.
// Nothing is clamped here: readers that need a range enforce it. Used on the GUI thread; the
// store writes behind it, so an assignment never waits for the disk.

#include "session/ExportCodec.h"
#include "session/ExportQuality.h"
#include "session/PickerMode.h"
#include "platform/core/Geometry.h"
#include "platform/core/UserDefaults.h"
#include "session/BubbleStyle.h"
#include "session/VoiceIsolationModel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

class AppSettings {
public:
    // In declaration order; the index is the key's position and the text its name.
    enum class Key {
        captureFrameRate, showsCursor, showsClicks, countdownSeconds, prefersSecondaryDisplayForControls,
        showsRecordingOutline, cameraEnabled, cameraDeviceID, bubbleStyle, centerStageEnabled, microphoneEnabled,
        microphoneDeviceID, voiceIsolationEnabled, voiceIsolationStrength, voiceIsolationModel, systemAudioEnabled,
        exportFrameRate, exportQuality, exportCodec, normalisesLoudness, loudnessTarget, exportFolderBookmark,
        recordingsFolderBookmark, deletesSessionAfterExport, sessionRetentionDays, hasCompletedOnboarding,
        lastRegions, lastPickerMode, recentlyOpenedRecordings,
    };
    static constexpr int kKeyCount = 29;
    static std::string_view keyName(Key key);

    using Bytes = platform::UserDefaults::Bytes;
    using Regions = std::map<std::string, platform::Rect>;   // display identifier -> last region
    using Observer = std::function<void(Key)>;
    using ObserverId = uint64_t;

    // The process's instance, made on first use from the standard user defaults.
    static AppSettings& shared();

    explicit AppSettings(platform::UserDefaults& defaults);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // The store the settings are kept in (for what it found at launch, such as a damaged file).
    const platform::UserDefaults& defaults() const { return m_defaults; }
    // The user has been told of the damaged settings the store remembers.
    void forgetDamagedSettings() { m_defaults.forgetDamagedCopy(); }

    // Called after a setting really changed (or was changed in place).
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    int64_t captureFrameRate() const { return m_captureFrameRate; }
    bool showsCursor() const { return m_showsCursor; }
    bool showsClicks() const { return m_showsClicks; }
    int64_t countdownSeconds() const { return m_countdownSeconds; }
    bool prefersSecondaryDisplayForControls() const { return m_prefersSecondaryDisplayForControls; }
    bool showsRecordingOutline() const { return m_showsRecordingOutline; }
    bool cameraEnabled() const { return m_cameraEnabled; }
    const std::optional<std::string>& cameraDeviceID() const { return m_cameraDeviceID; }
    const BubbleStyle& bubbleStyle() const { return m_bubbleStyle; }
    bool centerStageEnabled() const { return m_centerStageEnabled; }
    bool microphoneEnabled() const { return m_microphoneEnabled; }
    const std::optional<std::string>& microphoneDeviceID() const { return m_microphoneDeviceID; }
    bool voiceIsolationEnabled() const { return m_voiceIsolationEnabled; }
    double voiceIsolationStrength() const { return m_voiceIsolationStrength; }
    VoiceIsolationModel voiceIsolationModel() const { return m_voiceIsolationModel; }
    bool systemAudioEnabled() const { return m_systemAudioEnabled; }
    int64_t exportFrameRate() const { return m_exportFrameRate; }
    ExportQuality exportQuality() const { return m_exportQuality; }
    ExportCodec exportCodec() const { return m_exportCodec; }
    bool normalisesLoudness() const { return m_normalisesLoudness; }
    double loudnessTarget() const { return m_loudnessTarget; }
    const std::optional<Bytes>& exportFolderBookmark() const { return m_exportFolderBookmark; }
    const std::optional<Bytes>& recordingsFolderBookmark() const { return m_recordingsFolderBookmark; }
    bool deletesSessionAfterExport() const { return m_deletesSessionAfterExport; }
    int64_t sessionRetentionDays() const { return m_sessionRetentionDays; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    const Regions& lastRegions() const { return m_lastRegions; }
    PickerMode lastPickerMode() const { return m_lastPickerMode; }
    const std::vector<std::string>& recentlyOpenedRecordings() const { return m_recentlyOpenedRecordings; }

    void setCaptureFrameRate(int64_t v) { assign(m_captureFrameRate, v, Key::captureFrameRate); }
    void setShowsCursor(bool v) { assign(m_showsCursor, v, Key::showsCursor); }
    void setShowsClicks(bool v) { assign(m_showsClicks, v, Key::showsClicks); }
    void setCountdownSeconds(int64_t v) { assign(m_countdownSeconds, v, Key::countdownSeconds); }
    void setPrefersSecondaryDisplayForControls(bool v) {
        assign(m_prefersSecondaryDisplayForControls, v, Key::prefersSecondaryDisplayForControls);
    }
    void setShowsRecordingOutline(bool v) { assign(m_showsRecordingOutline, v, Key::showsRecordingOutline); }
    void setCameraEnabled(bool v) { assign(m_cameraEnabled, v, Key::cameraEnabled); }
    void setCameraDeviceID(std::optional<std::string> v) { assign(m_cameraDeviceID, std::move(v), Key::cameraDeviceID); }
    void setBubbleStyle(const BubbleStyle& v) { assign(m_bubbleStyle, v, Key::bubbleStyle); }
    void setCenterStageEnabled(bool v) { assign(m_centerStageEnabled, v, Key::centerStageEnabled); }
    void setMicrophoneEnabled(bool v) { assign(m_microphoneEnabled, v, Key::microphoneEnabled); }
    void setMicrophoneDeviceID(std::optional<std::string> v) {
        assign(m_microphoneDeviceID, std::move(v), Key::microphoneDeviceID);
    }
    void setVoiceIsolationEnabled(bool v) { assign(m_voiceIsolationEnabled, v, Key::voiceIsolationEnabled); }
    void setVoiceIsolationStrength(double v) { assign(m_voiceIsolationStrength, v, Key::voiceIsolationStrength); }
    void setVoiceIsolationModel(VoiceIsolationModel v) { assign(m_voiceIsolationModel, v, Key::voiceIsolationModel); }
    void setSystemAudioEnabled(bool v) { assign(m_systemAudioEnabled, v, Key::systemAudioEnabled); }
    void setExportFrameRate(int64_t v) { assign(m_exportFrameRate, v, Key::exportFrameRate); }
    void setExportQuality(ExportQuality v) { assign(m_exportQuality, v, Key::exportQuality); }
    void setExportCodec(ExportCodec v) { assign(m_exportCodec, v, Key::exportCodec); }
    void setNormalisesLoudness(bool v) { assign(m_normalisesLoudness, v, Key::normalisesLoudness); }
    void setLoudnessTarget(double v) { assign(m_loudnessTarget, v, Key::loudnessTarget); }
    void setExportFolderBookmark(std::optional<Bytes> v) {
        assign(m_exportFolderBookmark, std::move(v), Key::exportFolderBookmark);
    }
    void setRecordingsFolderBookmark(std::optional<Bytes> v) {
        assign(m_recordingsFolderBookmark, std::move(v), Key::recordingsFolderBookmark);
    }
    void setDeletesSessionAfterExport(bool v) { assign(m_deletesSessionAfterExport, v, Key::deletesSessionAfterExport); }
    void setSessionRetentionDays(int64_t v) { assign(m_sessionRetentionDays, v, Key::sessionRetentionDays); }
    void setHasCompletedOnboarding(bool v) { assign(m_hasCompletedOnboarding, v, Key::hasCompletedOnboarding); }
    void setLastRegions(Regions v) { assign(m_lastRegions, std::move(v), Key::lastRegions); }
    void setLastPickerMode(PickerMode v) { assign(m_lastPickerMode, v, Key::lastPickerMode); }
    void setRecentlyOpenedRecordings(std::vector<std::string> v) {
        assign(m_recentlyOpenedRecordings, std::move(v), Key::recentlyOpenedRecordings);
    }

    // A change in place (one display's region, say) is one write of the whole setting; it
    // always persists and always tells observers.
    void updateLastRegions(const std::function<void(Regions&)>& change);
    void updateRecentlyOpenedRecordings(const std::function<void(std::vector<std::string>&)>& change);
    // Stores one display's last region (display-local, top-left origin). A rectangle with a
    // non-finite or zero side is refused with a log line and leaves every region as it was;
    // answers whether it was stored.
    bool rememberRegion(const std::string& displayIdentifier, const platform::Rect& rect);

    // Writes one value under a key's name; none removes the key.
    void persist(const std::optional<platform::UserDefaults::Value>& value, Key key);
    // Writes `value` as compact JSON bytes. A value that cannot be encoded (a non-finite number)
    // is logged and not written: what is stored stays.
    void persistJSON(const platform::Json& value, Key key);

private:
    template <class T>
    void assign(T& field, T value, Key key) {
        const bool changed = differs(field, value);
        field = std::move(value);
        persistKey(key);
        if (changed) notify(key);
    }
    template <class T>
    static bool differs(const T& a, const T& b) { return !(a == b); }
    static bool differs(double a, double b);

    void persistKey(Key key);
    void notify(Key key);

    platform::UserDefaults& m_defaults;   // not owned; outlives this
    std::vector<std::pair<ObserverId, Observer>> m_observers;
    ObserverId m_nextObserverId = 1;

    int64_t m_captureFrameRate = 60;
    bool m_showsCursor = true;
    bool m_showsClicks = false;
    int64_t m_countdownSeconds = 3;
    bool m_prefersSecondaryDisplayForControls = false;
    bool m_showsRecordingOutline = true;
    bool m_cameraEnabled = true;
    std::optional<std::string> m_cameraDeviceID;
    BubbleStyle m_bubbleStyle;
    bool m_centerStageEnabled = false;
    bool m_microphoneEnabled = true;
    std::optional<std::string> m_microphoneDeviceID;
    bool m_voiceIsolationEnabled = true;
    double m_voiceIsolationStrength = 1.0;
    VoiceIsolationModel m_voiceIsolationModel = VoiceIsolationModel::highQualityVoice;
    bool m_systemAudioEnabled = false;
    int64_t m_exportFrameRate = 60;
    ExportQuality m_exportQuality = ExportQuality::standard;
    ExportCodec m_exportCodec = ExportCodec::h264;
    bool m_normalisesLoudness = true;
    double m_loudnessTarget = -16.0;
    std::optional<Bytes> m_exportFolderBookmark;
    std::optional<Bytes> m_recordingsFolderBookmark;
    bool m_deletesSessionAfterExport = false;
    int64_t m_sessionRetentionDays = 0;
    bool m_hasCompletedOnboarding = false;
    Regions m_lastRegions;
    PickerMode m_lastPickerMode = PickerMode::display;
    std::vector<std::string> m_recentlyOpenedRecordings;
};

}  // namespace norvale
