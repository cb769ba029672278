"""The client's pages as a screen reader sees them: the accessibility bus
of the private session, the program's web document, its controls by role
and name, pressing them and typing into them.

The accessibility bus must run before the program starts (start_bus);
the program must run without NO_AT_BRIDGE so that GTK and the web engine
join it.
"""
import atexit
import json
import os
import shutil
import subprocess
import tempfile
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A call to the program waits as long as a busy machine needs: with the
# library's default of 0.8 s, a press failed under load while the program
# was still on its way to answering.
Atspi.set_timeout(30000, 60000)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "helpers"))
from checks import wait_for  # noqa: E402,F401

# The roles a user acts on; a control of these roles needs a name.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "entry", "password text",
    "spin button", "slider", "link", "menu item", "switch", "text",
}


def start_bus():
    """The accessibility bus of this session (the launcher registers it on
    the session bus); the launcher process, to be ended by the caller."""
    # A runtime folder of its own: without one the launcher puts the bus's
    # socket in ~/.cache/at-spi/, named after the display only, where a
    # session started beside this one would take it over.
    runtime = tempfile.mkdtemp(prefix="kavro-a11y-")
    atexit.register(shutil.rmtree, runtime, True)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        names = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                               capture_output=True, text=True).stdout
        if "org.a11y.Bus" in names:
            break
        time.sleep(0.1)
    return launcher


def program_env(env):
    """The environment a program needs to show itself on the bus."""
    env = dict(env)
    env.pop("NO_AT_BRIDGE", None)
    return env


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.get_child_count()
    except Exception:  # a node gone while walking
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def role(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:
        return False


class Page:
    """The web document of one window of the application `app_name`,
    found by the window's title."""

    def __init__(self, app_name, title):
        self.app_name = app_name
        self.title = title

    def document(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or name(app) != self.app_name:
                continue
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is None or name(frame) != self.title:
                    continue
                for node, _ in walk(frame):
                    if role(node) == "document web":
                        return node
        return None

    def wait_document(self, timeout=30):
        return wait_for(self.document, timeout, 0.3)

    def nodes(self):
        doc = self.document()
        return [node for node, _ in walk(doc)] if doc is not None else []

    def find(self, role_name, node_name=None, prefix=None, visible=True):
        """The first node of `role_name` with exactly `node_name` (or a name
        starting with `prefix`), shown on screen unless visible is False."""
        for node in self.nodes():
            if role(node) != role_name:
                continue
            n = name(node)
            if node_name is not None and n != node_name:
                continue
            if prefix is not None and not n.startswith(prefix):
                continue
            if visible and not showing(node):
                continue
            return node
        return None

    def wait(self, role_name, node_name=None, prefix=None, timeout=10):
        return wait_for(lambda: self.find(role_name, node_name, prefix), timeout, 0.2)

    def texts(self):
        """Every text shown, in document order (names and text contents)."""
        out = []
        for node in self.nodes():
            if not showing(node):
                continue
            n = name(node)
            if n:
                out.append(n)
            try:
                text = node.get_text_iface()
                if text is not None:
                    content = text.get_text(0, text.get_character_count())
                    # Embedded children show as U+FFFC; keep the words around them.
                    for part in content.split("\ufffc"):
                        if part.strip():
                            out.append(part.strip())
            except Exception:
                pass
        return out

    def controls(self):
        """(role, name) of every control shown, in document order.  The
        options of a drop-down list are left out: they are read through
        their list."""
        found = []

        def visit(node):
            r = role(node)
            if r in CONTROL_ROLES and showing(node) and (r != "text" or has_state(node, Atspi.StateType.EDITABLE)):
                found.append((r, name(node)))
            if r == "combo box":
                return
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    visit(child)

        doc = self.document()
        if doc is not None:
            visit(doc)
        return found


def box(node):
    """(x, y, width, height) on the screen."""
    e = node.get_extents(Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


def outside(node, inset):
    """The controls shown inside `node` that reach past its edges less
    `inset` pixels (a dialog's padding): (role, name, their box)."""
    x, y, w, h = box(node)
    found = []
    for child, _ in walk(node):
        if child is node or role(child) not in CONTROL_ROLES or not showing(child):
            continue
        cx, cy, cw, ch = box(child)
        if cx < x + inset - 1 or cx + cw > x + w - inset + 1:
            found.append((role(child), name(child), (cx - x, cy - y, cw, ch)))
    return found


def press(node):
    """The node's first action (press, check, click), as a screen reader's
    user would trigger it."""
    if node is None:
        return False
    return node.do_action(0)


def click(node):
    """A real pointer click (xdotool) in the middle of the node as the
    screen shows it."""
    if node is None:
        return False
    box = node.get_extents(Atspi.CoordType.SCREEN)
    if box.width <= 0 or box.height <= 0:
        return False
    x, y = box.x + box.width // 2, box.y + box.height // 2
    return subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"]).returncode == 0


def focus(node):
    return node is not None and node.grab_focus()


def key(keysym):
    """One key press and release, sent to the focused window."""
    return Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


def shift_tab():
    """Shift+Tab as the keyboard sends it (the X server's ISO_Left_Tab),
    to the focused window."""
    return subprocess.run(["xdotool", "key", "shift+Tab"]).returncode == 0


class Listener:
    """What a screen reader is told while it runs (a11y_listen.py beside
    the program): the events heard, read as they come."""

    def __init__(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen([sys.executable, os.path.join(here, "a11y_listen.py")],
                                     stdout=subprocess.PIPE, text=True)
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Events count from the moment it has registered.
        wait_for(lambda: self.events, 15, 0.05)

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.append(json.loads(line))
            except ValueError:
                pass

    def texts(self):
        return [e.get("text") or "" for e in list(self.events)]

    def heard(self, text, timeout=15):
        """Whether an event carrying `text` arrives within timeout seconds."""
        return bool(wait_for(lambda: any(text in t for t in self.texts()), timeout, 0.05))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def text_of(node):
    """What the field shows, or None if it cannot be read.  The engine
    gives a password field's text as a mask of fixed length: its caret
    (after the last key typed) tells how much it holds."""
    try:
        if role(node) == "password text":
            return "\u2022" * Atspi.Text.get_caret_offset(node)
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return None


def shows(node, text):
    """Whether the field shows text (a password field: as many characters)."""
    got = text_of(node)
    if got is None:
        return False
    return len(got) == len(text) if role(node) == "password text" else got == text


def clear(node):
    """Empties the focused field with End and Backspace keys, until reading
    it back finds it empty; whether it is."""
    for _ in range(3):
        got = text_of(node)
        if got == "":
            return True
        key(KEY_END)
        for _ in got or "x":
            key(KEY_BACKSPACE)
        if wait_for(lambda: text_of(node) == "", 5, 0.05):
            return True
    return False


def type_into(node, text, attempts=3):
    """Types text into the field, which holds the keyboard focus, key by
    key as a user does.  A character the keyboard map lacks is put on a
    spare key for its press.  Each key counts once the field shows it, so
    the next comes only after it, however busy the machine is.  A key the
    server lost (under load it happens, most with characters the map
    lacks) leaves the field short: it is then emptied and typed again.
    Whether the field ends up showing text."""
    for _ in range(attempts):
        if not clear(node):
            continue
        for i, char in enumerate(text):
            if not Atspi.generate_keyboard_event(0, char, Atspi.KeySynthType.STRING):
                return False
            if not wait_for(lambda: shows(node, text[:i + 1]), 5, 0.02):
                break
        else:
            return True
    return False


KEY_DOWN = 0xFF54
KEY_TAB = 0xFF09
KEY_RETURN = 0xFF0D
KEY_BACKSPACE = 0xFF08
KEY_END = 0xFF57
