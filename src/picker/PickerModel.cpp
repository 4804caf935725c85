/*
 * Holds the picker's shared choices and converts modes and aspects to and from text. Each setter
 * stores the new value before it emits, so a slot that reads the model sees the new state. Setting
 * an equal value emits nothing, which ends the echo when a control is bound both ways.
 */
#include "picker/PickerModel.h"

namespace norvale {

std::optional<PickerModel::Mode> PickerModel::modeForShortcutKey(std::string_view key) {
    // The length is tested first, so key[0] is not read from an empty key. "3" gives index 2; "0",
    // "5" and "12" give none.
    if (key.size() != 1 || key[0] < '1' || key[0] > '4') return std::nullopt;
    return kAllPickerModes[static_cast<size_t>(key[0] - '1')];
}

std::string_view PickerModel::shortcutKey(Mode mode) {
    static constexpr std::array<std::string_view, 4> kKeys = {"1", "2", "3", "4"};
    // Indexed by the enum's value, so the modes must stay numbered 0 to 3 in the order of
    // kAllPickerModes, or the two conversions disagree.
    return kKeys[static_cast<size_t>(mode)];
}

std::string_view PickerModel::toText(RegionAspect aspect) {
    switch (aspect) {
    case RegionAspect::free: return "free";
    case RegionAspect::sixteenByNine: return "sixteenByNine";
    case RegionAspect::fourByThree: return "fourByThree";
    case RegionAspect::square: return "square";
    }
    return {};
}

std::optional<PickerModel::RegionAspect> PickerModel::regionAspectFromText(std::string_view text) {
    for (RegionAspect aspect : kAllRegionAspects) {
        // The match is exact, including case; new aspects must be added to kAllRegionAspects to be
        // found.
        if (toText(aspect) == text) return aspect;
    }
    return std::nullopt;
}

std::optional<double> PickerModel::ratio(RegionAspect aspect) {
    switch (aspect) {
    case RegionAspect::free: return std::nullopt;
    case RegionAspect::sixteenByNine: return 16.0 / 9.0;
    case RegionAspect::fourByThree: return 4.0 / 3.0;
    case RegionAspect::square: return 1.0;
    }
    return std::nullopt;
}

PickerModel::PickerModel(Mode mode, QObject* parent) : QObject(parent), m_mode(mode) {}

void PickerModel::setMode(Mode mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    emit modeChanged();
}

void PickerModel::setRegionAspect(RegionAspect aspect) {
    if (aspect == m_regionAspect) return;
    m_regionAspect = aspect;
    emit regionAspectChanged();
}

void PickerModel::setSelection(std::optional<CaptureSelection> selection) {
    // Compared before the move, which may leave the argument empty.
    const bool changed = selection != m_selection;
    m_selection = std::move(selection);
    if (changed) emit selectionChanged();
}

void PickerModel::setControlBarFrame(std::optional<platform::Rect> frame) {
    const bool changed = frame != m_controlBarFrame;
    m_controlBarFrame = frame;
    if (changed) emit controlBarFrameChanged();
}

}  // namespace norvale
