#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/accessibility-bus.h"
#include "tests/support/private-tray.h"
#include "tests/support/x-display.h"

namespace dvtest {

// A desktop of the test's own for driftvale-ui, as a person has one: Xvfb
// with openbox managing the windows and trayer holding the tray, and an
// accessibility bus on which the program's controls are found by their
// texts. DISPLAY points at it for the life of the object.
class DesktopScreen {
public:
    bool ok() const { return m_x.ok() && m_trayer && m_trayer->ok() && m_bus.ok(); }
    const AccessibilityBus& bus() const { return m_bus; }
    // What driftvale-ui needs to show on this desktop and be seen on its
    // bus, at 96 DPI whatever Xvfb makes of its size.
    std::vector<std::string> env() const
    {
        std::vector<std::string> env = m_bus.env();
        env.insert(env.end(), {std::string("DISPLAY=") + getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                               "QT_XCB_GL_INTEGRATION=none", "QT_FONT_DPI=96"});
        return env;
    }

private:
    XDisplay m_x;
    std::unique_ptr<Trayer> m_trayer = m_x.ok() ? std::make_unique<Trayer>() : nullptr;
    AccessibilityBus m_bus;
};

} // namespace dvtest
