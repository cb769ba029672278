"""Helpers for the mascot window under a virtual X server: a stand-in for
the window manager's work area, the X state of the mascot window, the test
program (its mascot setup) and its web process.  Shared by the desktop
test and the benchmark."""
import json
import os
import sys

from Xlib import X, Xatom, display
from Xlib.ext import randr, shape, xtest
from Xlib.protocol import rq

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from desktop_session import Proc, make_env, wait_for  # noqa: E402,F401

PET_TITLE = "Ubo"
APP_ID = "app.kavro.desktop"


class WorkArea:
    """Says, as a window manager would, that panels take `top` pixels at the
    top of the screen and `bottom` at its foot (physical pixels).  Holds its
    X connection: the properties stand while it lives."""

    def __init__(self, top, bottom):
        self.display = display.Display()
        root = self.display.screen().root
        atom = self.display.intern_atom
        check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
        check.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
        check.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, b"work area stand-in")
        root.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
        root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                             [atom(n) for n in ("_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
                                                "_NET_NUMBER_OF_DESKTOPS")])
        root.change_property(atom("_NET_NUMBER_OF_DESKTOPS"), Xatom.CARDINAL, 32, [1])
        root.change_property(atom("_NET_CURRENT_DESKTOP"), Xatom.CARDINAL, 32, [0])
        self.update(top, bottom)

    def update(self, top, bottom):
        """Announces the work area anew over the screen as large as it is
        now, as a window manager does after a change of resolution."""
        root = self.display.screen().root
        geometry = root.get_geometry()
        root.change_property(self.display.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL, 32,
                             [0, top, geometry.width, geometry.height - top - bottom])
        self.display.sync()
        self.width, self.height = geometry.width, geometry.height


class Dock:
    """A dock as a panel program makes one: a window of that kind at
    (x, y), claiming `bottom` pixels of the screen's foot from first_x to
    last_x (_NET_WM_STRUT_PARTIAL, and the four values of the older
    _NET_WM_STRUT beside them).  Holds its X connection: the dock stands
    while it lives."""

    def __init__(self, x, y, width, height, bottom, first_x, last_x):
        self.display = display.Display()
        screen = self.display.screen()
        atom = self.display.intern_atom
        self.window = screen.root.create_window(x, y, width, height, 0, screen.root_depth, X.InputOutput,
                                                X.CopyFromParent, background_pixel=screen.white_pixel)
        self.window.set_wm_name("dock")
        self.window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        self.window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                                    [0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, first_x, last_x])
        self.window.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, bottom])
        self.window.map()
        self.display.sync()


def work_area():
    """The window manager's work area of the current desktop, as it
    announces it on the root window: [x, y, width, height] or None."""
    d = display.Display()
    try:
        value = d.screen().root.get_full_property(d.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL)
        return list(value.value[:4]) if value and len(value.value) >= 4 else None
    finally:
        d.close()


def resize_screen(width, height):
    """Gives the X server's one monitor a new resolution through RandR, as
    a display settings panel does: a mode of that size on the output, the
    screen resized around it.  No larger than the size Xvfb started with."""
    d = display.Display()
    try:
        root = d.screen().root
        resources = root.xrandr_get_screen_resources()
        output, crtc = resources.outputs[0], resources.crtcs[0]
        name = "%dx%d" % (width, height)
        mode = next((m.id for m in resources.modes if (m.width, m.height) == (width, height)), None)
        if mode is None:
            mode = root.xrandr_create_mode(
                dict(id=0, width=width, height=height, dot_clock=0, h_sync_start=0, h_sync_end=0, h_total=width,
                     h_skew=0, v_sync_start=0, v_sync_end=0, v_total=height, name_length=len(name), flags=0),
                name).mode
            d.xrandr_add_output_mode(output, mode)
        now = root.get_geometry()
        # The screen holds the monitor at every step: it grows first, or
        # shrinks last.
        millimetres = (round(width * 0.254), round(height * 0.254))
        if width >= now.width and height >= now.height:
            root.xrandr_set_screen_size(width, height, *millimetres)
        d.xrandr_set_crtc_config(crtc, resources.config_timestamp, 0, 0, mode, randr.Rotate_0, [output])
        root.xrandr_set_screen_size(width, height, *millimetres)
        d.sync()
        geometry = root.get_geometry()
        return (geometry.width, geometry.height) == (width, height)
    finally:
        d.close()


class _SetMonitor(rq.Request):
    # RRSetMonitor with its monitor laid out flat: the library's own form
    # of it cannot pack its monitor.
    _request = rq.Struct(
        rq.Card8("opcode"), rq.Opcode(43), rq.RequestLength(), rq.Window("window"),
        rq.Card32("name"), rq.Bool("primary"), rq.Bool("automatic"), rq.LengthOf("outputs", 2),
        rq.Int16("x"), rq.Int16("y"), rq.Card16("width"), rq.Card16("height"),
        rq.Card32("width_mm"), rq.Card32("height_mm"), rq.List("outputs", rq.Card32Obj))


def set_monitors(monitors):
    """Lays monitors of the caller's own over the screen without changing
    its size, as a display settings panel splitting one output does:
    monitors is a list of (name, primary, x, y, width, height); the first
    keeps the output.  An empty list gives the output's own monitor back.
    Returns the server's monitors as (x, y, width, height, primary)."""
    d = display.Display()
    try:
        root = d.screen().root
        for m in root.xrandr_get_monitors().monitors:
            if not m.automatic:
                root.xrandr_delete_monitor(m.name)
        output = root.xrandr_get_screen_resources().outputs[0]
        for i, (name, primary, x, y, width, height) in enumerate(monitors):
            _SetMonitor(display=d.display, opcode=d.display.get_extension_major(randr.extname), window=root,
                        name=d.intern_atom(name), primary=primary, automatic=False, x=x, y=y, width=width,
                        height=height, width_mm=round(width * 0.254), height_mm=round(height * 0.254),
                        outputs=[output] if i == 0 else [])
        d.sync()
        return [(m.x, m.y, m.width_in_pixels, m.height_in_pixels, bool(m.primary))
                for m in root.xrandr_get_monitors().monitors]
    finally:
        d.close()


class Screen:
    """Reads the X server's view of the mascot window."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root

    def windows(self, title=PET_TITLE):
        """The top-level windows with this title, also where a window
        manager put them into frames of its own."""
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_wm_name() == title:
                    found.append(w)
                    continue
                found.extend(c for c in w.query_tree().children if c.get_wm_name() == title)
            except Exception:  # gone meanwhile
                pass
        return found

    def window(self, title=PET_TITLE):
        found = self.windows(title)
        return found[0] if len(found) == 1 else None

    def info(self, w):
        """Map state, geometry, input shape and hints; None once it is gone."""
        try:
            attrs = w.get_attributes()
            g = w.get_geometry()
            rects = w.shape_get_rectangles(shape.SK.Input).rectangles
            state = w.get_full_property(self.display.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
            hints = w.get_wm_hints()
            motif = w.get_full_property(self.display.intern_atom("_MOTIF_WM_HINTS"), 0)
        except Exception:
            return None
        return {
            "id": w.id,
            "viewable": attrs.map_state == X.IsViewable,
            "x": g.x, "y": g.y, "width": g.width, "height": g.height,
            "input": [(r.x, r.y, r.width, r.height) for r in rects],
            "state": sorted(self.display.get_atom_name(a) for a in (state.value if state else [])),
            "takes_focus": bool(hints and (hints.flags & 1) and hints.input),
            "motif": list(motif.value) if motif else None,
        }

    def origin(self, w):
        """Where the window's top-left corner is on the screen (x, y),
        inside any frame; None once it is gone."""
        try:
            at = w.translate_coords(self.root, 0, 0)
        except Exception:
            return None
        # The root's point (0, 0) seen from the window.
        return (-at.x, -at.y)

    def pointer_to(self, x, y):
        self.root.warp_pointer(int(x), int(y))
        self.display.sync()

    def pointer(self):
        """Where the pointer is (x, y)."""
        at = self.root.query_pointer()
        return (at.root_x, at.root_y)

    def press(self, down, button=1):
        """A real button press or release where the pointer is (XTest)."""
        xtest.fake_input(self.display, X.ButtonPress if down else X.ButtonRelease, button)
        self.display.sync()

    def move_to(self, x, y):
        """A real pointer motion to (x, y) (XTest): with a button held,
        part of a drag."""
        xtest.fake_input(self.display, X.MotionNotify, x=int(x), y=int(y))
        self.display.sync()

    def drawn_box(self, w):
        """The bounding box (x, y, width, height) of the window's pixels that
        are not fully transparent, read from the window itself, that is
        before any compositor; None when nothing is drawn or the window has
        no alpha channel."""
        try:
            g = w.get_geometry()
            if g.depth != 32:
                return None
            data = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xffffffff).data
        except Exception:
            return None
        stride = len(data) // g.height
        left, right, top, bottom = g.width, -1, None, None
        for y in range(g.height):
            alpha = data[y * stride + 3:y * stride + 4 * g.width:4]
            inked = len(alpha.rstrip(b"\0"))
            if not inked:
                continue
            left = min(left, len(alpha) - len(alpha.lstrip(b"\0")))
            right = max(right, inked - 1)
            top = y if top is None else top
            bottom = y
        if top is None:
            return None
        return (left, top, right - left + 1, bottom - top + 1)


def takes_mouse(info, at=None):
    """The window takes the mouse somewhere; at the point `at` (x, y), when
    given."""
    if not info or not info["input"]:
        return False
    return at is None or any(x <= at[0] < x + w and y <= at[1] < y + h for x, y, w, h in info["input"])


def lets_mouse_through(info):
    return bool(info) and info["input"] == []


def web_processes(pid):
    """The web-content processes started under `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    found = []
    for child in parents:
        up = child
        while up in parents and up not in (0, 1, pid):
            up = parents[up]
        if up != pid or child == pid:
            continue
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                if b"WebKitWebProcess" in f.read():
                    found.append(child)
        except OSError:
            pass
    return found


def cpu_seconds(pid):
    """User plus system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class PetApp(Proc):
    """The test program with the mascot's setup (the program's pages and
    commands, a DNS backend that only records), driven by lines on its
    standard input."""

    def __init__(self, program, root, extra_env=None):
        env = make_env(root)
        env.update(extra_env or {})
        super().__init__([program, "--pages", "program", "--setup", "pet"], env, stdin=True)
        self.root = root
        self.asked = 0

    def ask(self, label, expression, timeout=15):
        """Evaluates a JavaScript expression (a promise is awaited) in the page
        of window `label`; its value, or {"error": text}; None without answer."""
        self.asked += 1
        tag = "q%d" % self.asked
        script = ("Promise.resolve().then(() => (%s)).then("
                  "v => window.__KAVRO__.invoke('report', {tag: %s, value: v === undefined ? null : v}), "
                  "e => window.__KAVRO__.invoke('report', {tag: %s, error: String(e)}))"
                  % (expression, json.dumps(tag), json.dumps(tag)))
        self.send("eval %s %s" % (label, script))
        report = self.wait_report(lambda r: r.get("tag") == tag, timeout)
        if report is None:
            return None
        return {"error": report["error"]} if "error" in report else {"value": report["value"]}

    def invoke(self, label, command, args=None, timeout=15):
        return self.ask(label, "window.__KAVRO__.invoke(%s, %s)" % (json.dumps(command), json.dumps(args)),
                        timeout)

    def log_lines(self, part):
        return [l for l in self.lines if part in l]

    def settings(self):
        try:
            with open(os.path.join(self.root, "config", APP_ID, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None


# The page's mascot `m` stands still and quiet: perched, not talking, its
# menu closed, no act playing.
STILL = "(m.mode === 'perch' && !m.talking && !m.menuOpen && !m.act)"


def move_mascot(app, x):
    """Sends the mascot along the floor to x (page pixels) as its own moves
    do, its idle life put off meanwhile and its sleep as if the pointer had
    just moved (on a busy machine a scenario's moves outlast the time it
    takes to fall asleep, and it says so); only while it stands still and
    quiet, false otherwise."""
    return app.ask("pet", ("(() => { const m = window.KavroMascot.instance, sc = m.scene; "
                           "if (!sc || !%s) return false; m.nextLife = Date.now() + 60000; "
                           "m.lastInput = Date.now(); "
                           "sc.spot = {el: sc.el, fx: %f / window.innerWidth, dy: 0}; m.jumpTo(sc, true); "
                           "return true; })()") % (STILL, x))


def mascot_figure(app):
    """The mascot's figure box in page pixels, while it stands still and
    quiet: [left, top, right, bottom]; None otherwise."""
    answer = app.ask("pet", ("(() => { const m = window.KavroMascot.instance; if (!%s) return null; "
                             "const r = m.root.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()")
                     % STILL)
    return answer["value"] if answer and "value" in answer else None


def mascot_box(app):
    """The mascot's body in the page: centre, size and the library's mode."""
    answer = app.ask("pet", "(() => { const m = window.KavroMascot.instance; "
                            "const r = m.root.querySelector('.km-body').getBoundingClientRect(); "
                            "return {mode: m.mode, x: r.left + r.width / 2, y: r.top + r.height / 2, "
                            "w: r.width, h: r.height}; })()")
    return answer["value"] if answer and "value" in answer else None
