#!/usr/bin/python3
"""The pages in the engine users have: the client under a virtual X server
with a private session bus and its accessibility bus, read and driven the
way a screen reader does (AT-SPI), with screenshots to look at.

  pages_desktop_test.py main --kavro PATH [--shots DIR]
      the real program: the page loads without policy or script errors,
      every control has a name, the language chosen in the settings dialog
      survives a restart; the main window in English and Persian
  pages_desktop_test.py tray --app PATH [--shots DIR]
      the tray pop-up (shown by the test build, as no click on the icon
      does on this desktop) over a compositor, in English and Persian
  pages_desktop_test.py signin --app PATH --service PATH --pki DIR --port N [--shots DIR]
      the sign-in dialog against the fake service on 127.0.0.1:N (the
      test program given that address; DIR holds the certificate of the
      authority it trusts), by keyboard and
      pointer: a refused password, e-mail sign-in, sign-out, then in
      Persian the mobile-number sign-in typed in Persian digits and the
      sign-in confirmed in the browser

Screenshots go to DIR (default: desktop-pages-shots in the working
folder); they are for looking at.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys

# Run from the source tree: no bytecode folders left in it.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "common"))

import a11y  # noqa: E402
import desktop_session as d  # noqa: E402
import fake_script  # noqa: E402
from desktop_session import check, grab, pixel, shoot, wait_for  # noqa: E402,F401

APP_NAME = "kavro"
PAGE_FAULTS = ("blocked by CSP", "script error", "unhandled rejection")

# Texts the checks look for, as the dictionaries give them.
EN = {"sign_in": "Sign In to KAVRO", "settings": "Client Settings", "language": "Language / زبان",
      "options": "Options", "settings_item": "Settings…", "advanced": "Advanced View", "default": "Default View",
      "disconnected": "Disconnected"}
FA = {"sign_in": "ورود به KAVRO", "settings": "تنظیمات برنامه", "language": "زبان برنامه / Language",
      "options": "Options", "settings_item": "تنظیمات…", "advanced": "نمای پیشرفته", "default": "نمای ساده",
      "disconnected": "اتصال برقرار نیست"}


# The session's helpers (accessibility bus, window manager, compositor),
# ended when the scenario ends, however it ends.
helpers = []


# The sheet's colours (the window and tray card, the select boxes).
SURFACE = (0x11, 0x13, 0x17)
SURFACE_3 = (0x1f, 0x23, 0x2b)


def page_log_clean(app, what):
    lines = [l for l in app.output().splitlines() if any(f in l for f in PAGE_FAULTS)]
    check(not lines, "%s: no policy violation, script error or unhandled rejection: %s" % (what, lines))


def unnamed_controls(page, state, seen):
    """Checks that every control shown has a name; notes the English ones
    a Persian page still has."""
    controls = page.controls()
    check(bool(controls), "%s: the page shows controls" % state)
    nameless = [r for r, n in controls if not n.strip()]
    check(not nameless, "%s: every control has an accessible name (nameless: %s)" % (state, nameless))
    seen.extend((state, r, n) for r, n in controls)


def fits(page, title, state):
    """Checks that the controls of the dialog stay inside its box's
    20 px padding: a row too wide for the engine's fonts runs out of it."""
    dialog = page.wait("dialog", title)
    out = a11y.outside(dialog, 20) if dialog is not None else ["no dialog"]
    check(not out, "%s: the controls stay inside the dialog (%s)" % (state, out))


def open_settings(page, texts):
    check(a11y.press(page.wait("push button", texts["options"])), "the options button is pressed")
    check(a11y.press(page.wait("push button", texts["settings_item"])), "Settings… is pressed")
    return check(page.wait("dialog", texts["settings"]) is not None, "the settings dialog opens: " + texts["settings"])


def close_dialog(page, title):
    dialog = page.wait("dialog", title)
    close = None
    if dialog is not None:
        close = next((n for n, _ in a11y.walk(dialog) if a11y.role(n) == "push button"), None)
    check(a11y.press(close), "%s: its close button is pressed" % title)
    return check(wait_for(lambda: page.find("dialog", title) is None, 30), "%s: the dialog closes" % title)


def pick_view(page, texts, which):
    a11y.press(page.wait("push button", texts["options"]))
    check(a11y.press(page.wait("toggle button", texts[which])), "%s is pressed" % texts[which])
    width = 840 if which == "advanced" else 380
    return check(wait_for(lambda: (d.window_info(d.MAIN_TITLE) or {}).get("width") == width, 30),
                 "the main window is %d px wide in the %s view" % (width, which))


def stopped(app, what):
    app.proc.send_signal(signal.SIGTERM)
    code = app.exit_code(20)
    check(code == 0, "%s: ends with exit code 0 on SIGTERM (got %s)" % (what, code))


KEY_ESCAPE = 0xFF1B
# What Test in the settings says: sent, or no server on this private bus.
TEST_SENT = "A test notification was sent. If none appeared, allow KAVRO in the system's notification settings."
NO_SERVER = "No notification service is running on this desktop."


def key_of(node):
    """A node's identity across reads of the tree (not its box: a dialog
    scrolls to show the control that takes the focus)."""
    return (a11y.role(node), a11y.name(node)) if node is not None else None


def focused_key(page):
    """The focused control (the document itself also says it is focused)."""
    focused = [n for n in page.nodes()
               if a11y.has_state(n, a11y.Atspi.StateType.FOCUSED) and a11y.role(n) != "document web"]
    return key_of(focused[-1]) if focused else None


def keys_inside(node):
    return {key_of(n) for n, _ in a11y.walk(node)} if node is not None else set()


def subtree_texts(node):
    out = []
    for n, _ in a11y.walk(node):
        out.append(a11y.name(n))
        try:
            text = n.get_text_iface()
            if text is not None:
                out.append(text.get_text(0, text.get_character_count()))
        except Exception:
            pass
    return [t for t in out if t]


def tab_stays_inside(page, title, presses=12):
    """Tab moves the focus from control to control of the open dialog and
    never out of it, also past its last control."""
    for i in range(presses):
        before = focused_key(page)
        a11y.key(a11y.KEY_TAB)
        moved = wait_for(lambda: focused_key(page) not in (None, before), 30)
        inside = keys_inside(page.wait("dialog", title))
        if not check(moved and focused_key(page) in inside,
                     "%s: Tab %d keeps the focus inside the dialog (on %s)" % (title, i + 1, focused_key(page))):
            return False
    return True


def back_and_forth(page, title, forth=16, back=12):
    """Past the dialog's ends both ways: `forth` Tab presses, then `back`
    Shift+Tab presses (more than it has controls), each leaving the focus
    on a control inside."""
    for press, times, name in ((lambda: a11y.key(a11y.KEY_TAB), forth, "Tab"), (a11y.shift_tab, back, "Shift+Tab")):
        for i in range(times):
            before = focused_key(page)
            press()
            wait_for(lambda: focused_key(page) != before, 30)
            if not check(focused_key(page) in keys_inside(page.find("dialog", title)),
                         "%s: %s %d of %d keeps the focus inside (on %s)" % (title, name, i + 1, times, focused_key(page))):
                return False
    return True


def settings_by_keyboard(page, texts):
    """The settings dialog by keyboard alone: Return and Tab open it from the
    options button, Tab stays inside, Test's message is read inside the
    dialog while it is open, Escape closes it and gives the focus back."""
    options = page.wait("push button", texts["options"])
    check(a11y.focus(options), "the options button takes the focus")
    a11y.key(a11y.KEY_RETURN)
    item = page.wait("push button", texts["settings_item"])
    check(item is not None, "Return opens the options menu")
    a11y.key(a11y.KEY_TAB)
    check(wait_for(lambda: focused_key(page) == key_of(page.find("push button", texts["settings_item"])), 30),
          "Tab reaches Settings…")
    a11y.key(a11y.KEY_RETURN)
    dialog = page.wait("dialog", texts["settings"])
    if not check(dialog is not None, "Return on Settings… opens the settings dialog"):
        return
    tab_stays_inside(page, texts["settings"])
    back_and_forth(page, texts["settings"])
    test = next((n for n, _ in a11y.walk(dialog) if a11y.role(n) == "push button" and a11y.name(n) == "Test"), None)
    check(a11y.focus(test), "the Test button takes the focus")
    a11y.key(a11y.KEY_RETURN)
    said = wait_for(lambda: next((t for t in subtree_texts(page.find("dialog", texts["settings"]))
                                  if TEST_SENT in t or NO_SERVER in t or "GDBus" in t), None), 10)
    check(said is not None and "GDBus" not in said and (TEST_SENT in said or NO_SERVER in said),
          "Test's message is found inside the open settings dialog, in a sentence: %s" % said)
    a11y.key(KEY_ESCAPE)
    check(wait_for(lambda: page.find("dialog", texts["settings"]) is None, 30), "Escape closes the settings dialog")
    check(wait_for(lambda: focused_key(page) == key_of(page.find("push button", texts["options"])), 30),
          "the focus is back on the options button")


def scenario_main(args, root, shots):
    helpers.append(a11y.start_bus())
    helpers.append(d.start_window_manager())
    env = a11y.program_env(d.make_env(root))
    page = a11y.Page(APP_NAME, d.MAIN_TITLE)
    controls = []
    app = d.Proc([args.kavro], env)
    try:
        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 30), "main window shown")
        loaded = app.wait_line(lambda l: "ui[main] page loaded: /index.html" in l, 30)
        check(loaded is not None and "[INFO][desktop_lib] ui[main] page loaded: /index.html" in loaded,
              "the page's load line, at info level: %s" % loaded)
        check(page.wait_document() is not None, "the page's document is on the accessibility bus")

        # Nobody is signed in: the page offers the sign-in dialog once.
        check(page.wait("dialog", EN["sign_in"]) is not None, "the sign-in dialog is offered at start")
        # Typing at once goes where a person starts: the e-mail field.
        typed(page.wait("entry", "Email"), "sara@example.com", "at start, the e-mail field")
        shoot(d.MAIN_TITLE, os.path.join(shots, "main-signin-en.png"))
        unnamed_controls(page, "sign-in dialog", controls)
        fits(page, EN["sign_in"], "sign-in dialog")
        tab_stays_inside(page, EN["sign_in"])
        check(a11y.press(page.wait("push button", "Continue with mobile number")), "mobile-number sign-in chosen")
        check(page.wait("entry", "Mobile Number") is not None, "the mobile number field is shown")
        unnamed_controls(page, "mobile-number sign-in", controls)
        fits(page, EN["sign_in"], "mobile-number sign-in")
        a11y.focus(page.wait("entry", "Mobile Number"))
        a11y.key(KEY_ESCAPE)
        check(wait_for(lambda: page.find("dialog", EN["sign_in"]) is None, 30), "Escape closes the sign-in dialog offered at start")
        check(wait_for(lambda: focused_key(page) == ("toggle button", "Toggle Connection"), 30),
              "after Escape the switch holds the focus (on %s)" % (focused_key(page),))

        shoot(d.MAIN_TITLE, os.path.join(shots, "main-en.png"))
        check(pixel(os.path.join(shots, "main-en.png"), 10, 300) == SURFACE, "the window's background is the sheet's")
        unnamed_controls(page, "main page", controls)
        a11y.press(page.wait("push button", EN["options"]))
        unnamed_controls(page, "options menu", controls)
        a11y.press(page.wait("push button", EN["options"]))
        a11y.press(page.wait("push button", prefix="CURRENT IP"))
        unnamed_controls(page, "account dialog", controls)
        fits(page, "Account & Subscription", "account dialog")
        close_dialog(page, "Account & Subscription")
        if pick_view(page, EN, "advanced"):
            check(page.wait("heading", EN["disconnected"]) is not None, "the advanced pane says Disconnected")
            unnamed_controls(page, "advanced view", controls)
            shoot(d.MAIN_TITLE, os.path.join(shots, "main-advanced-en.png"))
        pick_view(page, EN, "default")
        settings_by_keyboard(page, EN)

        # The language, chosen in the settings dialog by keyboard.
        if open_settings(page, EN):
            unnamed_controls(page, "settings dialog", controls)
            fits(page, EN["settings"], "settings dialog")
            language = page.wait("combo box", EN["language"])
            check(a11y.focus(language), "the language list takes the focus")
            a11y.key(a11y.KEY_DOWN)
            check(page.wait("dialog", FA["settings"]) is not None, "Persian chosen: the dialog's title is Persian")
            # The select is drawn by the sheet, not by the engine's own grey;
            # the page repaints after the language change, so shots are
            # taken until it has.
            box = page.find("combo box", FA["language"]).get_extents(a11y.Atspi.CoordType.WINDOW)
            settings_shot = os.path.join(shots, "settings-fa.png")

            def select_colour():
                shoot(d.MAIN_TITLE, settings_shot)
                return pixel(settings_shot, box.x + 4, box.y + box.height // 2)
            wait_for(lambda: select_colour() == SURFACE_3, 30, 0.5)
            inside = pixel(settings_shot, box.x + 4, box.y + box.height // 2)
            check(inside == SURFACE_3, "the language list is drawn in the sheet's colour: %s" % (inside,))
            unnamed_controls(page, "settings dialog in Persian", controls)
            fits(page, FA["settings"], "settings dialog in Persian")
            close_dialog(page, FA["settings"])
        settings = os.path.join(root, "config", d.APP_ID, "settings.json")
        check(wait_for(lambda: (d.read_json(settings) or {}).get("ui_lang") == "fa", 30),
              "the native side was told the language (settings.json ui_lang fa)")
        check("ui[tray] page loaded: /tray.html" in app.output(), "the tray page loaded too")
        page_log_clean(app, "first run")
    finally:
        stopped(app, "first run")
        app.stop()

    # The same data folder: the page's local storage keeps the language.
    app = d.Proc([args.kavro], env)
    try:
        ready = app.wait_line(lambda l: "ui[main] ui ready:" in l, 30)
        check(ready is not None and "lang=fa" in ready, "after a restart the page starts in Persian: %s" % ready)
        check(page.wait_document() is not None and page.wait("dialog", FA["sign_in"]) is not None,
              "the sign-in dialog is offered in Persian")
        shoot(d.MAIN_TITLE, os.path.join(shots, "main-signin-fa.png"))
        unnamed_controls(page, "sign-in dialog in Persian", controls)
        fits(page, FA["sign_in"], "sign-in dialog in Persian")
        close_dialog(page, FA["sign_in"])
        shoot(d.MAIN_TITLE, os.path.join(shots, "main-fa.png"))
        unnamed_controls(page, "main page in Persian", controls)
        a11y.press(page.wait("push button", prefix="آی‌پی فعلی"))
        fits(page, "حساب و اشتراک", "account dialog in Persian")
        shoot(d.MAIN_TITLE, os.path.join(shots, "account-fa.png"))
        close_dialog(page, "حساب و اشتراک")
        if pick_view(page, FA, "advanced"):
            check(page.wait("heading", FA["disconnected"]) is not None, "the advanced pane says Disconnected in Persian")
            shoot(d.MAIN_TITLE, os.path.join(shots, "main-advanced-fa.png"))
        pick_view(page, FA, "default")
        page_log_clean(app, "second run")
    finally:
        stopped(app, "second run")
        app.stop()

    english = sorted({(r, n) for state, r, n in controls if "Persian" in state and re.fullmatch(r"[ -~…]+", n)})
    print("note   controls a Persian page still names in English: %s" % english, flush=True)


def test_program(args):
    """The test program with the program's pages, commands and setup, the
    service on loopback (nothing listens there in the tray scenario) and a
    DNS backend that only records."""
    return [args.app, "--pages", "program", "--setup", "recording",
            "--service", "https://127.0.0.1:%d" % (args.port or 9)]


def scenario_tray(args, root, shots):
    helpers.append(a11y.start_bus())
    helpers.append(d.start_window_manager())
    # The pop-up is see-through outside its card's rounded corners.
    helpers.append(subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    env = a11y.program_env(d.make_env(root))
    # The bus names an application after its program.
    main = a11y.Page(os.path.basename(args.app), d.MAIN_TITLE)
    tray = a11y.Page(os.path.basename(args.app), d.TRAY_TITLE)
    controls = []
    app = d.Proc(test_program(args), env, stdin=True)
    try:
        check(app.wait_line(lambda l: "ui[tray] page loaded: /tray.html" in l, 30) is not None,
              "the tray page loaded at start")
        check(main.wait_document() is not None and main.wait("dialog", EN["sign_in"]) is not None,
              "the main page is up")
        close_dialog(main, EN["sign_in"])
        for lang in ("en", "fa"):
            app.send("show tray")
            check(wait_for(lambda: d.mapped(d.TRAY_TITLE), 30), "%s: the pop-up is shown" % lang)
            height = wait_for(lambda: (lambda h: h if h and h != 300 else None)(
                (d.window_info(d.TRAY_TITLE) or {}).get("height")), 30)
            check(height is not None and 160 <= height <= 640 and d.window_info(d.TRAY_TITLE)["width"] == 380,
                  "%s: the pop-up is 380 px wide and as tall as its card (%s px)" % (lang, height))
            check(tray.wait_document() is not None, "%s: the pop-up's page is on the accessibility bus" % lang)
            shot = os.path.join(shots, "tray-%s.png" % lang)
            # Outside the rounded corner the desktop shows through; inside
            # is the card.  The compositor blends the window in when it
            # gets to it: look again until it shows, or 60 s have passed
            # (a screenshot and its reading took 10 s on a loaded machine).
            seen = {}

            def see_through():
                shoot(d.TRAY_TITLE, shot, settle=0.2)
                seen.update(corner=pixel(shot, 0, 0), card=pixel(shot, 6, height // 2))
                return seen["card"] == SURFACE and seen["corner"] not in ((0, 0, 0), SURFACE)
            wait_for(see_through, 60, 0.2)
            corner, card = seen["corner"], seen["card"]
            check(card == SURFACE and corner not in ((0, 0, 0), SURFACE),
                  "%s: the card on a see-through window (corner %s, card %s)" % (lang, corner, card))
            unnamed_controls(tray, "tray pop-up (%s)" % lang, controls)
            # The pop-up follows the main window's language (a storage event).
            status = {"en": "DISCONNECTED", "fa": "غیرفعال"}
            texts = tray.texts()
            check(status[lang] in texts and status["fa" if lang == "en" else "en"] not in texts,
                  "%s: the pop-up says %s: %s" % (lang, status[lang], texts))
            app.send("show main")
            check(wait_for(lambda: d.unmapped(d.TRAY_TITLE), 10), "%s: the pop-up hides when main takes the focus" % lang)
            if lang == "en" and open_settings(main, EN):
                a11y.focus(main.wait("combo box", EN["language"]))
                a11y.key(a11y.KEY_DOWN)
                check(main.wait("dialog", FA["settings"]) is not None, "Persian chosen in the main window")
                close_dialog(main, FA["settings"])
        page_log_clean(app, "tray run")
        app.send("quit")
        check(app.proc.wait(20) == 0, "the test build quits with exit code 0")
    finally:
        app.stop()
    english = sorted({n for state, r, n in controls if "(fa)" in state and re.fullmatch(r"[ -~…]+", n)})
    print("note   controls the Persian pop-up still names in English: %s" % english, flush=True)


class Service:
    """kavro_fake_service on the test program's address, with the test
    authority's certificate; what it was asked is read back from its record."""

    def __init__(self, args, root, script):
        self.script_file = os.path.join(root, "script.json")
        self.record = os.path.join(root, "requests.jsonl")
        self.loaded = os.path.join(root, "script.loaded")
        fake_script.write(self.script_file, script)
        self.proc = subprocess.Popen(
            [args.service, "--address", "127.0.0.1", "--port", str(args.port), "--script", self.script_file,
             "--loaded", self.loaded, "--record", self.record, "--cert", os.path.join(args.pki, "server.pem"),
             "--key", os.path.join(args.pki, "server.key"), "--ca", os.path.join(args.pki, "ca.pem")],
            stdout=subprocess.PIPE, text=True)
        self.info = self.proc.stdout.readline()

    def set(self, script):
        """Replaces the script; whether the service has taken it."""
        return fake_script.loaded(self.loaded, fake_script.write(self.script_file, script))

    def bodies(self, method, target, count, timeout=5):
        """The bodies of the requests to that target, once there are `count`."""
        def read():
            try:
                with open(self.record) as f:
                    found = [json.loads(l) for l in f if l.strip()]
            except (OSError, ValueError):
                return None
            found = [json.loads(r["body"]) for r in found if r["method"] == method and r["target"] == target]
            return found if len(found) >= count else None
        return wait_for(read, timeout, 0.1) or []

    def stop(self):
        self.proc.kill()
        self.proc.wait()


SIGN_IN_SCRIPT = {
    "POST /api/auth/login": [{"status": 401, "body": {"error": "Wrong e-mail or password."}},
                             {"body": {"token": "tok-pages-1", "user": {"email": "sara@example.com"}}}],
    "POST /api/auth/phone/send": [{"body": {"phone": "09121234567", "expires_in": 120, "resend_in": 60}}],
    "POST /api/auth/phone/verify": [{"body": {"token": "tok-pages-2",
                                              "user": {"email": "u1@phone.invalid", "phone": "09121234567"}}}],
    "POST /api/auth/app-login/start": [{"body": {"id": "pages-id", "secret": "pages-secret",
                                                 "url": "https://panel.kavro.test/device?code=PG-42",
                                                 "code": "PG-42", "expires_in": 300, "interval": 1}}],
    # Confirmed only when the test says so (CONFIRMED), once it has looked
    # at the dialog.
    "POST /api/auth/app-login/poll": [{"body": {"status": "waiting"}}],
    "GET /api/auth/me": [{"body": {"user": {"email": "sara@example.com"}}}],
}
CONFIRMED = dict(SIGN_IN_SCRIPT, **{
    "POST /api/auth/app-login/poll": [{"body": {"token": "tok-pages-3", "user": {"email": "web@example.com"}}}]})


def typed(node, text, what):
    """Types text into the node, which must hold the keyboard focus, until
    the field shows it."""
    check(a11y.wait_for(lambda: a11y.has_state(node, a11y.Atspi.StateType.FOCUSED), 30),
          "%s has the keyboard focus" % what)
    check(a11y.type_into(node, text), "%s shows what was typed: %r" % (what, a11y.text_of(node)))


def click_for(page, node, role_name, node_name):
    """Clicks the node until the control it brings up shows (a click can
    go astray on a busy machine); that control, or None."""
    for _ in range(3):
        if not a11y.click(node):
            return None
        found = page.wait(role_name, node_name)
        if found is not None:
            return found
    return None


def session_token(root):
    try:
        with open(os.path.join(root, "config", d.APP_ID, "session")) as f:
            return f.read().strip()
    except OSError:
        return None


def scenario_signin(args, root, shots):
    service = Service(args, root, SIGN_IN_SCRIPT)
    check(str(args.port) in service.info, "the fake service serves on port %s: %s" % (args.port, service.info.strip()))
    helpers.append(a11y.start_bus())
    helpers.append(d.start_window_manager())
    env = a11y.program_env(d.make_env(root, real_launcher=True))
    page = a11y.Page(os.path.basename(args.app), d.MAIN_TITLE)
    app = d.Proc(test_program(args), env, stdin=True)
    try:
        check(page.wait_document() is not None and page.wait("dialog", EN["sign_in"]) is not None,
              "the sign-in dialog is offered at start")

        # By keyboard: the dialog puts the focus in the e-mail field.
        typed(page.wait("entry", "Email"), "sara@example.com", "the e-mail field")
        a11y.key(a11y.KEY_TAB)
        password = page.wait("password text", "Password")
        typed(password, "wrong-pw", "after Tab, the password field")
        a11y.key(a11y.KEY_RETURN)
        refused = service.bodies("POST", "/api/auth/login", 1)
        check(refused[:1] == [{"email": "sara@example.com", "password": "wrong-pw"}],
              "Enter sends the typed address and password: %s" % refused)
        check(wait_for(lambda: "Wrong e-mail or password." in page.texts(), 30),
              "the service's refusal shows in the dialog")
        shoot(d.MAIN_TITLE, os.path.join(shots, "signin-refused-en.png"))
        fits(page, EN["sign_in"], "refused sign-in")

        # The password typed again, then the pointer.
        a11y.focus(password)
        typed(password, "secret-pw", "emptied and typed again, the password field")
        check(a11y.click(page.find("push button", "Sign In")), "Sign In clicked")
        accepted = service.bodies("POST", "/api/auth/login", 2)
        check(accepted[1:] == [{"email": "sara@example.com", "password": "secret-pw"}],
              "the click sends the new password: %s" % accepted)
        check(wait_for(lambda: page.find("dialog", EN["sign_in"]) is None, 30), "signed in: the dialog closes")
        profile = page.wait("push button", prefix="sara@example.com")
        check(profile is not None, "the profile button shows the account")
        check(wait_for(lambda: session_token(root) == "tok-pages-1", 30), "the session is stored")
        check(wait_for(lambda: "Signed in." in page.texts(), 3), "the toast says Signed in.")
        shoot(d.MAIN_TITLE, os.path.join(shots, "signed-in-en.png"))

        # Connecting, as a screen reader hears it: the status line's change
        # (the service here knows no addresses, so the connect fails).
        listener = a11y.Listener()
        try:
            check(a11y.press(page.wait("toggle button", "Toggle Connection")), "the switch is pressed")
            check(listener.heard("Checking your IP with the relays…"),
                  "a screen reader hears the status line while connecting: %s" % listener.texts())
            check(listener.heard("System DNS:"), "and the line after the failed connect: %s" % listener.texts())
        finally:
            listener.stop()

        # Signing out from the profile menu, by pointer.
        sign_out = click_for(page, profile, "push button", "Sign Out")
        check(sign_out is not None, "the profile button clicked: its menu offers Sign Out")
        check(a11y.click(sign_out), "Sign Out clicked")
        check(page.wait("push button", prefix="Sign In") is not None, "signed out: the profile button says Sign In")
        check(wait_for(lambda: session_token(root) is None, 30), "the session file is gone")

        # Persian, then the mobile-number sign-in typed in Persian digits.
        if open_settings(page, EN):
            a11y.focus(page.wait("combo box", EN["language"]))
            a11y.key(a11y.KEY_DOWN)
            close_dialog(page, FA["settings"])
        check(a11y.click(page.wait("push button", prefix="ورود")), "the Persian profile button clicked")
        check(page.wait("dialog", FA["sign_in"]) is not None, "the sign-in dialog opens in Persian")
        check(a11y.click(page.wait("push button", "ادامه با شماره\u200cی موبایل")), "the mobile-number way clicked")
        phone = page.wait("entry", "شماره\u200cی موبایل")
        a11y.focus(phone)
        typed(phone, "۰۹۱۲ ۱۲۳ ۴۵۶۷", "the mobile number field")
        a11y.key(a11y.KEY_RETURN)
        sent = service.bodies("POST", "/api/auth/phone/send", 1)
        check(sent == [{"phone": "09121234567"}], "the number goes out in ASCII digits without spaces: %s" % sent)
        code = page.wait("entry", "کد")
        check(code is not None, "the code step is shown")
        shoot(d.MAIN_TITLE, os.path.join(shots, "signin-code-fa.png"))
        fits(page, FA["sign_in"], "code step in Persian")
        a11y.focus(code)
        typed(code, "۱۲۳۴۵", "the code field")
        a11y.key(a11y.KEY_RETURN)
        verified = service.bodies("POST", "/api/auth/phone/verify", 1)
        check(verified == [{"phone": "09121234567", "code": "12345"}], "the code goes out in ASCII digits: %s" % verified)
        check(wait_for(lambda: page.find("dialog", FA["sign_in"]) is None, 30), "signed in: the dialog closes")
        check(page.wait("push button", prefix="09121234567") is not None,
              "the profile button shows the phone number (the e-mail is a placeholder)")
        check(wait_for(lambda: session_token(root) == "tok-pages-2", 30), "the new session is stored")
        shoot(d.MAIN_TITLE, os.path.join(shots, "signed-in-fa.png"))

        # Signed out again, the sign-in confirmed in the browser.
        sign_out = click_for(page, page.wait("push button", prefix="09121234567"), "push button", "خروج از حساب")
        check(sign_out is not None, "the profile button clicked: its menu offers Sign Out (Persian)")
        check(a11y.click(sign_out), "Sign Out clicked (Persian)")
        check(a11y.click(page.wait("push button", prefix="ورود")), "the Persian profile button clicked")
        check(a11y.click(page.wait("push button", "ادامه با گوگل")), "the browser sign-in clicked")
        check(wait_for(lambda: "PG-42" in page.texts(), 30), "the dialog shows the service's code")
        opened = os.path.join(root, "opened")
        check(wait_for(lambda: os.path.exists(opened) and
                       "https://panel.kavro.test/device?code=PG-42" in open(opened).read().split("\n"), 30),
              "the service's address goes to the browser")
        shoot(d.MAIN_TITLE, os.path.join(shots, "signin-browser-fa.png"), settle=0.3)
        fits(page, FA["sign_in"], "browser sign-in in Persian")
        polls = service.bodies("POST", "/api/auth/app-login/poll", 2, timeout=20)
        check(len(polls) >= 2 and polls == [{"id": "pages-id", "secret": "pages-secret"}] * len(polls),
              "the page polls with the sign-in's id and secret while it waits: %s" % polls)
        check(service.set(CONFIRMED), "the service confirms the sign-in from now on")
        check(wait_for(lambda: page.find("dialog", FA["sign_in"]) is None, 30), "confirmed: the dialog closes")
        check(page.wait("push button", prefix="web@example.com") is not None, "the profile button shows the account")
        check(wait_for(lambda: session_token(root) == "tok-pages-3", 30), "the browser's session is stored")
        page_log_clean(app, "sign-in run")
        app.send("quit")
        check(app.proc.wait(20) == 0, "the test build quits with exit code 0")
    finally:
        app.stop()
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["main", "tray", "signin"])
    parser.add_argument("--kavro")
    parser.add_argument("--app")
    parser.add_argument("--service")
    parser.add_argument("--pki")
    parser.add_argument("--port", type=int)
    parser.add_argument("--shots", default=os.path.join(os.getcwd(), "desktop-pages-shots"))
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    with d.scratch_folder("kavro-pages-") as root:
        try:
            {"main": scenario_main, "tray": scenario_tray, "signin": scenario_signin}[args.scenario](
                args, root, args.shots)
        finally:
            for helper in reversed(helpers):
                helper.terminate()
                helper.wait()
    return d.tally()


if __name__ == "__main__":
    sys.exit(main())
