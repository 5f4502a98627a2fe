#pragma once

#include <string>
#include <vector>

#include "tests/support/accessibility-bus.h"
#include "tests/support/on-screen.h"
#include "tests/support/private-tray.h"

namespace dvtest {

// A desktop of the test's own for driftvale-ui, as a person has one: a
// display with openbox and trayer holding the tray (PrivateTray), and an
// accessibility bus. DISPLAY points at it for the life of the object.
class DesktopScreen {
public:
    bool ok() const { return m_tray.ok() && m_bus.ok(); }
    const AccessibilityBus& bus() const { return m_bus; }
    // What driftvale-ui needs to show on this desktop and be seen on its
    // bus, at 96 DPI whatever Xvfb makes of its size.
    std::vector<std::string> env() const
    {
        std::vector<std::string> env = ScreenEnv(m_bus);
        env.push_back("QT_FONT_DPI=96");
        return env;
    }

private:
    PrivateTray m_tray;
    AccessibilityBus m_bus;
};

} // namespace dvtest
