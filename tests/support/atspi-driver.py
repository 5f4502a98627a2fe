#!/usr/bin/python3
# Finds and presses controls of the desktop client through the
# accessibility bus, as a screen reader would.
#
#   atspi-driver.py texts WINDOW TEXT...   the window shows every TEXT (as a
#                                          name or a description)
#   atspi-driver.py lacks WINDOW TEXT...   the window is up and shows no TEXT
#   atspi-driver.py press WINDOW BUTTON    presses the button named BUTTON
#   atspi-driver.py click WINDOW TEXT [X Y]   clicks with the pointer
#                                          (xdotool) the middle of what shows
#                                          TEXT, or X, Y pixels from its top
#                                          left: a row without an action
#   atspi-driver.py enabled WINDOW BUTTON...   every BUTTON can be pressed
#   atspi-driver.py disabled WINDOW BUTTON...  no BUTTON can be pressed
#   atspi-driver.py ready                  starts the accessibility bus and
#                                          its registry, before any program
#
# WINDOW is a top-level window's title. Waits up to 20 s; exit status 0
# when done, 1 when not (what it saw goes to standard error).
import subprocess
import sys
import time

import pyatspi

WINDOW_ROLES = (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_WINDOW)


def windows(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        # Each look reads the tree afresh: the library keeps what it read,
        # and a look made while the window was still being filled would
        # otherwise see it empty for good.
        app.clear_cache()
        for window in app:
            if window is not None and window.getRole() in WINDOW_ROLES and window.name == title:
                yield window


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def seen(title):
    return [(c.getRoleName(), c.name) for w in windows(title) for c in descendants(w)]


def shows(title, texts):
    for window in windows(title):
        # A screen reader reads a control's description after its name.
        names = {text for child in descendants(window) for text in (child.name, child.description)}
        if all(text in names for text in texts):
            return True
    return False


def lacks(title, texts):
    for window in windows(title):
        names = {
            child.name for child in descendants(window) if child.getState().contains(pyatspi.STATE_SHOWING)
        }
        if not any(text in names for text in texts):
            return True
    return False


def press(title, button):
    for window in windows(title):
        for child in descendants(window):
            if child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name == button:
                child.queryAction().doAction(0)
                return True
    return False


def click(title, text, offset):
    for window in windows(title):
        for child in descendants(window):
            if child.name == text and child.getState().contains(pyatspi.STATE_SHOWING):
                box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if offset:
                    x, y = box.x + int(offset[0]), box.y + int(offset[1])
                else:
                    x, y = box.x + box.width // 2, box.y + box.height // 2
                subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
                return True
    return False


def sensitive(title, buttons, wanted):
    for window in windows(title):
        states = {
            child.name: child.getState().contains(pyatspi.STATE_SENSITIVE)
            for child in descendants(window)
            if child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name in buttons
        }
        if len(states) == len(buttons) and all(on == wanted for on in states.values()):
            return True
    return False


def main():
    if sys.argv[1:] == ["ready"]:
        # Asking for the desktop starts the bus and the registry on demand; a
        # program that comes up while they are still starting can miss them
        # and then stays unseen for good.
        len(pyatspi.Registry.getDesktop(0))
        return 0
    if len(sys.argv) < 4 or sys.argv[1] not in ("texts", "lacks", "press", "click", "enabled", "disabled"):
        print(__doc__, file=sys.stderr)
        return 2
    verb, title, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            if (
                (verb == "texts" and shows(title, rest))
                or (verb == "lacks" and lacks(title, rest))
                or (verb == "press" and press(title, rest[0]))
                or (verb == "click" and click(title, rest[0], rest[1:3]))
                or (verb == "enabled" and sensitive(title, rest, True))
                or (verb == "disabled" and sensitive(title, rest, False))
            ):
                return 0
        except Exception:  # a window going while it is walked: look again
            pass
        time.sleep(0.2)
    print("not found; the window %r shows %r" % (title, seen(title)), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
