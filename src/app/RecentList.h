#pragma once
// The recently opened recordings: session folder names, most recent first, no duplicates.

#include "library/RecordingSummary.h"
#include "session/SessionFolder.h"

#include <string>
#include <vector>

namespace norvale {

inline constexpr size_t kRecentListLimit = 10;

// The list after opening `folder`: its name first, then the other names in their order, cut to
// the limit.
std::vector<std::string> recentList(const SessionFolder& folder, const std::vector<std::string>& current);

// The recordings of the listed names, in list order. The library lists newest first, so of two
// recordings with one folder name the newer counts. Names of no recording are left out (the
// stored list keeps them).
std::vector<RecordingSummary> recentRecordings(const std::vector<std::string>& names,
                                               const std::vector<RecordingSummary>& recordings);

}  // namespace norvale
