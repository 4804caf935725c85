#pragma once
// Errors of loading, composing, rendering and writing a take for preview and export, with the
// user's words: a description for every case and, for the cases carrying a detail, that detail
// as the failure reason.

#include <QString>

#include <optional>

namespace norvale {

namespace platform {
struct MediaError;
}

struct RenderError {
    enum class Code {
        readFailed,             // text: the detailed text of the error that stopped the read
        screenMissing,
        cannotCreateOutput,     // text: what could not be made
        nothingKept,
        graphicsUnavailable,    // a render buffer cannot be allocated
        writeFailed,            // text: the detailed text of the error that stopped the write
        audioFailed,            // text: what went wrong preparing the soundtrack
        destinationUnavailable,
        diskFull,
    };

    Code code = Code::readFailed;
    QString text;   // the four cases with a detail only; empty otherwise

    static RenderError cannotCreateOutput(QString detail) { return {Code::cannotCreateOutput, std::move(detail)}; }
    static RenderError readFailed(QString detail) { return {Code::readFailed, std::move(detail)}; }
    static RenderError writeFailed(QString detail) { return {Code::writeFailed, std::move(detail)}; }
    static RenderError audioFailed(QString detail) { return {Code::audioFailed, std::move(detail)}; }
    static RenderError screenMissing() { return {Code::screenMissing, {}}; }
    static RenderError nothingKept() { return {Code::nothingKept, {}}; }
    static RenderError graphicsUnavailable() { return {Code::graphicsUnavailable, {}}; }
    static RenderError destinationUnavailable() { return {Code::destinationUnavailable, {}}; }
    static RenderError diskFull() { return {Code::diskFull, {}}; }

    // The failure of writing or moving an exported file: a full disk or exhausted quota
    // (ENOSPC/EDQUOT as POSIX errno or as FFmpeg's AVERROR of them) is diskFull; any other error
    // is writeFailed with "domain code: description"; no error is writeFailed("Unknown error").
    static RenderError fromWriteError(const std::optional<platform::MediaError>& error);

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

// Whether the case carries a detail (and so a failure reason).
bool hasDetail(RenderError::Code code);

QString description(const RenderError& error);
std::optional<QString> failureReason(const RenderError& error);

}  // namespace norvale
