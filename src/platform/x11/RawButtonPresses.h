#pragma once
// XInput 2 raw button presses on the root window: every press of a pointer button anywhere on
// the server, whichever client's window it lands on. They name no window and no position; ask
// the server for the pointer. Shared by the screen stream's click marks and the click watch.

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace norvale::platform {

// The XInput extension's major opcode when the server speaks XInput 2, else none.
std::optional<uint8_t> xinput2Opcode(xcb_connection_t* connection);
// Selects the raw button presses of every master pointer on `root` (or, with false, none).
void selectRawButtonPresses(xcb_connection_t* connection, uint32_t root, bool on);
// The button of a raw press (1 left, 2 middle, 3 right, …) when `event` is one, else none.
// `event` is an xcb_generic_event_t (an unnamed struct that cannot be declared here).
std::optional<uint32_t> rawButtonPress(const void* event, uint8_t xinputOpcode);
// Left, middle and right: wheel steps arrive as presses of buttons 4 to 7 and are no clicks.
inline bool isClickButton(uint32_t button) { return button >= 1 && button <= 3; }

}  // namespace norvale::platform
