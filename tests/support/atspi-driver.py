#!/usr/bin/python3
# Finds and presses controls of the desktop client through the
# accessibility bus, as a screen reader would.
#
#   atspi-driver.py texts WINDOW TEXT...   the window shows every TEXT (as a
#                                          name or a description)
#   atspi-driver.py contains WINDOW PART...
#                                          the window shows a text (a name
#                                          or a description) holding each
#                                          PART
#   atspi-driver.py lacks WINDOW TEXT...   the window is up and shows no TEXT
#   atspi-driver.py press WINDOW BUTTON    presses the button, radio button
#                                          or check box named BUTTON (one
#                                          shown and enabled)
#   atspi-driver.py type WINDOW FIELD TEXT puts TEXT into the text field
#                                          named FIELD (one shown), replacing
#                                          what it held
#   atspi-driver.py click WINDOW TEXT [X Y]   clicks with the pointer
#                                          (xdotool) the middle of what shows
#                                          TEXT, or X, Y pixels from its top
#                                          left (a negative X from its
#                                          right): a row without an action
#   atspi-driver.py link WINDOW TEXT       clicks with the pointer the one
#                                          link of the label that shows TEXT
#                                          (its link colour on the screen)
#   atspi-driver.py pick WINDOW PATH       chooses the folder at the absolute
#                                          PATH in a folder tree whose top is
#                                          "/", as a person does by the
#                                          keyboard: Right opens a folder,
#                                          typing a name goes to it
#   atspi-driver.py selected WINDOW NAME   the item NAME is selected
#   atspi-driver.py choose WINDOW ITEM TEXT [X Y]
#                                          clicks as click does, then the
#                                          entry ITEM of the menu that opens
#   atspi-driver.py checked WINDOW NAME    the check box NAME is checked
#   atspi-driver.py enabled WINDOW BUTTON...   every BUTTON can be pressed
#   atspi-driver.py disabled WINDOW BUTTON...  no BUTTON can be pressed
#   atspi-driver.py ready                  starts the accessibility bus and
#                                          its registry, before any program
#   atspi-driver.py watch COMMAND TEXT...  runs the shell COMMAND and waits
#                                          for a window that shows every TEXT,
#                                          popups included, which are only
#                                          seen by the events they send, as a
#                                          name or a description of what shows
#                                          (a TEXT ending in "*": its start)
#   atspi-driver.py popup TEXT...          opens the tray's popup by the menu
#                                          of the client's icon in the tray
#                                          and waits, as watch does, until it
#                                          shows every TEXT (one watch a
#                                          process: its listener stays)
#
# WINDOW is a top-level window's title. Waits up to 20 s; exit status 0
# when done, 1 when not (what it saw goes to standard error).
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# A popup window without a role of its own, such as the tray's, is a
# filler at the top of its application.
WINDOW_ROLES = (
    pyatspi.ROLE_FRAME,
    pyatspi.ROLE_DIALOG,
    pyatspi.ROLE_ALERT,
    pyatspi.ROLE_WINDOW,
    pyatspi.ROLE_FILLER,
)


def windows(title):
    """The windows titled title, the active one first: of two windows with
    one title (a dialog over its main window), a person acts on the one in
    front."""
    found = []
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
                found.append(window)
    return sorted(found, key=lambda window: not window.getState().contains(pyatspi.STATE_ACTIVE))


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def titles():
    desktop = pyatspi.Registry.getDesktop(0)
    return [(w.getRoleName(), w.name) for app in desktop if app is not None for w in app if w is not None]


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


def type_into(title, field, text):
    for window in windows(title):
        # Windows of the same title may hold fields of the same name: a person
        # types into the one on the screen.
        for child in descendants(window):
            state = child.getState()
            if (
                child.name == field
                and state.contains(pyatspi.STATE_EDITABLE)
                and state.contains(pyatspi.STATE_SHOWING)
            ):
                return child.queryEditableText().setTextContents(text)
    return False


def contains(title, parts):
    for window in windows(title):
        names = [text or "" for child in descendants(window) for text in (child.name, child.description)]
        if all(any(part in name for name in names) for part in parts):
            return True
    return False


PRESSABLE = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_CHECK_BOX)


def usable(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_SENSITIVE)


def press(title, button):
    for window in windows(title):
        # A wizard keeps buttons of the same name that are hidden or off: a
        # person presses the one on the screen.
        for child in descendants(window):
            if child.getRole() in PRESSABLE and child.name == button and usable(child):
                child.queryAction().doAction(0)
                return True
    return False


def top(node):
    while node.parent is not None and node.parent.getRole() != pyatspi.ROLE_APPLICATION:
        node = node.parent
    return node


# A TEXT ending in "*" is the start of a name.
def shown(text, names):
    if text.endswith("*"):
        return any(name.startswith(text[:-1]) for name in names)
    return text in names


# A popup window is no child of its application in the tree: it is reached
# from the source of an event it sends while it shows or changes.
def watch(command, texts):
    result = {}
    seen_names = set()

    def look(event):
        # Events that were queued before the loop stopped: nothing to add.
        if result:
            return
        try:
            window = top(event.source)
            nodes = [window] + [
                node for node in descendants(window) if node.getState().contains(pyatspi.STATE_SHOWING)
            ]
            names = {node.name for node in nodes} | {node.description for node in nodes}
            seen_names.update(names)
            if all(shown(text, names) for text in texts):
                result["seen"] = True
                pyatspi.Registry.stop()
        except Exception:  # a window going while it is walked: wait for the next
            pass

    events = ("object:state-changed:showing", "object:property-change:accessible-name", "window", "focus")
    pyatspi.Registry.registerEventListener(look, *events)
    # The program learns of the listener a moment after it is registered.
    GLib.timeout_add(500, lambda: subprocess.Popen(command, shell=True) and False)
    GLib.timeout_add_seconds(20, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    if result:
        return 0
    print("not seen; the events showed %r" % sorted(seen_names), file=sys.stderr)
    return 1


def geometry(window):
    out = subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True
    ).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    try:
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    except (KeyError, ValueError):
        return None


def tray_icon():
    """The middle of the client's icon: its one small window inside trayer,
    along the screen's bottom; None while there is none."""
    ids = subprocess.run(["xdotool", "search", "--class", "driftvale-ui"], capture_output=True, text=True)
    for window in ids.stdout.split():
        box = geometry(window)
        if box and box[1] >= 700 and box[2] <= 64:
            return box[0] + box[2] // 2, box[1] + box[3] // 2
    return None


# The icon's menu opens the popup by its first entry, "System tray menu",
# reached by the keyboard.
def popup(texts):
    deadline = time.monotonic() + 30
    while (icon := tray_icon()) is None:
        if time.monotonic() > deadline:
            print("no tray icon of the client", file=sys.stderr)
            return 1
        time.sleep(0.2)
    menu = "xdotool mousemove %d %d click 3 sleep 1 key Down key Return" % icon
    return watch(menu, texts)


def point(title, text, offset):
    """The point of the screen that click aims at, or None."""
    for window in windows(title):
        for child in descendants(window):
            if child.name == text and child.getState().contains(pyatspi.STATE_SHOWING):
                box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if not offset:
                    return box.x + box.width // 2, box.y + box.height // 2
                x = int(offset[0])
                return box.x + (x if x >= 0 else box.width + x), box.y + int(offset[1])
    return None


def click_at(at):
    subprocess.run(["xdotool", "mousemove", "--sync", str(at[0]), str(at[1]), "click", "1"], check=True)


def click(title, text, offset):
    at = point(title, text, offset)
    if at is None:
        return False
    click_at(at)
    return True


def choose(title, item, text, offset):
    """Clicks what shows text, then the menu's entry: True when both were
    clicked."""
    at = point(title, text, offset)
    if at is None:
        return False
    result = {}

    # The menu is a popup: it is found by the events it sends as it shows.
    def look(event):
        try:
            window = top(event.source)
            for node in [window] + list(descendants(window)):
                if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.name == item and usable(node):
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    result["at"] = (box.x + box.width // 2, box.y + box.height // 2)
                    pyatspi.Registry.stop()
                    return
        except Exception:  # a window going while it is walked: wait for the next
            pass

    events = ("object:state-changed:showing", "window", "focus")
    pyatspi.Registry.registerEventListener(look, *events)
    GLib.timeout_add(500, lambda: click_at(at) and False)
    GLib.timeout_add_seconds(10, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(look, *events)
    if "at" not in result:
        # A menu that showed unseen is closed, so that the next try starts
        # afresh.
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        return False
    click_at(result["at"])
    return True


# A label's links are drawn in the kit's link colour, #0086E6; the label
# tells no screen reader where they are.
def link_colour(pixel):
    r, g, b = pixel
    return r < 90 and 100 <= g <= 170 and b >= 180


def link(title, text):
    """Clicks the middle of what the label that shows text draws in the
    link colour: the label must hold one link."""
    for window in windows(title):
        for child in descendants(window):
            if text not in (child.name or "") or not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.width <= 0 or box.height <= 0:
                continue
            crop = "%dx%d+%d+%d" % (box.width, box.height, box.x, box.y)
            pixels = subprocess.run(
                ["import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "txt:-"],
                capture_output=True,
                text=True,
            ).stdout
            points = []
            for line in pixels.splitlines()[1:]:
                # "X,Y: (R,G,B...)  #RRGGBB  ..."
                at, _, rest = line.partition(":")
                colour = rest.split("#", 1)[-1][:6]
                if len(colour) == 6 and link_colour(tuple(int(colour[i : i + 2], 16) for i in (0, 2, 4))):
                    points.append(tuple(int(v) for v in at.split(",")))
            if not points:
                continue
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            click_at((box.x + (min(xs) + max(xs)) // 2, box.y + (min(ys) + max(ys)) // 2))
            return True
    return False


def selected(title, name):
    return any(
        child.name == name and child.getState().contains(pyatspi.STATE_SELECTED)
        for window in windows(title)
        for child in descendants(window)
    )


# A tree item's search by the keyboard takes the keys typed within a short
# while as one name: a pause between two names starts a new search, and a
# name the program took in two pieces (a loaded machine) is typed again.
def pick(title, path):
    if not until("click", title, ["/"]):
        return False
    for part in [p for p in path.split("/") if p]:
        subprocess.run(["xdotool", "key", "Right"], check=True)
        if not until("texts", title, [part]):
            return False
        for _ in range(3):
            subprocess.run(["xdotool", "type", part], check=True)
            time.sleep(1)
            if until("selected", title, [part], 5):
                break
        else:
            return False
    return True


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


def checked(title, name):
    for window in windows(title):
        for child in descendants(window):
            if child.name == name and child.getState().contains(pyatspi.STATE_CHECKED):
                return True
    return False


def act(verb, title, rest):
    """One try of a verb: True when done."""
    return (
        (verb == "texts" and shows(title, rest))
        or (verb == "contains" and contains(title, rest))
        or (verb == "lacks" and lacks(title, rest))
        or (verb == "press" and press(title, rest[0]))
        or (verb == "type" and len(rest) == 2 and type_into(title, rest[0], rest[1]))
        or (verb == "click" and click(title, rest[0], rest[1:3]))
        or (verb == "link" and link(title, rest[0]))
        or (verb == "selected" and selected(title, rest[0]))
        or (verb == "choose" and len(rest) in (2, 4) and choose(title, rest[0], rest[1], rest[2:4]))
        or (verb == "checked" and checked(title, rest[0]))
        or (verb == "enabled" and sensitive(title, rest, True))
        or (verb == "disabled" and sensitive(title, rest, False))
    )


def until(verb, title, rest, seconds=20):
    """Tries the verb until it is done or the time is up: True when done;
    what the window showed goes to standard error when not."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if act(verb, title, rest):
                return True
        except Exception:  # a window going while it is walked: look again
            pass
        time.sleep(0.2)
    print(
        "%s %r not done; the window %r shows %r; the windows: %r" % (verb, rest, title, seen(title), titles()),
        file=sys.stderr,
    )
    return False


def main():
    if sys.argv[1:] == ["ready"]:
        # Asking for the desktop starts the bus and the registry on demand; a
        # program that comes up while they are still starting can miss them
        # and then stays unseen for good.
        len(pyatspi.Registry.getDesktop(0))
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "watch":
        return watch(sys.argv[2], sys.argv[3:])
    if len(sys.argv) >= 3 and sys.argv[1] == "popup":
        return popup(sys.argv[2:])
    if len(sys.argv) == 4 and sys.argv[1] == "pick":
        return 0 if pick(sys.argv[2], sys.argv[3]) else 1
    if len(sys.argv) < 4 or sys.argv[1] not in (
        "texts",
        "contains",
        "lacks",
        "press",
        "type",
        "click",
        "link",
        "selected",
        "choose",
        "checked",
        "enabled",
        "disabled",
    ):
        print(__doc__, file=sys.stderr)
        return 2
    return 0 if until(sys.argv[1], sys.argv[2], sys.argv[3:]) else 1

if __name__ == "__main__":
    sys.exit(main())
