/*
 * Turns a content error into text: a refusal gets fixed wording, a failure its own message, even
 * an empty one.
 */
#include "platform/x11/ShareableContent.h"

namespace norvale::platform {

QString description(const ContentError& error) {
    switch (error.code) {
    case ContentError::Code::userDeclined: return QStringLiteral("The user declined access to the screen.");
    case ContentError::Code::failed: return error.message;
    }
    return error.message;
}

}  // namespace norvale::platform
