#pragma once
// The settings window's own camera preview, behind the Camera pane's live miniature: started
// on demand, restarted when the chosen camera changes while it runs, stopped when the Camera tab
// is left, the window closes or a take begins. It publishes one state, and a late answer from an
// earlier start never overwrites a newer state: every start and stop raises a generation, and a
// start's outcome counts only while its generation is still the newest. GUI thread only.

#include "settings/CameraPreviewing.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class SettingsCameraPreview final : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { on, failed, off, starting };
        Kind kind = Kind::off;
        QSize cameraSize;   // on only: the camera picture in pixels
        QString failure;    // failed only: the text shown to the user

        static State on(QSize size) { return {Kind::on, size, {}}; }
        static State failed(QString text) { return {Kind::failed, {}, std::move(text)}; }
        static State off() { return {}; }
        static State starting() { return {Kind::starting, {}, {}}; }
        friend bool operator==(const State& a, const State& b) {
            if (a.kind != b.kind) return false;
            if (a.kind == Kind::on) return a.cameraSize == b.cameraSize;
            if (a.kind == Kind::failed) return a.failure == b.failure;
            return true;
        }
    };

    explicit SettingsCameraPreview(std::unique_ptr<CameraPreviewing> camera, QObject* parent = nullptr);
    ~SettingsCameraPreview() override;

    const State& state() const { return m_state; }
    bool isActive() const { return m_state.kind == State::Kind::on || m_state.kind == State::Kind::starting; }
    CameraPreviewing& camera() { return *m_camera; }
    uint64_t generation() const { return m_generation; }

    // Whether a preview may start now: true until the shell installs its own test (false while
    // a take is picked, counted down, recorded or finalised).
    std::function<bool()> mayStartCamera = [] { return true; };
    // Opens the desktop's camera effects; this desktop has none, so it does nothing by default.
    std::function<void()> showSystemEffects = [] {};

    // Returns at once; the outcome arrives through state(). A running preview stays `on` while it
    // restarts. `showingEffects` calls showSystemEffects once this start succeeds.
    void start(std::optional<std::string> deviceID, bool showingEffects);
    // `off` at once; the session closes the camera after any start work already queued.
    void stop();
    // Stops, and completes once the session has closed the camera (also when this object goes
    // meanwhile), so that another consumer can open it.
    QCoro::Task<> release();

signals:
    void stateChanged();

private:
    void setState(State state);
    void finishStart(uint64_t generation, const CameraPreviewing::StartResult& result, bool showingEffects);

    const std::unique_ptr<CameraPreviewing> m_camera;
    State m_state;
    uint64_t m_generation = 0;
    // Lets a start that finishes after this object is gone do nothing.
    const std::shared_ptr<SettingsCameraPreview*> m_self = std::make_shared<SettingsCameraPreview*>(this);
};

// The text a failed start shows: the error's description, then its recovery suggestion.
QString previewFailureText(const CameraCaptureError& error);

}  // namespace norvale
