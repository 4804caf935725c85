#pragma once
// How an export step ends when it does not succeed: a render error with the user's words, or
// the cancellation of the export's task, which callers tell apart from failures (it is never
// shown or logged as one). A value.

#include "session/RenderError.h"

#include <optional>

namespace norvale {

struct ExportFailure {
    std::optional<RenderError> renderError;   // none: the task was cancelled

    static ExportFailure cancelled() { return {}; }
    static ExportFailure of(RenderError error) { return {std::move(error)}; }
    bool isCancelled() const { return !renderError; }
    friend bool operator==(const ExportFailure&, const ExportFailure&) = default;
};

}  // namespace norvale
