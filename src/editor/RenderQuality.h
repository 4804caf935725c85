#pragma once
// How carefully a composed frame is scaled: Lanczos for export and stills, bilinear for the
// preview.

namespace norvale {

enum class RenderQuality { high, fast };

}  // namespace norvale
