#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/accessibility-bus.h"
#include "tests/support/x-display.h"

namespace dvtest {

// What a Qt program needs to show on the current DISPLAY and be seen on bus.
inline std::vector<std::string> ScreenEnv(const AccessibilityBus& bus)
{
    std::vector<std::string> env = bus.env();
    env.insert(env.end(), {std::string("DISPLAY=") + getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                           "QT_XCB_GL_INTEGRATION=none"});
    return env;
}

// A display and an accessibility bus of the test's own, on which a program
// started with env() is seen and driven through its controls' texts.
struct OnScreen {
    XDisplay x;
    AccessibilityBus bus;

    bool ok() const { return x.ok() && bus.ok(); }
    std::vector<std::string> env() const { return ScreenEnv(bus); }
};

} // namespace dvtest
