#include "app/AccessGuidance.h"

namespace norvale {

QString accessGuidance(Permissions::Kind kind) {
    switch (kind) {
    case Permissions::Kind::screen:
        return QStringLiteral("Norvale records the screen of an X11 session. Log in to one, then relaunch Norvale.");
    case Permissions::Kind::microphone:
        return QStringLiteral("Check that the sound server is running and lets Norvale connect, then relaunch Norvale.");
    case Permissions::Kind::camera:
        return QStringLiteral("Get access to the video devices (for example by joining the video group), then relaunch Norvale.");
    }
    return {};
}

}  // namespace norvale
