// Xlib and XCB apart from Qt: their macros (Bool, Status, None) break Qt's
// headers.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/window-control/window-close-button.h"

namespace {

const char kLog[] = "ui_mgr_debug";

// flags, functions, decorations, input mode, status.
struct MotifHints {
    // Five 32-bit values, 20 bytes in all: XCB passes format-32 data as it is, where Xlib would
    // widen each item to a long.
    uint32_t values[5];
};
// What a window without a readable record is taken to have.
const MotifHints kDefaultHints{{0, 1, 1, 0, 0}};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

} // namespace

// Reads the window's record, then writes back either a changed copy of it or the saved one. Every
// early return leaves both the window and *cached_state as they were.
void SetCloseButtonOfX11WindowEnable(unsigned long window, bool on, void** cached_state)
{
    if (!cached_state)
        return;
    if (on && !*cached_state)
        return;
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return;
    xcb_connection_t* connection = XGetXCBConnection(display.get());
    XSetEventQueueOwner(display.get(), XCBOwnsEventQueue);
    const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom_reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (!atom_reply)
        return;
    const xcb_atom_t atom = atom_reply->atom;
    free(atom_reply);

    MotifHints current = kDefaultHints;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom, atom, 0, 20),
        nullptr);
    // A reply of another type or shorter than 20 bytes is not copied. The defaults then stand, and
    // a first disable saves them as the record to restore.
    if (reply && reply->format == 32 && reply->type == atom && xcb_get_property_value_length(reply) >= 20)
        memcpy(current.values, xcb_get_property_value(reply), sizeof(current.values));
    else
        LOG_WARNING(kLog, "Cannot get window hints from xcb.");
    free(reply);

    MotifHints write = current;
    if (on) {
        // The slot owns the record that a disable allocated; enabling uses it up, so the caller
        // must pass the same slot both times.
        MotifHints* saved = static_cast<MotifHints*>(*cached_state);
        write = *saved;
        delete saved;
        *cached_state = nullptr;
    } else {
        // A second disable keeps the record of before the first.
        if (!*cached_state)
            *cached_state = new MotifHints(current);
        // Flags 1 marks the functions field alone as valid; functions 6 is resize (2) plus move
        // (4), without close (32).
        write.values[0] = 1;
        write.values[1] = 6;
        write.values[2] = 0;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), atom, atom, 32,
                        5, write.values);
    // Sends the buffered request; no reply is awaited, so a refused change goes unreported.
    xcb_flush(connection);
}
