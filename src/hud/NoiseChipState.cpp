/*
 * Translates the session's noise indicator into the chip's state, and that state into text, symbol
 * and colour. The functions keep no state of their own: from() builds the value, and the others
 * are lookups that the chip calls when it is measured or painted. Colour is resolved in two steps,
 * first a role by chipColor() and then a QColor by color(), so the choice of role needs no
 * palette. A new case has to be added to each switch on the state.
 */
#include "hud/NoiseChipState.h"

namespace norvale {

// Only `removing` carries a group; the others drop whatever the indicator holds. Clipping never
// comes from here, as it is found from the audio levels and set by the microphone slot.
NoiseChipState NoiseChipState::from(const NoiseIndicator& noise) {
    switch (noise.state) {
    case NoiseIndicator::Case::removing: return {Case::removing, noise.group};
    case NoiseIndicator::Case::clean: return {Case::clean, std::nullopt};
    case NoiseIndicator::Case::overwhelmed: return {Case::overwhelmed, std::nullopt};
    case NoiseIndicator::Case::tooQuiet: return {Case::tooQuiet, std::nullopt};
    }
    return {};
}

QString shortText(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::removing:
        // The group is optional: without one the text stays general instead of naming a source.
        if (s.group) return QStringLiteral("Removing ") + QString::fromStdString(label(*s.group));
        return QStringLiteral("Removing background noise");
    case NoiseChipState::Case::clean: return QStringLiteral("Voice clear");
    case NoiseChipState::Case::overwhelmed: return QStringLiteral("Noise may be covering your voice");
    case NoiseChipState::Case::tooQuiet: return QStringLiteral("Speak up or move closer");
    case NoiseChipState::Case::clipping: return QStringLiteral("Too loud");
    }
    return {};
}

// Two states have a fuller sentence than fits the chip; the rest reuse the short text. Because of
// the default, a new case gets its short text without a compiler warning.
QString message(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::tooQuiet: return QStringLiteral("Too quiet. Speak up or move closer.");
    case NoiseChipState::Case::clipping: return QStringLiteral("Too loud. Your voice is clipping.");
    default: return shortText(s);
    }
}

platform::Symbol chipSymbol(NoiseGroup group) {
    using platform::Symbol;
    switch (group) {
    case NoiseGroup::traffic: return Symbol::car;
    case NoiseGroup::siren: return Symbol::beacon;
    case NoiseGroup::dog: return Symbol::dog;
    case NoiseGroup::typing: return Symbol::keyboard;
    case NoiseGroup::fan: return Symbol::fan;
    case NoiseGroup::wind: return Symbol::wind;
    case NoiseGroup::rain: return Symbol::cloudRain;
    case NoiseGroup::voices: return Symbol::voices;
    case NoiseGroup::music: return Symbol::musicNote;
    case NoiseGroup::appliance: return Symbol::plug;
    case NoiseGroup::baby: return Symbol::stroller;
    }
    // The same symbol that stands for removal without a known group.
    return Symbol::waveformMinus;
}

std::optional<platform::Symbol> chipSymbol(const NoiseChipState& s) {
    using platform::Symbol;
    switch (s.state) {
    case NoiseChipState::Case::removing: return s.group ? chipSymbol(*s.group) : Symbol::waveformMinus;
    // No symbol, because the chip paints its dot for this state.
    case NoiseChipState::Case::clean: return std::nullopt;
    case NoiseChipState::Case::overwhelmed: return Symbol::triangleWarning;
    case NoiseChipState::Case::tooQuiet: return Symbol::speakerLow;
    case NoiseChipState::Case::clipping: return Symbol::waveformExclamation;
    }
    return std::nullopt;
}

ChipColor chipColor(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::removing: return ChipColor::orange;
    case NoiseChipState::Case::clean: return ChipColor::green;
    case NoiseChipState::Case::overwhelmed:
    // Both cases where the voice itself suffers share red.
    case NoiseChipState::Case::clipping: return ChipColor::red;
    // Uses the muted text colour, so this hint looks calmer than the red states.
    case NoiseChipState::Case::tooQuiet: return ChipColor::secondary;
    }
    return ChipColor::secondary;
}

// `secondary` is passed in because it depends on the widget's palette; the other three are fixed
// and look the same in every theme.
QColor color(ChipColor role, const QColor& secondary) {
    switch (role) {
    case ChipColor::orange: return QColor(255, 149, 0);
    case ChipColor::green: return QColor(52, 199, 89);
    case ChipColor::red: return QColor(255, 59, 48);
    case ChipColor::secondary: return secondary;
    }
    return secondary;
}

}  // namespace norvale
