#include "editor/EditorKeyCommand.h"

namespace norvale {

std::optional<EditorKeyCommand> EditorKeyCommand::fromKey(const Key& key) {
    using Special = Key::Special;
    if (key.option || key.control) return std::nullopt;
    if (key.command) {
        // Ctrl+E exports; every other key with the command key belongs to the menus.
        if (!key.shift && !key.special && !key.isRepeat && key.characters == QLatin1String("e"))
            return of(Kind::exportMovie);
        return std::nullopt;
    }
    if (key.special == Special::leftArrow) return key.shift ? jump(-1) : stepFrame(-1);
    if (key.special == Special::rightArrow) return key.shift ? jump(1) : stepFrame(1);
    // Shift turns the arrows into jumps and disables every other key.
    if (key.shift) return std::nullopt;
    if (key.special == Special::escape) return of(Kind::clearSelection);
    // Held keys repeat only the frame steps and Escape: holding Delete cuts once.
    if (key.isRepeat) return std::nullopt;
    if (key.special == Special::delete_ || key.special == Special::forwardDelete) return of(Kind::cutSelection);
    if (key.special) return std::nullopt;
    if (key.characters == QLatin1String(" ")) return of(Kind::playPause);
    if (key.characters == QLatin1String("j")) return of(Kind::reverse);
    if (key.characters == QLatin1String("k")) return of(Kind::stop);
    if (key.characters == QLatin1String("l")) return of(Kind::forward);
    if (key.characters == QLatin1String("i")) return of(Kind::markIn);
    if (key.characters == QLatin1String("o")) return of(Kind::markOut);
    return std::nullopt;
}

}  // namespace norvale
