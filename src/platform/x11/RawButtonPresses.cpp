/*
 * Finds out whether the server speaks XInput 2, switches the root window's raw presses on or off,
 * and recognises those presses among a connection's events. The opcode from the first step is what
 * the last one compares against.
 */
#include "platform/x11/RawButtonPresses.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace norvale::platform {

std::optional<uint8_t> xinput2Opcode(xcb_connection_t* c) {
    const auto* input = xcb_get_extension_data(c, &xcb_input_id);
    if (!input || !input->present) return std::nullopt;
    auto v = xcbReply(xcb_input_xi_query_version_reply, c, xcb_input_xi_query_version(c, 2, 0));
    if (!v || v->major_version < 2) return std::nullopt;
    return input->major_opcode;
}

void selectRawButtonPresses(xcb_connection_t* c, uint32_t root, bool on) {
    // The mask bits must follow the header directly in memory; mask_len counts them in 4-byte
    // units.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.mask = on ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
    xcb_input_xi_select_events(c, root, 1, &mask.head);
    xcb_flush(c);
}

std::optional<uint32_t> rawButtonPress(const void* generic, uint8_t xinputOpcode) {
    const auto* event = static_cast<const xcb_generic_event_t*>(generic);
    // The top bit only marks events sent by another client, so 0xa3 and 0x23 both compare as 0x23,
    // the generic type.
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return std::nullopt;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (ge->extension != xinputOpcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) return std::nullopt;
    return reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event)->detail;
}

}  // namespace norvale::platform
