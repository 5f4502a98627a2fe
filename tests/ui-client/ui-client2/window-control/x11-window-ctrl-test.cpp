/*
 * Checks on an X display with openbox that a window is raised by its exact title, that a window
 * property is read with its type, and that a close button is switched off and back on. The tests
 * share one display, but each opens its own connection to it and makes its windows over that.
 * Results are read through xprop and xdotool, which are separate X clients, so changes are
 * synchronised or waited for before they are checked. A last test needs no display and points
 * DISPLAY at one that can't be opened.
 */
#include "ui-client/ui-client2/window-control/x11-window-ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command-output.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"
#include "ui-client/ui-client2/window-control/window-close-button.h"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

using dvtest::CommandOutput;

// Managed windows on a display of the test's own, titled as the case needs.
class X11WindowCtrlTest : public ::testing::Test {
protected:
    // The pointer is static because each test gets a new fixture object while the display lasts
    // for the whole suite.
    static void SetUpTestSuite() { s_x = std::make_unique<dvtest::XDisplay>(); }
    static void TearDownTestSuite() { s_x.reset(); }

    void SetUp() override
    {
        if (!s_x->ok())
            GTEST_SKIP() << "no Xvfb with openbox here";
        // A null name makes Xlib read DISPLAY from the environment, so s_x has to be up before
        // this.
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, where m_display is still null. Closing the
        // connection makes the X server destroy the windows made over it, so no titles are left
        // for the next test to find.
        if (m_display)
            XCloseDisplay(m_display);
    }

    enum class Title { kNetWmName, kWmNameOnly };
    // Returns the window once openbox lists it. With kWmNameOnly the window gets no _NET_WM_NAME
    // from here, so a search has to use the older WM_NAME.
    Window MakeWindow(const std::string& title, Title kind)
    {
        const Window w =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0);
        if (kind == Title::kNetWmName) {
            // The length is in bytes and leaves out the terminator: "Typed" is stored as 5 bytes,
            // the size getProperty is later checked for.
            XChangeProperty(m_display, w, XInternAtom(m_display, "_NET_WM_NAME", False),
                            XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()),
                            static_cast<int>(title.size()));
        } else {
            XStoreName(m_display, w, title.c_str());
        }
        // A window mapped while openbox is still starting stays unmanaged:
        // map it again until it is listed.
        for (int i = 0; i < 20; ++i) {
            XMapWindow(m_display, w);
            // Sends the map request to the server before xprop, a client of its own, looks at the
            // list. Twenty tries of up to 500 ms give openbox about ten seconds.
            XSync(m_display, False);
            if (dvtest::WaitFor(
                    [&] {
                        return CommandOutput("xprop -root _NET_CLIENT_LIST").find(IdHex(w)) !=
                               std::string::npos;
                    },
                    500ms))
                return w;
            XUnmapWindow(m_display, w);
        }
        ADD_FAILURE() << "window " << IdHex(w) << " never managed";
        return w;
    }
    static std::string IdHex(Window w)
    {
        char text[32];
        snprintf(text, sizeof(text), "0x%lx", w);
        return text;
    }
    static Window Active()
    {
        // xdotool prints the window in decimal. Empty output, as when no window is active, turns
        // into 0.
        return std::strtoul(CommandOutput("xdotool getactivewindow 2>/dev/null").c_str(), nullptr, 10);
    }

    static std::unique_ptr<dvtest::XDisplay> s_x;
    Display* m_display = nullptr;
};

std::unique_ptr<dvtest::XDisplay> X11WindowCtrlTest::s_x;

TEST_F(X11WindowCtrlTest, TheLaterOfTheWindowsWithTheExactTitleIsRaised)
{
    // The title is 10 + 200 + 5 = 215 bytes but 214 characters, as the accented letter takes two
    // bytes in UTF-8.
    const std::string long_title = "Driftvale " + std::string(200, 'x') + " \xc3\xa9nd";
    const Window first = MakeWindow("Reports", Title::kNetWmName);
    const Window other = MakeWindow("Reports 2", Title::kNetWmName);
    const Window second = MakeWindow("Reports", Title::kNetWmName);
    const Window wm_name = MakeWindow("Old style", Title::kWmNameOnly);
    const Window long_one = MakeWindow(long_title, Title::kNetWmName);
    (void)first;
    (void)other;

    X11WindowCtrl ctrl;
    ASSERT_EQ(ctrl.initDisplay(), 0);
    // An active of 0 marks a title that must not be found: the window active before the call has
    // to remain so.
    struct Case {
        const char* name;
        QString title;
        int result;
        Window active;
    };
    const Case cases[] = {
        {"later of two", "Reports", 0, second},
        {"WM_NAME only", "Old style", 0, wm_name},
        {"over 128 bytes", QString::fromStdString(long_title), 0, long_one},
        {"prefix only", "Report", 1, 0},
        {"other case", "reports", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window before = Active();
        EXPECT_EQ(ctrl.setWindowFocus(c.title), c.result);
        const Window expected = c.active ? c.active : before;
        // The window manager changes the focus after the call has returned, hence the wait. Each
        // hit names another window than the case before it left active, so a call that does
        // nothing can't pass.
        EXPECT_TRUE(dvtest::WaitFor([&] { return Active() == expected; }, 5s)) << Active() << " " << expected;
    }
}

TEST_F(X11WindowCtrlTest, APropertyOfAnotherTypeOrMissingGivesNoBuffer)
{
    const Window w = MakeWindow("Typed", Title::kNetWmName);
    X11WindowCtrl ctrl;
    ASSERT_EQ(ctrl.initDisplay(), 0);
    unsigned long size = 0;
    // The property exists but its type is UTF8_STRING, so asking for XA_STRING must give null just
    // as the absent property does.
    unsigned char* name = ctrl.getProperty(w, XA_STRING, "_NET_WM_NAME", &size);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(ctrl.getProperty(w, XA_STRING, "NO_SUCH_PROPERTY", &size), nullptr);
    unsigned char* text =
        ctrl.getProperty(w, XInternAtom(m_display, "UTF8_STRING", False), "_NET_WM_NAME", &size);
    ASSERT_NE(text, nullptr);
    // Building the string from the bare pointer relies on a terminator that size does not count.
    // The caller owns the buffer and releases it with free, not XFree.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "Typed");
    EXPECT_EQ(size, 5u);
    free(text);
}

TEST_F(X11WindowCtrlTest, DisablingTheCloseButtonSavesTheHintsThatEnablingWritesBack)
{
    const auto hints = [](Window w) { return CommandOutput("xprop -id " + IdHex(w) + " _MOTIF_WM_HINTS"); };
    struct Case {
        const char* name;
        std::vector<long> before; // empty: no property
        const char* disabled;
        const char* enabled;
    };
    const Case cases[] = {
        {"no property", {}, "= 0x1, 0x6, 0x0, 0x0, 0x0", "= 0x0, 0x1, 0x1, 0x0, 0x0"},
        {"a record", {2, 0, 1, 5, 7}, "= 0x1, 0x6, 0x0, 0x5, 0x7", "= 0x2, 0x0, 0x1, 0x5, 0x7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window w = MakeWindow(c.name, Title::kNetWmName);
        const Atom atom = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
        if (!c.before.empty()) {
            // With format 32, Xlib reads an array of long, even where a long has 64 bits; a vector
            // of 32-bit integers would be misread there.
            XChangeProperty(m_display, w, atom, atom, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(c.before.data()), 5);
            XSync(m_display, False);
        }
        const std::string untouched = hints(w);
        void* saved = nullptr;
        // Enabling with nothing saved must leave the property as it was, whether present or
        // absent.
        SetCloseButtonOfX11WindowEnable(w, true, &saved);
        EXPECT_EQ(hints(w), untouched);
        // The first three values are replaced and the last two kept: 2, 0, 1, 5, 7 becomes 1, 6,
        // 0, 5, 7.
        SetCloseButtonOfX11WindowEnable(w, false, &saved);
        EXPECT_NE(hints(w).find(c.disabled), std::string::npos) << hints(w);
        // A second disabling must not save the hints again, or 1, 6, 0 would replace the original
        // record and the enabling below would write that back.
        SetCloseButtonOfX11WindowEnable(w, false, &saved);
        EXPECT_NE(hints(w).find(c.disabled), std::string::npos) << hints(w);
        SetCloseButtonOfX11WindowEnable(w, true, &saved);
        EXPECT_EQ(saved, nullptr);
        EXPECT_NE(hints(w).find(c.enabled), std::string::npos) << hints(w);
    }
}

TEST(X11WindowCtrlNoDisplayTest, WithoutADisplayNothingIsFound)
{
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old
    // tells only whether DISPLAY was set at all.
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":9999", 1);
    X11WindowCtrl ctrl;
    EXPECT_EQ(ctrl.initDisplay(), 1);
    // After the failed initDisplay the search gives the same 1 as a title that no window has.
    EXPECT_EQ(ctrl.setWindowFocus("anything"), 1);
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace
