#!/usr/bin/python3
"""A stand-in for logind's shutdown locks on the system bus, run as root
(logind's bus policy lets only root own its name):

  logind_standin.py

Owns org.freedesktop.login1 and answers Manager.Inhibit with the write end
of a pipe; says on standard output, one line each:

  ready
  inhibit WHAT|WHO|WHY|MODE     a lock was taken
  released WHO                  WHO's lock was let go: every copy of its
                                descriptor is closed

and takes lines on standard input:

  shutdown                      sends PrepareForShutdown(true), as a
                                shutdown or a restart of the machine does
"""
import os
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


def say(line):
    print(line, flush=True)


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        say("inhibit %s|%s|%s|%s" % (what, who, why, mode))

        def closed(fd, _condition):
            os.close(fd)
            say("released %s" % who)
            return False
        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, closed)
        lock = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return lock

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForShutdown(self, starting):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = Manager(bus)
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (held while the loop runs)
    loop = GLib.MainLoop()

    def commands():
        for line in sys.stdin:
            if line.strip() == "shutdown":
                GLib.idle_add(lambda: manager.PrepareForShutdown(True) and False)
        GLib.idle_add(loop.quit)
    threading.Thread(target=commands, daemon=True).start()
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
