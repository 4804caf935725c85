#pragma once
// What became of a recording's session folder after an export: kept, deleted as the settings
// ask, or its deletion failed (the session stays open and the export is recorded).

namespace norvale {

enum class SessionCleanup { kept, deleted, deletionFailed };

}  // namespace norvale
