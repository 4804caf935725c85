#pragma once
// Why a recording could not be renamed: it is still being recorded (in this process or another
// one), or its "session.json" could not be read or written.

#include "session/SessionFolder.h"

#include <QString>

#include <optional>

namespace norvale {

struct RecordingRenameError {
    enum class Code { beingRecorded, fileFailed };
    Code code = Code::fileFailed;
    std::optional<SessionFileError> fileError;   // fileFailed only

    static RecordingRenameError beingRecorded() { return {Code::beingRecorded, std::nullopt}; }
    static RecordingRenameError fileFailed(SessionFileError error) { return {Code::fileFailed, std::move(error)}; }
    friend bool operator==(const RecordingRenameError&, const RecordingRenameError&) = default;
};

// The user's words for the error.
QString description(const RecordingRenameError& error);

}  // namespace norvale
