#pragma once
// What the application shell lends the recordings window: opening a recording, the sessions
// its editor windows have open, hearing of a rename, opening a recording's exported video and
// revealing folders in the file manager. Each runs on the GUI thread.

#include "library/RecordingSummary.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <functional>
#include <vector>

namespace norvale {

struct RecordingsActions {
    // Opens the recording (in its editor window).
    std::function<void(const SessionFolder&)> open = [](const SessionFolder&) {};
    // The sessions editor windows have open; they are never deleted.
    std::function<std::vector<SessionFolder>()> sessionsInUse = [] { return std::vector<SessionFolder>(); };
    // Told after a rename wrote a new manifest, so that an open editor takes the new title.
    std::function<void(const SessionFolder&, const SessionManifest&)> didRename = [](const SessionFolder&,
                                                                                      const SessionManifest&) {};
    // Opens the recording's last exported video; false when it cannot be found or opened.
    std::function<bool(const RecordingSummary&)> openExport = [](const RecordingSummary&) { return false; };
    // Shows the folders selected in the file manager, in the order given.
    std::function<void(const std::vector<SessionFolder>&)> showInFinder = revealInFileManager;

    // The default reveal: the desktop's file manager, one folder after another.
    static void revealInFileManager(const std::vector<SessionFolder>& folders);
};

}  // namespace norvale
