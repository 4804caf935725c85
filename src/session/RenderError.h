#pragma once
// Errors of loading and rendering a session for preview and export, with the user's words.
// Header-only: shared by the session loader and the editor's composition.

#include <QString>

#include <optional>

namespace norvale {

struct RenderError {
    enum class Code {
        readFailed,           // text: the detailed text of the error that stopped the read
        screenMissing,
        cannotCreateOutput,   // text: what could not be made
        nothingKept,
        graphicsUnavailable,  // a render buffer cannot be allocated
    };

    Code code = Code::readFailed;
    QString text;   // readFailed and cannotCreateOutput only

    static RenderError readFailed(QString detail) { return {Code::readFailed, std::move(detail)}; }
    static RenderError screenMissing() { return {Code::screenMissing, {}}; }
    static RenderError cannotCreateOutput(QString detail) { return {Code::cannotCreateOutput, std::move(detail)}; }
    static RenderError nothingKept() { return {Code::nothingKept, {}}; }
    static RenderError graphicsUnavailable() { return {Code::graphicsUnavailable, {}}; }

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

inline QString description(const RenderError& error) {
    switch (error.code) {
    case RenderError::Code::readFailed: return QStringLiteral("Part of the recording couldn’t be read.");
    case RenderError::Code::screenMissing: return QStringLiteral("The screen recording is missing or damaged.");
    case RenderError::Code::cannotCreateOutput: return QStringLiteral("The export couldn’t be started.");
    case RenderError::Code::nothingKept:
        return QStringLiteral("Everything has been cut. Restore part of the recording to play or export it.");
    case RenderError::Code::graphicsUnavailable: return QStringLiteral("This computer can’t render video right now.");
    }
    return {};
}

inline std::optional<QString> failureReason(const RenderError& error) {
    if (error.code == RenderError::Code::readFailed || error.code == RenderError::Code::cannotCreateOutput) return error.text;
    return std::nullopt;
}

}  // namespace norvale
