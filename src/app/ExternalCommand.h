#pragma once
// The commands that reach the application as URLs of its own scheme ("norvale://record"):
// start or stop a take, pause or resume it, show the recordings. The URLs come from our own
// command line or, through the single-instance socket, from another launch by the same user.

#include "platform/desktop/SingleInstance.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>
#include <string_view>

namespace norvale {

enum class ExternalCommand { record, stop, pause, recordings };

// "record", "stop", "pause", "recordings".
std::string_view toText(ExternalCommand command);

// The scheme that carries commands: the first URL scheme of the embedded application facts,
// read once; none when there is none.
const std::optional<QString>& externalCommandScheme();

// The command `url` carries under `scheme`: the scheme and the percent-decoded host compared
// without regard to case, the decoded path empty or only "/" characters; query and fragment are
// not read. None otherwise.
std::optional<ExternalCommand> externalCommand(const QUrl& url, const QString& scheme);

// The commands of a list of URLs, in list order. Without a scheme every URL is ignored, silently;
// otherwise each URL without a command is logged (privately) and skipped.
std::vector<ExternalCommand> externalCommands(const QList<QUrl>& urls,
                                              const std::optional<QString>& scheme = externalCommandScheme());

// What a launch with `arguments` (the program's arguments after its name) hands to the running
// copy, or runs itself when it is the first: the arguments that are URLs with a command, in
// order, each within the single-instance bounds. A launch without arguments gives an empty
// message, the reopen. None when there are arguments but none of them is such a URL: that
// launch sends nothing and does nothing; each argument dropped and the reason are logged.
std::optional<platform::SingleInstance::Message> launchMessage(const QStringList& arguments,
                                                               const std::optional<QString>& scheme = externalCommandScheme());

}  // namespace norvale
