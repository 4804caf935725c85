#pragma once
// Derives the Spaces the picker shows from the catalogue's displays and windows.

#include "session/DisplayInfo.h"
#include "capture/SpaceInfo.h"
#include "capture/WindowInfo.h"

#include <vector>

namespace norvale {

class SpacesProviding {
public:
    virtual ~SpacesProviding() = default;
    virtual std::vector<SpaceInfo> spaces(const std::vector<DisplayInfo>& displays,
                                          const std::vector<WindowInfo>& windows) const = 0;
};

}  // namespace norvale
