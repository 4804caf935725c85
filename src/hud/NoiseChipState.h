#pragma once
// What the noise chip beside the meter says: the live noise analysis's state, or clipping,
// which overrides it while the voice clips. Texts, symbols and colours per state.

#include "session/NoiseGroup.h"
#include "session/NoiseIndicator.h"
#include "platform/desktop/Symbols.h"

#include <QColor>
#include <QString>

#include <optional>

namespace norvale {

struct NoiseChipState {
    enum class Case { removing, clean, overwhelmed, tooQuiet, clipping };
    Case state = Case::clean;
    std::optional<NoiseGroup> group;   // `removing` only

    static NoiseChipState from(const NoiseIndicator& noise);
    static NoiseChipState clipping() { return {Case::clipping, std::nullopt}; }
    friend bool operator==(const NoiseChipState& a, const NoiseChipState& b) {
        return a.state == b.state && (a.state != Case::removing || a.group == b.group);
    }
};

// The short text in the chip.
QString shortText(const NoiseChipState& state);
// The chip's accessible label and tooltip.
QString message(const NoiseChipState& state);
// The chip's symbol; none for `clean` (a green dot instead).
std::optional<platform::Symbol> chipSymbol(const NoiseChipState& state);
// The symbol of a noise group.
platform::Symbol chipSymbol(NoiseGroup group);

// The chip's colour role.
enum class ChipColor { orange, green, red, secondary };
ChipColor chipColor(const NoiseChipState& state);
QColor color(ChipColor role, const QColor& secondary);

}  // namespace norvale
