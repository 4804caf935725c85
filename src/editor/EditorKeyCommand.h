#pragma once
// The editor's keyboard: one key press becomes at most one command, which the editor model
// performs (EditorModel::handle). Pure values; the window builds a Key from each key event
// (Ctrl is the command key; Backspace is Delete, Delete is Forward Delete).

#include <QString>

#include <optional>

namespace norvale {

struct EditorKeyCommand {
    enum class Kind { stepFrame, jump, playPause, reverse, stop, forward, markIn, markOut, cutSelection, clearSelection,
                      exportMovie };

    struct Key {
        enum class Special { leftArrow, rightArrow, delete_, forwardDelete, escape };
        QString characters;
        std::optional<Special> special;
        bool command = false;
        bool shift = false;
        bool option = false;
        bool control = false;
        bool isRepeat = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

    Kind kind = Kind::playPause;
    int frames = 0;        // stepFrame: whole frames, signed
    double seconds = 0;    // jump: signed

    static EditorKeyCommand stepFrame(int frames) { return {Kind::stepFrame, frames, 0}; }
    static EditorKeyCommand jump(double seconds) { return {Kind::jump, 0, seconds}; }
    static EditorKeyCommand of(Kind kind) { return {kind, 0, 0}; }

    // The command for a key press, or none.
    static std::optional<EditorKeyCommand> fromKey(const Key& key);

    friend bool operator==(const EditorKeyCommand&, const EditorKeyCommand&) = default;
};

}  // namespace norvale
