/*
 * Keeps the recently opened recordings as plain folder names and turns such names back into
 * library entries. Both functions get the name through one helper, so a stored name matches its
 * folder however the path ends.
 */
#include "app/RecentList.h"

#include <unordered_map>

namespace norvale {

namespace {

// The folder's last path component; a trailing "/" does not make it empty.
std::string folderName(const SessionFolder& folder) {
    const std::filesystem::path path = folder.url.lexically_normal();
    std::string name = path.filename().string();
    // "/a/b/" has an empty filename, so the name comes from its parent path "/a/b", giving "b".
    if (name.empty()) name = path.parent_path().filename().string();
    return name;
}

}  // namespace

std::vector<RecordingSummary> recentRecordings(const std::vector<std::string>& names,
                                               const std::vector<RecordingSummary>& recordings) {
    std::unordered_map<std::string, const RecordingSummary*> byName;
    // try_emplace keeps the first recording of a name and ignores later ones.
    for (const RecordingSummary& r : recordings) byName.try_emplace(folderName(r.folder), &r);
    std::vector<RecordingSummary> found;
    for (const std::string& name : names)
        if (const auto it = byName.find(name); it != byName.end()) found.push_back(*it->second);
    return found;
}

std::vector<std::string> recentList(const SessionFolder& folder, const std::vector<std::string>& current) {
    const std::string name = folderName(folder);
    std::vector<std::string> list{name};
    for (const std::string& entry : current) {
        // The new name counts towards the limit, so a full list loses its last other name.
        if (list.size() == kRecentListLimit) break;
        if (entry != name) list.push_back(entry);
    }
    return list;
}

}  // namespace norvale
