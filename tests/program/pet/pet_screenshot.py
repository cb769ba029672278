#!/usr/bin/python3
"""Screenshots of the mascot on a desktop, with a compositor so that its
window is see-through: one in English, one in Persian (the hello line).

  tests/program/pet/pet_screenshot.py BUILD_DIR OUT_DIR [--resize]

Starts its own virtual X server (1280 x 1024, panels of 27 and 48 px),
session bus and compositor (xcompmgr); writes pet-en.png and pet-fa.png.
With --resize the server starts at 1920 x 1080 and each language is shot
there (pet-LANG-1920x1080.png), then after a change of resolution to
1280 x 1024 (pet-LANG-1280x1024.png).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HELLO = {"en": "Hi! I\u2019m Ubo, I live on your desktop now \U0001f44b",
         "fa": "\u0633\u0644\u0627\u0645! \u0645\u0646 Ubo \u0647\u0633\u062a\u0645\u060c "
               "\u0631\u0648\u06cc \u062f\u0633\u06a9\u062a\u0627\u067e\u062a "
               "\u0645\u06cc\u200c\u06af\u0631\u062f\u0645 \U0001f44b"}


PAINTED = []


def paint_desktop():
    """A desktop to see through to: a dark background with two lighter
    bands where the panels would be; the one painted before goes."""
    from Xlib import X, display
    while PAINTED:
        PAINTED.pop().close()
    d = display.Display()
    PAINTED.append(d)
    screen = d.screen()
    root = screen.root
    g = root.get_geometry()
    cmap = screen.default_colormap
    background = root.create_window(0, 0, g.width, g.height, 0, screen.root_depth, X.InputOutput,
                                    X.CopyFromParent, background_pixel=cmap.alloc_color(0x3000, 0x4800, 0x6000).pixel,
                                    override_redirect=True)
    background.map()
    # Under every window there is (painted again after a change of
    # resolution, the mascot is already shown).
    background.configure(stack_mode=X.Below)
    gc = background.create_gc(foreground=cmap.alloc_color(0x6000, 0x7000, 0x8000).pixel)
    d.sync()
    time.sleep(0.2)
    background.fill_rectangle(gc, 0, 0, g.width, 27)
    background.fill_rectangle(gc, 0, g.height - 48, g.width, 48)
    d.sync()
    return d


def shoot(app, screen, path, lang, resized=None):
    """resized: (area, path) to shoot again after a change to 1280 x 1024,
    and to go back to 1920 x 1080 afterwards."""
    import pet_desktop as pd
    app.ask("main", "(localStorage.setItem('mqp4_lang', %r), null)" % lang)
    app.invoke("main", "set_desktop_pet", {"enabled": True})
    pd.wait_for(lambda: (screen.info(screen.window()) or {}).get("viewable"), 20)
    # The mascot drops in; its hello comes 1.5 s after the page is ready and
    # is typed out.
    time.sleep(3.5)
    subprocess.run(["import", "-window", "root", path], check=True)
    if resized:
        area, again = resized
        pd.resize_screen(1280, 1024)
        area.update(27, 48)
        paint_desktop()
        # Its hello once more, on the new floor.
        app.ask("pet", "(window.KavroMascot.instance.say(%s, 6000), null)" % json.dumps(HELLO[lang]))
        time.sleep(3)
        subprocess.run(["import", "-window", "root", again], check=True)
        pd.resize_screen(1920, 1080)
        area.update(27, 48)
        paint_desktop()
    app.invoke("main", "set_desktop_pet", {"enabled": False})
    pd.wait_for(lambda: not screen.windows(), 10)


def inner(build, out, resize=False):
    sys.path.insert(0, HERE)
    import pet_desktop as pd
    desktop = paint_desktop()  # noqa: F841
    area = pd.WorkArea(27, 48)  # noqa: F841
    compositor = subprocess.Popen(["xcompmgr"])
    screen = pd.Screen()
    root = tempfile.mkdtemp(prefix="kavro-pet-shot-")
    app = pd.PetApp(os.path.join(build, "tests", "kavro_test_program"), root)
    try:
        pd.wait_for(lambda: app.ask("main", "document.readyState", 2) is not None, 30, 0.5)
        for lang in ("en", "fa"):
            if resize:
                shoot(app, screen, os.path.join(out, "pet-%s-1920x1080.png" % lang), lang,
                      (area, os.path.join(out, "pet-%s-1280x1024.png" % lang)))
            else:
                shoot(app, screen, os.path.join(out, "pet-%s.png" % lang), lang)
    finally:
        app.send("quit")
        app.stop()
        compositor.terminate()
        shutil.rmtree(root, ignore_errors=True)


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    resize = "--resize" in sys.argv[3:]
    if "--inner" in sys.argv[3:]:
        return inner(build, out, resize)
    xserver = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                           "helpers", "xserver.py")
    screen = ["--screen", "1920x1080x24"] if resize else []
    return subprocess.call(["dbus-run-session", "--", xserver] + screen +
                           ["/usr/bin/python3", os.path.abspath(__file__), build, out, "--inner"] +
                           (["--resize"] if resize else []),
                           env=dict(os.environ, NO_AT_BRIDGE="1"))


if __name__ == "__main__":
    sys.exit(main())
