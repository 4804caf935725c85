#pragma once
// The recently opened recordings: session folder names, most recent first, no duplicates.

#include "session/SessionFolder.h"

#include <string>
#include <vector>

namespace norvale {

inline constexpr size_t kRecentListLimit = 10;

// The list after opening `folder`: its name first, then the other names in their order, cut to
// the limit.
std::vector<std::string> recentList(const SessionFolder& folder, const std::vector<std::string>& current);

}  // namespace norvale
