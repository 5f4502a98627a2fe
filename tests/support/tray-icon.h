#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/accessibility-bus.h"
#include "tests/support/command-output.h"

namespace dvtest {

// A window's place on the display, as xdotool reports it.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline bool GeometryOf(const std::string& window, Geometry& g)
{
    const std::string out = CommandOutput("xdotool getwindowgeometry --shell " + window);
    return sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width,
                  &g.height) == 4;
}

// The client's one visible window inside trayer (along the screen's
// bottom): its tray icon; "" when there is none. The driver's "popup"
// finds the icon by the same rule.
inline std::string TrayIconWindow()
{
    std::istringstream ids(CommandOutput("xdotool search --class driftvale-ui"));
    std::string id;
    Geometry g;
    while (ids >> id) {
        if (GeometryOf(id, g) && g.y >= 700 && g.width <= 64)
            return id;
    }
    return "";
}

// How many colours the window shows: more than one once an icon is drawn.
inline int Colours(const std::string& window)
{
    const std::string out = CommandOutput("import -window " + window + " -format '%k' info: 2>/dev/null");
    return atoi(out.c_str());
}

// Opens the tray popup by the menu of the client's icon (the driver's
// "popup") and waits until it shows every text (quoted by the caller): ""
// or what the driver saw.
inline std::string OpenPopup(const AccessibilityBus& bus, const std::string& texts)
{
    std::string said;
    return bus.Driver("popup " + texts, &said) ? "" : said;
}

} // namespace dvtest
