#pragma once
// Why a capture source could not be resolved or the window list not read, with the texts the
// user sees in the alert.

#include "platform/x11/ShareableContent.h"

#include <QString>

namespace norvale {

struct SourceError {
    enum class Code {
        contentUnavailable,          // `text` carries the underlying error's description
        screenRecordingNotAllowed,
        displayUnavailable,
        windowUnavailable,
        regionUnavailable,
    };
    Code code = Code::contentUnavailable;
    QString text;   // contentUnavailable only

    static SourceError contentUnavailable(QString text) { return {Code::contentUnavailable, std::move(text)}; }
    static SourceError of(Code code) { return {code, {}}; }
    friend bool operator==(const SourceError&, const SourceError&) = default;
};

QString description(const SourceError& error);
QString recoverySuggestion(const SourceError& error);

// A failure to read the shareable content: the user's refusal becomes screenRecordingNotAllowed,
// anything else contentUnavailable with the failure's description.
SourceError sourceError(const platform::ContentError& error);

}  // namespace norvale
