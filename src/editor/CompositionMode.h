#pragma once
// Who a composition is built for; decides the compositor and its quality.

#include <cstdint>

namespace norvale {

enum class CompositionMode : uint8_t { preview = 0, exportMovie = 1, stillFrame = 2 };

}  // namespace norvale
