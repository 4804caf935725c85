#pragma once
// The commands that reach the application as URLs of its own scheme ("norvale://record"):
// start or stop a take, pause or resume it, show the recordings. The URLs come from our own
// command line or, through the single-instance socket, from another launch by the same user.

#include <QString>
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

}  // namespace norvale
