/*
 * Finds a window by its title and asks the window manager to bring it to the front. initDisplay
 * must succeed first, as the other methods work on the connection it stores. setWindowFocus takes
 * the window list from the root window, reads the titles through getProperty and hands the first
 * match to activateWindow, which sends its request through clientMsg. Methods that return int give
 * 0 for success and 1 for failure.
 */
#include "ui-client/ui-client2/window-control/x11-window-ctrl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/log/logger.h"

namespace {

const char kLog[] = "client_debug";

} // namespace

X11WindowCtrl::~X11WindowCtrl()
{
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

int X11WindowCtrl::initDisplay()
{
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay) {
        LOG_WARNING(kLog, "Cannot open display.");
        return 1;
    }
    return 0;
}

// Returns the whole property in a buffer that the caller releases with free, or null if it is
// absent, of another type or unreadable; *size is then left as it was. The buffer ends in a zero
// byte that *size does not count, so an empty property gives an empty string, not null.
unsigned char* X11WindowCtrl::getProperty(unsigned long window, unsigned long type, const char* name,
                                          unsigned long* size)
{
    const Atom property = XInternAtom(mDisplay, name, False);
    // Gathered whole, so that a property that grows between the requests
    // only makes the buffer larger.
    std::vector<unsigned char> data;
    long offset = 0;
    unsigned long bytes_after = 0;
    do {
        Atom ret_type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned char* piece = nullptr;
        // Offset and length count units of four bytes, so each round fetches at most 128 bytes.
        if (XGetWindowProperty(mDisplay, window, property, offset, 32, False, type, &ret_type, &format,
                               &items, &bytes_after, &piece) != Success) {
            LOG_WARNING(kLog, "Cannot get property [%s,%d]", name, static_cast<int>(property));
            return nullptr;
        }
        if (ret_type != type) {
            LOG_WARNING(kLog, "Invalid type of %s. prop_type=%d, ret_type=%d", name, static_cast<int>(type),
                        static_cast<int>(ret_type));
            if (piece)
                XFree(piece);
            return nullptr;
        }
        // Xlib hands over format-32 items as longs, 8 bytes each on 64-bit Linux, so the buffer
        // can be larger than the property itself.
        const size_t item_size = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        data.insert(data.end(), piece, piece + items * item_size);
        // Counts the property's own bytes, not the widened ones: 32 items of format 32 move the
        // offset by 32 * 4 / 4 = 32.
        offset += static_cast<long>(items * (format / 8) / 4);
        XFree(piece);
        LOG_DEBUG(kLog, "XGetWindowProperty byte_offset is %lu", static_cast<unsigned long>(offset));
        LOG_DEBUG(kLog, "XGetWindowProperty ret_bytes_after is %lu", bytes_after);
        // A piece of no whole unit cannot move the offset: stop rather than
        // ask for the same bytes for ever.
        if (items * (format / 8) < 4)
            break;
    } while (bytes_after > 0);
    unsigned char* result = static_cast<unsigned char*>(malloc(data.size() + 1));
    if (!result)
        return nullptr;
    if (!data.empty())
        memcpy(result, data.data(), data.size());
    result[data.size()] = '\0';
    if (size)
        *size = data.size();
    return result;
}

// The caller frees the list; *size is its length in bytes, not in windows.
unsigned long* X11WindowCtrl::getClientList(unsigned long* size)
{
    unsigned char* list = getProperty(DefaultRootWindow(mDisplay), XA_WINDOW, "_NET_CLIENT_LIST", size);
    if (!list) {
        LOG_WARNING(kLog, "Cannot get client list property(prop_name: _NET_CLIENT_LIST)");
        return nullptr;
    }
    LOG_DEBUG(kLog, "Success to get client list(prop_name: _NET_CLIENT_LIST)");
    return reinterpret_cast<unsigned long*>(list);
}

int X11WindowCtrl::setWindowFocus(const QString& title)
{
    if (!mDisplay)
        return 1;
    const Atom utf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
    LOG_DEBUG(kLog, "Control window [%s] to focus", title.toUtf8().constData());
    unsigned long size = 0;
    unsigned long* list = getClientList(&size);
    if (!list)
        return 1;
    // Walks back from the end, where the most recently mapped windows stand, so the newest of
    // several equal titles wins. A size of 24 with 8-byte longs gives three windows, visited as 2,
    // 1, 0.
    for (size_t i = size / sizeof(unsigned long); i-- > 0;) {
        unsigned char* name = getProperty(list[i], utf8, "_NET_WM_NAME", nullptr);
        // Falls back to the older property for a window whose UTF-8 name cannot be read.
        if (!name)
            name = getProperty(list[i], XA_STRING, "WM_NAME", nullptr);
        const QString found = name ? QString::fromUtf8(reinterpret_cast<const char*>(name)) : QString();
        free(name);
        LOG_DEBUG(kLog, "Window title by getProperty(prop_name: _NET_WM_NAME or WM_NAME): %s",
                  found.toUtf8().constData());
        if (found == title) {
            LOG_DEBUG(kLog, "Specific window is found(prop_name: _NET_WM_NAME or WM_NAME)");
            const int result = activateWindow(list[i]);
            free(list);
            return result;
        }
    }
    LOG_DEBUG(kLog, "Window is NOT found(prop_name: _NET_WM_PID & _NET_WM_NAME)");
    free(list);
    return 1;
}

int X11WindowCtrl::activateWindow(unsigned long window)
{
    const int result = clientMsg(window, "_NET_ACTIVE_WINDOW", 0, 0, 0, 0, 0);
    // Also maps the window if it is unmapped, which raising alone would not do.
    XMapRaised(mDisplay, window);
    // Sent now, not when the connection next happens to write.
    XFlush(mDisplay);
    return result;
}

int X11WindowCtrl::clientMsg(unsigned long window, const char* message, unsigned long d0, unsigned long d1,
                             unsigned long d2, unsigned long d3, unsigned long d4)
{
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.message_type = XInternAtom(mDisplay, message, False);
    event.xclient.window = window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(d0);
    event.xclient.data.l[1] = static_cast<long>(d1);
    event.xclient.data.l[2] = static_cast<long>(d2);
    event.xclient.data.l[3] = static_cast<long>(d3);
    event.xclient.data.l[4] = static_cast<long>(d4);
    // Goes to the root window with the masks under which a window manager listens there; the
    // target window is named inside the event. XSendEvent reports only a failure to encode the
    // event, so a result of 0 does not mean that the request was carried out.
    if (!XSendEvent(mDisplay, DefaultRootWindow(mDisplay), False,
                    SubstructureRedirectMask | SubstructureNotifyMask, &event)) {
        LOG_WARNING(kLog, "XSendEvent failed(event: %s)", message);
        return 1;
    }
    return 0;
}
