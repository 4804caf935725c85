/*
 * Splits a file read whole into lines and hands each parsed one to the caller's decoder, with
 * helpers for files that may be absent.
 */
#include "session/JSONLinesReader.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"

#include <sys/stat.h>

namespace norvale::detail {

namespace {
// An hour's bubble keyframes are a few megabytes; this leaves room for very long takes.
constexpr size_t kMaxJSONLinesBytes = size_t(1) << 30;
}  // namespace

platform::Expected<void, JSONLReadError> forEachJSONLine(const std::filesystem::path& url, const LineDecoder& decodeLine) {
    auto bytes = platform::readWholeFile(url, kMaxJSONLinesBytes);
    if (!bytes) return platform::unexpected(JSONLReadError(bytes.error()));
    // A view into bytes, which must outlive the loop.
    const std::string_view text = *bytes;

    // Pieces between newline bytes, empty ones kept, so a piece's number is its line number.
    size_t pieceStart = 0;
    for (int line = 1;; ++line) {
        const size_t newline = text.find('\n', pieceStart);
        const bool isLast = newline == std::string_view::npos;
        const std::string_view piece = text.substr(pieceStart, isLast ? std::string_view::npos : newline - pieceStart);
        if (!piece.empty()) {
            std::optional<platform::DecodingError> failure;
            auto json = platform::parseJson(piece);
            if (!json) failure = json.error();
            else failure = decodeLine(*json);
            if (failure && !isLast) return platform::unexpected(JSONLReadError(JSONLError{url, line, *failure}));
        }
        if (isLast) break;
        pieceStart = newline + 1;
    }
    return {};
}

bool optionalFileExists(const std::filesystem::path& url) {
    // stat follows symbolic links, so a dangling link counts as missing.
    struct stat info {};
    return ::stat(url.c_str(), &info) == 0;
}

void logIgnoredFile(const std::filesystem::path& url, const JSONLReadError& error) {
    platform::logError(lcRender(), QStringLiteral("Ignoring %1: %2")
                                       .arg(QString::fromStdString(url.filename().string()),
                                            QString::fromStdString(description(error))));
}

}  // namespace norvale::detail
