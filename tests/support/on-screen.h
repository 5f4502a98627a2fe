#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/accessibility-bus.h"
#include "tests/support/x-display.h"

namespace dvtest {

// A program of the desktop client on a display and accessibility bus of
// the test's own, where its windows are found and pressed by their texts.
struct OnScreen {
    XDisplay x;
    AccessibilityBus bus;

    bool ok() const { return x.ok() && bus.ok(); }
    std::vector<std::string> env() const
    {
        std::vector<std::string> env = bus.env();
        env.insert(env.end(), {std::string("DISPLAY=") + getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                               "QT_XCB_GL_INTEGRATION=none"});
        return env;
    }
};

} // namespace dvtest
