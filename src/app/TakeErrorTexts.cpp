/*
 * Turns the errors that end a take into alert texts. The variant overload picks a visitor branch
 * by the type the error holds, and its recording branch goes through the other overload, so both
 * routes word a recording error alike.
 */
#include "app/TakeErrorTexts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace norvale {

LocalizedErrorTexts errorTexts(const RecordingError& error) {
    return {description(error), failureReason(error), recoverySuggestion(error)};
}

LocalizedErrorTexts errorTexts(const RecordingFlow::PreparationError& error) {
    struct Visitor {
        // A cancelled preparation carries no wording at all, just default texts.
        LocalizedErrorTexts operator()(const TaskCancelled&) const { return {}; }
        LocalizedErrorTexts operator()(const SourceError& e) const {
            // An empty suggestion becomes nullopt, so the alert gets no blank text.
            const QString suggestion = recoverySuggestion(e);
            return {description(e), std::nullopt, suggestion.isEmpty() ? std::nullopt : std::optional<QString>(suggestion)};
        }
        // A take's folder could not be made: says where, why and what would help.
        LocalizedErrorTexts operator()(const platform::FileError& e) const {
            // The path is the folder that could not be made, so its parent is named: for /a/b/take
            // the text shows /a/b.
            const QString where = QString::fromStdString(std::filesystem::path(e.path).parent_path().string());
            QString suggestion;
            switch (e.code) {
            case ENOENT:
                suggestion = QStringLiteral("Check that the folder is still there and its disk is connected, or choose "
                                            "another folder in Settings › Storage.");
                break;
            case ENOSPC:
            case EDQUOT: suggestion = QStringLiteral("Free up some space, or choose another folder in Settings › Storage."); break;
            default: suggestion = QStringLiteral("Choose another folder in Settings › Storage."); break;
            }
            // The code is an errno value; the system's own wording gives the reason, decoded from
            // the locale's encoding.
            return {QStringLiteral("Norvale couldn’t make a folder for the recording in “%1”.").arg(where),
                    QString::fromLocal8Bit(std::strerror(e.code)), suggestion};
        }
        LocalizedErrorTexts operator()(const RecordingError& e) const { return errorTexts(e); }
        LocalizedErrorTexts operator()(RecordingsFolderError e) const {
            return {description(e), std::nullopt, recoverySuggestion(e)};
        }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace norvale
