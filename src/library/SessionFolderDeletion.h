#pragma once
// Deletes a session folder and everything in it. Only a real directory is deleted: a link in
// the folder's place fails with ENOTDIR, and links inside are removed, never followed.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "session/SessionFolder.h"

namespace norvale {

platform::Expected<void, platform::FileError> deleteSessionFolder(const SessionFolder& folder);

}  // namespace norvale
