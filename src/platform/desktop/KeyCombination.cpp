/*
 * Turns a key combination into the text shown to the user, and a typed character into the keysym
 * such a combination holds. displayText() adds the modifier prefixes in a fixed order and leaves
 * the key to keyName(), which tries letters and digits, then function keys, then the table of
 * named keys.
 */
#include "platform/desktop/KeyCombination.h"

#include <cctype>

namespace norvale::platform {

namespace {

struct NamedKey {
    uint32_t keysym;
    const char* name;
};
// Keys a shortcut commonly uses that are not letters or digits.
constexpr NamedKey kNamedKeys[] = {
    {0x0020, "Space"},  {0xff0d, "Return"},   {0xff1b, "Esc"},     {0xff09, "Tab"},     {0xff08, "Backspace"},
    {0xffff, "Delete"}, {0xff50, "Home"},     {0xff57, "End"},     {0xff55, "PgUp"},    {0xff56, "PgDown"},
    {0xff51, "Left"},   {0xff52, "Up"},       {0xff53, "Right"},   {0xff54, "Down"},    {0xff63, "Ins"},
    {0xff61, "Print"},  {0x002c, ","},        {0x002e, "."},       {0x002f, "/"},       {0x003b, ";"},
    {0x0027, "'"},      {0x005b, "["},        {0x005d, "]"},       {0x002d, "-"},       {0x003d, "="},
    {0x0060, "`"},      {0x005c, "\\"},
};

QString keyName(uint32_t keysym) {
    // Letters are shown in upper case though stored in lower case: 'r' (0x72) gives "R".
    if (keysym >= 'a' && keysym <= 'z') return QString(QChar(static_cast<char16_t>(keysym - 'a' + 'A')));
    if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9'))
        return QString(QChar(static_cast<char16_t>(keysym)));
    // Function keys are consecutive keysyms: 0xffbe gives F1, 0xffc9 gives F12 and 0xffe0 gives
    // F35.
    if (keysym >= 0xffbe && keysym <= 0xffe0) return QStringLiteral("F%1").arg(keysym - 0xffbe + 1);
    for (const NamedKey& k : kNamedKeys)
        if (k.keysym == keysym) return QString::fromLatin1(k.name);
    // Other keys still get a readable text, their keysym in hex: 0xe9 gives "0xe9".
    return QStringLiteral("0x%1").arg(keysym, 0, 16);
}

}  // namespace

QString displayText(const KeyCombination& combination) {
    QString text;
    if (combination.modifiers & KeyModifier::control) text += QStringLiteral("Ctrl+");
    if (combination.modifiers & KeyModifier::alt) text += QStringLiteral("Alt+");
    if (combination.modifiers & KeyModifier::shift) text += QStringLiteral("Shift+");
    if (combination.modifiers & KeyModifier::super) text += QStringLiteral("Super+");
    return text + keyName(combination.keysym);
}

std::optional<uint32_t> keysymForCharacter(char c) {
    // The character functions are undefined for negative values, which a plain char can hold.
    const unsigned char u = static_cast<unsigned char>(c);
    // Lower-cased so that 'R' and 'r' give the same keysym and compare equal in a KeyCombination.
    if (std::isalpha(u)) return static_cast<uint32_t>(std::tolower(u));
    if (std::isdigit(u)) return static_cast<uint32_t>(u);
    return std::nullopt;
}

}  // namespace norvale::platform
