#pragma once
// Errors the recording engine throws to its caller while preparing, starting, stopping and
// finalising a take, with the words of the alert the application shows for them.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

struct RecordingError {
    enum class Code {
        captureFailed,              // text: the capture error's description
        couldNotCreateFile,         // text: the file's name, "screen.mov"
        couldNotSaveSession,        // text: the write error's description
        alreadyPrepared,
        notStarted,
        screenRecordingNotAllowed,
        screenNotSaved,
    };

    Code code = Code::notStarted;
    QString text;   // the payload of the cases that carry one; empty otherwise

    static RecordingError captureFailed(QString description) { return {Code::captureFailed, std::move(description)}; }
    static RecordingError couldNotCreateFile(QString fileName) { return {Code::couldNotCreateFile, std::move(fileName)}; }
    static RecordingError couldNotSaveSession(QString description) {
        return {Code::couldNotSaveSession, std::move(description)};
    }
    static RecordingError alreadyPrepared() { return {Code::alreadyPrepared, {}}; }
    static RecordingError notStarted() { return {Code::notStarted, {}}; }
    static RecordingError screenRecordingNotAllowed() { return {Code::screenRecordingNotAllowed, {}}; }
    static RecordingError screenNotSaved() { return {Code::screenNotSaved, {}}; }

    friend bool operator==(const RecordingError&, const RecordingError&) = default;
};

QString description(const RecordingError& error);
std::optional<QString> failureReason(const RecordingError& error);
std::optional<QString> recoverySuggestion(const RecordingError& error);

}  // namespace norvale
