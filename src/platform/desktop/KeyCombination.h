#pragma once
// A key with its modifiers, as a global shortcut holds it, and its display text
// ("Ctrl+Alt+R"). The key is an X keysym (letters as their lower-case keysym).

#include <QString>

#include <cstdint>
#include <optional>

namespace norvale::platform {

namespace KeyModifier {
inline constexpr uint32_t shift = 1;
inline constexpr uint32_t control = 2;
inline constexpr uint32_t alt = 4;
inline constexpr uint32_t super = 8;
inline constexpr uint32_t all = shift | control | alt | super;
}  // namespace KeyModifier

struct KeyCombination {
    uint32_t keysym = 0;
    uint32_t modifiers = 0;   // KeyModifier bits
    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// "Ctrl+Alt+R": modifiers in the order Ctrl, Alt, Shift, Super, then the key's name.
QString displayText(const KeyCombination& combination);
// The keysym of a letter or digit key ('r' for both "r" and "R").
std::optional<uint32_t> keysymForCharacter(char c);

}  // namespace norvale::platform
