/*
 * Keeps one table that ties each noise group to its stored text, its user text and its classifier
 * labels, and answers lookups from it. Calls that start from a group go through info(), which
 * indexes the table by enum value, while parsing scans the rows for equal text. The table, the
 * group list and the label map are function-local statics, built on first use and handed out by
 * const reference.
 */
#include "session/NoiseGroup.h"

namespace norvale {

namespace {

// raw is the text matched when a stored value is read back, so changing it makes older values
// unreadable; label is for display only.
struct GroupInfo {
    NoiseGroup group;
    const char* raw;
    const char* label;
    std::vector<std::string> classifierLabels;
};

// Rows must stand in the enum's declaration order, because info() uses the enum value as the
// index: dog is 2 and has to find the third row.
const std::vector<GroupInfo>& table() {
    static const std::vector<GroupInfo> groups = {
        {NoiseGroup::traffic, "traffic", "traffic",
         {"traffic_noise", "car_passing_by", "engine", "engine_idling", "car_horn", "bus", "truck", "motorcycle",
          "engine_accelerating_revving", "engine_starting", "vehicle_skidding", "air_horn", "rail_transport", "train",
          "subway_metro", "aircraft", "airplane", "helicopter"}},
        {NoiseGroup::siren, "siren", "sirens",
         {"siren", "police_siren", "ambulance_siren", "fire_engine_siren", "civil_defense_siren", "emergency_vehicle"}},
        {NoiseGroup::dog, "dog", "barking", {"dog", "dog_bark", "dog_bow_wow", "dog_growl", "dog_howl", "dog_whimper"}},
        {NoiseGroup::typing, "typing", "typing", {"typing", "typing_computer_keyboard", "typewriter"}},
        {NoiseGroup::fan, "fan", "fan or AC", {"mechanical_fan", "air_conditioner"}},
        {NoiseGroup::wind, "wind", "wind", {"wind", "wind_noise_microphone", "wind_rustling_leaves"}},
        {NoiseGroup::rain, "rain", "rain", {"rain", "raindrop", "thunderstorm", "thunder"}},
        {NoiseGroup::voices, "voices", "background voices", {"crowd", "babble", "chatter", "children_shouting"}},
        {NoiseGroup::music, "music", "music", {"music", "singing", "choir_singing"}},
        {NoiseGroup::appliance, "appliance", "appliance noise",
         {"vacuum_cleaner", "hair_dryer", "blender", "drill", "electric_shaver", "microwave_oven", "sewing_machine",
          "power_tool", "saw", "chainsaw", "hammer", "lawn_mower", "hedge_trimmer", "printer"}},
        {NoiseGroup::baby, "baby", "baby crying", {"baby_crying"}},
    };
    return groups;
}

// at() throws std::out_of_range for a group past the last row, but a row in the wrong place would
// be returned without any sign.
const GroupInfo& info(NoiseGroup group) { return table().at(static_cast<size_t>(group)); }

}  // namespace

const std::array<NoiseGroup, 11>& allNoiseGroups() {
    static const std::array<NoiseGroup, 11> groups = {
        NoiseGroup::traffic, NoiseGroup::siren, NoiseGroup::dog,   NoiseGroup::typing,    NoiseGroup::fan,  NoiseGroup::wind,
        NoiseGroup::rain,    NoiseGroup::voices, NoiseGroup::music, NoiseGroup::appliance, NoiseGroup::baby,
    };
    return groups;
}

std::string_view rawValue(NoiseGroup group) { return info(group).raw; }

// Compares with raw only, so "siren" parses while its label "sirens" gives nullopt.
std::optional<NoiseGroup> noiseGroupFromRawValue(std::string_view text) {
    for (const GroupInfo& g : table()) {
        if (text == g.raw) return g.group;
    }
    return std::nullopt;
}

std::string label(NoiseGroup group) { return info(group).label; }

const std::map<NoiseGroup, std::vector<std::string>>& noiseGroupClassifierLabels() {
    static const std::map<NoiseGroup, std::vector<std::string>> labels = [] {
        std::map<NoiseGroup, std::vector<std::string>> m;
        for (const GroupInfo& g : table()) m.emplace(g.group, g.classifierLabels);
        return m;
    }();
    return labels;
}

}  // namespace norvale
