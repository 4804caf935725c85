#include "app/RecentList.h"

namespace norvale {

std::vector<std::string> recentList(const SessionFolder& folder, const std::vector<std::string>& current) {
    // The folder's last path component; a trailing "/" does not make it empty.
    std::filesystem::path path = folder.url.lexically_normal();
    std::string name = path.filename().string();
    if (name.empty()) name = path.parent_path().filename().string();
    std::vector<std::string> list{name};
    for (const std::string& entry : current) {
        if (list.size() == kRecentListLimit) break;
        if (entry != name) list.push_back(entry);
    }
    return list;
}

}  // namespace norvale
