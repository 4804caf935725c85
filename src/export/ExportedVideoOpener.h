#pragma once
// Opens the movie last exported from a recording in the desktop's application for it. Where the
// movie is comes from the recording's "session.json" (its bookmark, else its stored path) or,
// for an older session, its file name in the export folder in use. Only a regular file (never a
// link) whose name ends in ".mp4" is handed to the desktop: the default handler of other files
// may run them (a script, a ".desktop" file). Synchronous, touches only the file system and the
// workspace; GUI thread.

#include "library/RecordingSummary.h"
#include "session/AppSettings.h"

#include <filesystem>

namespace norvale {

namespace platform {
class Workspace;
}

class ExportedVideoOpener {
public:
    // Both are not owned and outlive the opener.
    ExportedVideoOpener(AppSettings& settings, platform::Workspace& workspace);

    // True when the movie was found and the workspace opened it; false otherwise, shows nothing.
    bool openLastExport(const RecordingSummary& recording) const;
    // False when no movie that may be opened is at `file`; otherwise the workspace's answer.
    bool openIfExists(const std::filesystem::path& file) const;

    // Whether `file` may be handed to the desktop: an absolute path naming a regular file, not a
    // link, whose name ends in ".mp4".
    static bool isOpenableMovie(const std::filesystem::path& file);
    // Whether `name` is one path component: not empty, no "/", not "." or "..".
    static bool isSingleComponent(const QString& name);

private:
    AppSettings& m_settings;               // not owned; outlives this
    platform::Workspace& m_workspace;      // not owned; outlives this
};

}  // namespace norvale
