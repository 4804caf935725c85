#include "app/TakeErrorTexts.h"

#include <cstring>

namespace norvale {

LocalizedErrorTexts errorTexts(const RecordingError& error) {
    return {description(error), failureReason(error), recoverySuggestion(error)};
}

LocalizedErrorTexts errorTexts(const RecordingFlow::PreparationError& error) {
    struct Visitor {
        LocalizedErrorTexts operator()(const TaskCancelled&) const { return {}; }
        LocalizedErrorTexts operator()(const SourceError& e) const {
            const QString suggestion = recoverySuggestion(e);
            return {description(e), std::nullopt, suggestion.isEmpty() ? std::nullopt : std::optional<QString>(suggestion)};
        }
        LocalizedErrorTexts operator()(const platform::FileError& e) const {
            return {QString::fromLocal8Bit(std::strerror(e.code)), std::nullopt, std::nullopt};
        }
        LocalizedErrorTexts operator()(const RecordingError& e) const { return errorTexts(e); }
        LocalizedErrorTexts operator()(RecordingsFolderError e) const {
            return {description(e), std::nullopt, recoverySuggestion(e)};
        }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace norvale
