/*
 * Derives the key of a session's window from its folder's path.
 */
#include "app/SessionWindows.h"

#include <system_error>

namespace norvale {

std::string sessionWindowKey(const SessionFolder& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(folder.url, error);
    if (error) path = folder.url;
    std::string key = path.lexically_normal().string();
    // The size test keeps "/" from becoming an empty key.
    if (key.size() >= 2 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace norvale
