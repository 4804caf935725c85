#include "hud/NoiseChipState.h"

namespace norvale {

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
        if (s.group) return QStringLiteral("Removing ") + QString::fromStdString(label(*s.group));
        return QStringLiteral("Removing background noise");
    case NoiseChipState::Case::clean: return QStringLiteral("Voice clear");
    case NoiseChipState::Case::overwhelmed: return QStringLiteral("Noise may be covering your voice");
    case NoiseChipState::Case::tooQuiet: return QStringLiteral("Speak up or move closer");
    case NoiseChipState::Case::clipping: return QStringLiteral("Too loud");
    }
    return {};
}

QString message(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::tooQuiet: return QStringLiteral("Too quiet. Speak up or move closer.");
    case NoiseChipState::Case::clipping: return QStringLiteral("Too loud. Your voice is clipping.");
    default: return shortText(s);
    }
}

QString symbolName(NoiseGroup group) {
    switch (group) {
    case NoiseGroup::traffic: return QStringLiteral("car.fill");
    case NoiseGroup::siren: return QStringLiteral("light.beacon.max.fill");
    case NoiseGroup::dog: return QStringLiteral("dog.fill");
    case NoiseGroup::typing: return QStringLiteral("keyboard");
    case NoiseGroup::fan: return QStringLiteral("fan.fill");
    case NoiseGroup::wind: return QStringLiteral("wind");
    case NoiseGroup::rain: return QStringLiteral("cloud.rain.fill");
    case NoiseGroup::voices: return QStringLiteral("person.2.wave.2.fill");
    case NoiseGroup::music: return QStringLiteral("music.note");
    case NoiseGroup::appliance: return QStringLiteral("powerplug.fill");
    case NoiseGroup::baby: return QStringLiteral("stroller.fill");
    }
    return {};
}

QString symbolName(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::removing: return s.group ? symbolName(*s.group) : QStringLiteral("waveform.badge.minus");
    case NoiseChipState::Case::clean: return {};
    case NoiseChipState::Case::overwhelmed: return QStringLiteral("exclamationmark.triangle.fill");
    case NoiseChipState::Case::tooQuiet: return QStringLiteral("speaker.wave.1.fill");
    case NoiseChipState::Case::clipping: return QStringLiteral("waveform.badge.exclamationmark");
    }
    return {};
}

ChipColor chipColor(const NoiseChipState& s) {
    switch (s.state) {
    case NoiseChipState::Case::removing: return ChipColor::orange;
    case NoiseChipState::Case::clean: return ChipColor::green;
    case NoiseChipState::Case::overwhelmed:
    case NoiseChipState::Case::clipping: return ChipColor::red;
    case NoiseChipState::Case::tooQuiet: return ChipColor::secondary;
    }
    return ChipColor::secondary;
}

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
