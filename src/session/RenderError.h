#pragma once
// Errors of rendering a session for preview and export, with the user's words. Holds the cases
// that loading a session raises. Header-only: the editor's library is built elsewhere.

#include <QString>

#include <optional>

namespace norvale {

struct RenderError {
    enum class Code {
        readFailed,     // text: the detailed text of the error that stopped the read
        screenMissing,
    };

    Code code = Code::readFailed;
    QString text;   // readFailed only

    static RenderError readFailed(QString detail) { return {Code::readFailed, std::move(detail)}; }
    static RenderError screenMissing() { return {Code::screenMissing, {}}; }

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

inline QString description(const RenderError& error) {
    switch (error.code) {
    case RenderError::Code::readFailed: return QStringLiteral("Part of the recording couldn’t be read.");
    case RenderError::Code::screenMissing: return QStringLiteral("The screen recording is missing or damaged.");
    }
    return {};
}

inline std::optional<QString> failureReason(const RenderError& error) {
    if (error.code == RenderError::Code::readFailed) return error.text;
    return std::nullopt;
}

}  // namespace norvale
