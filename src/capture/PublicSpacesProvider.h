#pragma once
// The Spaces that can be told from the display and window lists alone: per display its current
// desktop, then each full-screen window's desktop on it.

#include "capture/SpacesProviding.h"

namespace norvale {

class PublicSpacesProvider final : public SpacesProviding {
public:
    std::vector<SpaceInfo> spaces(const std::vector<DisplayInfo>& displays,
                                  const std::vector<WindowInfo>& windows) const override;
};

}  // namespace norvale
