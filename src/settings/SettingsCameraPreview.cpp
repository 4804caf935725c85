/*
 * Runs one camera session and publishes its progress as a single state. start tags its request
 * with a new generation and hands it to a coroutine, which brings the outcome back to finishStart;
 * an outcome with an outdated tag is dropped. stop also raises the generation, so a start still
 * under way cannot turn the preview on again.
 */
#include "settings/SettingsCameraPreview.h"

#include "platform/core/Logger.h"

namespace norvale {

namespace {

// What is needed after the wait is passed as parameters, so it lives in the coroutine's own frame.
QCoro::Task<> runStart(std::weak_ptr<SettingsCameraPreview*> self, CameraPreviewing* camera, uint64_t generation,
                       std::optional<std::string> deviceID, bool showingEffects,
                       std::function<void(uint64_t, const CameraPreviewing::StartResult&, bool)> finish) {
    const CameraPreviewing::StartResult result = co_await camera->start(std::move(deviceID));
    // finish calls through a raw pointer to the preview, so this check must come first.
    if (self.expired()) co_return;
    finish(generation, result, showingEffects);
}

}  // namespace

SettingsCameraPreview::SettingsCameraPreview(std::unique_ptr<CameraPreviewing> camera, QObject* parent)
    : QObject(parent), m_camera(std::move(camera)) {}

SettingsCameraPreview::~SettingsCameraPreview() = default;

void SettingsCameraPreview::start(std::optional<std::string> deviceID, bool showingEffects) {
    // With two quick starts tagged 1 and 2, the answer tagged 1 no longer matches and is ignored.
    const uint64_t generation = ++m_generation;
    if (m_state.kind != State::Kind::on) setState(State::starting());
    runStart(m_self, m_camera.get(), generation, std::move(deviceID), showingEffects,
             [this](uint64_t g, const CameraPreviewing::StartResult& r, bool effects) { finishStart(g, r, effects); });
}

void SettingsCameraPreview::finishStart(uint64_t generation, const CameraPreviewing::StartResult& result,
                                        bool showingEffects) {
    if (generation != m_generation) return;   // a later start or a stop owns the state now
    if (result) {
        setState(State::on(*result));
        if (showingEffects && showSystemEffects) showSystemEffects();
        return;
    }
    const QString text = previewFailureText(result.error());
    platform::logError(lcCamera(), QStringLiteral("The Settings camera preview didn’t start: %1").arg(description(result.error())));
    setState(State::failed(text));
    m_camera->stop();
}

void SettingsCameraPreview::stop() {
    // Raised even when already off, before the early return, so that stop invalidates earlier
    // requests in every state.
    ++m_generation;
    if (m_state.kind == State::Kind::off) return;
    setState(State::off());
    m_camera->stop();
}

QCoro::Task<> SettingsCameraPreview::release() {
    // Must precede the wait: it publishes off and asks the camera to close.
    stop();
    // The session's own wait: it holds nothing of this object.
    QCoro::Task<> released = m_camera->released();
    co_await std::move(released);
}

void SettingsCameraPreview::setState(State state) {
    if (state == m_state) return;
    m_state = std::move(state);
    emit stateChanged();
}

QString previewFailureText(const CameraCaptureError& error) {
    QString text = description(error);
    if (text.isEmpty()) text = QStringLiteral("Something went wrong.");
    // The suggestion is optional and follows after one space; without one the text is the
    // description alone.
    if (const auto suggestion = recoverySuggestion(error)) text += QLatin1Char(' ') + *suggestion;
    return text;
}

}  // namespace norvale
