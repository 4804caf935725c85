#pragma once
// A keyboard command of an overlay: switch mode (Ctrl+1 to 4), move the choice or the region
// (arrow keys, 10 points with Shift; y grows upwards), confirm (Return), cancel (Escape), or open
// the list of every window (Ctrl+F).

#include "picker/PickerModel.h"

#include <variant>

namespace norvale {

struct PickerCommand {
    struct SwitchMode {
        PickerModel::Mode mode = PickerModel::Mode::display;
        friend bool operator==(const SwitchMode&, const SwitchMode&) = default;
    };
    struct Move {
        int dx = 0;
        int dy = 0;
        int step = 1;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Confirm {
        friend bool operator==(const Confirm&, const Confirm&) = default;
    };
    struct Cancel {
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    struct ShowWindowList {
        friend bool operator==(const ShowWindowList&, const ShowWindowList&) = default;
    };

    std::variant<SwitchMode, Move, Confirm, Cancel, ShowWindowList> value;
    friend bool operator==(const PickerCommand&, const PickerCommand&) = default;

    static PickerCommand mode(PickerModel::Mode m) { return {SwitchMode{m}}; }
    static PickerCommand move(int dx, int dy, int step) { return {Move{dx, dy, step}}; }
    static PickerCommand confirm() { return {Confirm{}}; }
    static PickerCommand cancel() { return {Cancel{}}; }
    static PickerCommand showWindowList() { return {ShowWindowList{}}; }
};

}  // namespace norvale
