#pragma once

#include <QString>

struct _XDisplay;

// Finds a top-level window by its title among the window manager's clients
// and brings it to the front, on a display connection of its own. For the
// Qt main thread; one caller at a time.
class X11WindowCtrl {
public:
    X11WindowCtrl() = default;
    ~X11WindowCtrl();
    X11WindowCtrl(const X11WindowCtrl&) = delete;
    X11WindowCtrl& operator=(const X11WindowCtrl&) = delete;

    // 0, or 1 when the default display cannot be opened.
    int initDisplay();
    // 0 when a window of exactly this title, the last in the client list,
    // was activated; 1 otherwise.
    int setWindowFocus(const QString& title);
    // The root's _NET_CLIENT_LIST as window ids (malloc'd, the caller frees
    // it), size its length in bytes; null on failure.
    unsigned long* getClientList(unsigned long* size);
    // The whole property, zero-terminated (malloc'd, the caller frees it),
    // size its length in bytes; null on failure or another type. Items of
    // format 32 are longs, as the X library hands them out.
    unsigned char* getProperty(unsigned long window, unsigned long type, const char* name,
                               unsigned long* size);
    int activateWindow(unsigned long window);
    int clientMsg(unsigned long window, const char* message, unsigned long d0, unsigned long d1,
                  unsigned long d2, unsigned long d3, unsigned long d4);

private:
    _XDisplay* mDisplay = nullptr;
};
