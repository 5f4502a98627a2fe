#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/on-screen.h"
#include "tests/support/private-tray.h"

namespace dvtest {

// A desktop of the test's own for driftvale-ui, as a person has one: a
// display with openbox and an accessibility bus (OnScreen), and trayer
// holding the tray. DISPLAY points at it for the life of the object.
class DesktopScreen {
public:
    bool ok() const { return m_screen.ok() && m_trayer && m_trayer->ok(); }
    const AccessibilityBus& bus() const { return m_screen.bus; }
    // What driftvale-ui needs to show on this desktop and be seen on its
    // bus, at 96 DPI whatever Xvfb makes of its size.
    std::vector<std::string> env() const
    {
        std::vector<std::string> env = m_screen.env();
        env.push_back("QT_FONT_DPI=96");
        return env;
    }

private:
    OnScreen m_screen;
    std::unique_ptr<Trayer> m_trayer = m_screen.x.ok() ? std::make_unique<Trayer>() : nullptr;
};

} // namespace dvtest
