#pragma once
// What a user can do on this desktop when a kind of privacy access is refused. There is no
// settings page that grants it, so the views show these words instead of a button.

#include "app/Permissions.h"

#include <QString>

namespace norvale {

QString accessGuidance(Permissions::Kind kind);

}  // namespace norvale
