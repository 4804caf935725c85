/*
 * Turns URLs into commands, and launch arguments into the message for the single-instance socket.
 * Both externalCommands and launchMessage judge each URL with externalCommand, which matches the
 * host against the table of texts. The first yields the commands themselves, the second the
 * encoded URLs, to be parsed again where they arrive.
 */
#include "app/ExternalCommand.h"

#include "app/AppInfo.h"
#include "platform/core/Logger.h"

#include <array>
#include <utility>

namespace norvale {

namespace {

// Read in both directions, by toText and by externalCommand. The texts must be lower case, since
// the host is lowered before it is compared.
constexpr std::array<std::pair<ExternalCommand, std::string_view>, 4> kTexts = {{
    {ExternalCommand::record, "record"},
    {ExternalCommand::stop, "stop"},
    {ExternalCommand::pause, "pause"},
    {ExternalCommand::recordings, "recordings"},
}};

}  // namespace

std::string_view toText(ExternalCommand command) {
    for (const auto& [c, text] : kTexts) {
        if (c == command) return text;
    }
    return {};
}

const std::optional<QString>& externalCommandScheme() {
    static const std::optional<QString> scheme = []() -> std::optional<QString> {
        const QStringList schemes = AppInfo::embedded().urlSchemes;
        if (schemes.isEmpty() || schemes.first().isEmpty()) return std::nullopt;
        return schemes.first();
    }();
    return scheme;
}

std::optional<ExternalCommand> externalCommand(const QUrl& url, const QString& scheme) {
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    if (url.scheme().compare(scheme, Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty()) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    for (const QChar c : path) {
        if (c != QLatin1Char('/')) return std::nullopt;
    }
    for (const auto& [command, text] : kTexts) {
        // The length is passed along because a string_view does not promise a terminating zero.
        if (host == QLatin1String(text.data(), static_cast<qsizetype>(text.size()))) return command;
    }
    return std::nullopt;
}

std::vector<ExternalCommand> externalCommands(const QList<QUrl>& urls, const std::optional<QString>& scheme) {
    std::vector<ExternalCommand> commands;
    if (!scheme) return commands;
    for (const QUrl& url : urls) {
        if (const auto command = externalCommand(url, *scheme)) {
            commands.push_back(*command);
        } else {
            platform::logError(lcApp(), QStringLiteral("Ignored a URL with no command: %1")
                                            .arg(platform::privateArg(url.toString(QUrl::FullyEncoded))));
        }
    }
    return commands;
}

std::optional<platform::SingleInstance::Message> launchMessage(const QStringList& arguments,
                                                               const std::optional<QString>& scheme) {
    using platform::SingleInstance;
    SingleInstance::Message message;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        const QByteArray encoded = url.toEncoded();
        // The missing scheme is tested first because the next test dereferences it. The size limit
        // counts encoded bytes, so a space written as "%20" takes three. Once kMaxURLs have been
        // accepted, the remaining arguments are dropped, even those with a command.
        if (!scheme || !externalCommand(url, *scheme) || encoded.size() > SingleInstance::kMaxURLBytes ||
            int(message.urls.size()) >= SingleInstance::kMaxURLs) {
            // The argument is cut before logging, so an overlong one cannot flood the log.
            platform::logError(lcApp(), QStringLiteral("Ignored a URL with no command: %1")
                                            .arg(platform::privateArg(argument.left(SingleInstance::kMaxURLBytes))));
            continue;
        }
        // The encoded form is plain ASCII, so reading it as Latin-1 loses nothing.
        message.urls.push_back(QString::fromLatin1(encoded));
    }
    // Tells a launch whose arguments were all dropped from one without arguments, which goes on to
    // return the empty message.
    if (!arguments.isEmpty() && message.urls.empty()) {
        platform::logError(lcApp(), QStringLiteral("No command in the launch arguments; nothing was sent"));
        return std::nullopt;
    }
    return message;
}

}  // namespace norvale
