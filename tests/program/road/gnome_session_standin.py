#!/usr/bin/python3
"""A stand-in for GNOME's session manager on the session bus of
DBUS_SESSION_BUS_ADDRESS, run as the desktop user:

  gnome_session_standin.py LOOKUP...

Owns org.gnome.SessionManager and takes clients (RegisterClient, one
ClientPrivate object each); says on standard output, one line each:

  ready
  register APP_ID|STARTUP_ID        a client registered
  response APP_ID|KIND|IS_OK|REASON a client's EndSessionResponse; KIND is
                                    query or end, for the question it answers
  lookup APP_ID ANSWER              LOOKUP's first word, run as a client's
                                    end response comes: who answers then
  unregister APP_ID                 a client left

and takes lines on standard input:

  query-cancel    asks whether the session may end (QueryEndSession), and
                  calls the end off (CancelEndSession) once every client
                  answered
  end             asks whether the session may end, and once every client
                  answered ends it (EndSession)
"""
import subprocess
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
MANAGER = "org.gnome.SessionManager"
CLIENT = "org.gnome.SessionManager.ClientPrivate"


def say(line):
    print(line, flush=True)


class Client(dbus.service.Object):
    def __init__(self, manager, path, app_id):
        super().__init__(manager.bus, path)
        self.manager = manager
        self.app_id = app_id

    @dbus.service.method(CLIENT, in_signature="bs", out_signature="")
    def EndSessionResponse(self, is_ok, reason):
        self.manager.responded(self, bool(is_ok), str(reason))

    @dbus.service.signal(CLIENT, signature="u")
    def QueryEndSession(self, flags):
        pass

    @dbus.service.signal(CLIENT, signature="u")
    def EndSession(self, flags):
        pass

    @dbus.service.signal(CLIENT, signature="")
    def CancelEndSession(self):
        pass

    @dbus.service.signal(CLIENT, signature="")
    def Stop(self):
        pass


class Manager(dbus.service.Object):
    def __init__(self, bus, lookup):
        super().__init__(bus, PATH)
        self.bus = bus
        self.lookup = lookup
        self.clients = []
        self.phase = None  # "query" or "end" while answers are awaited
        self.after_query = None
        self.waiting = set()

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o")
    def RegisterClient(self, app_id, startup_id):
        say("register %s|%s" % (app_id, startup_id))
        client = Client(self, "%s/Client%d" % (PATH, len(self.clients) + 1), str(app_id))
        self.clients.append(client)
        return client.__dbus_object_path__

    @dbus.service.method(MANAGER, in_signature="o", out_signature="")
    def UnregisterClient(self, path):
        gone = [c.app_id for c in self.clients if c.__dbus_object_path__ == path]
        say("unregister %s" % (gone[0] if gone else path))

    def responded(self, client, is_ok, reason):
        say("response %s|%s|%s|%s" % (client.app_id, self.phase, "true" if is_ok else "false", reason))
        if self.phase == "end":
            done = subprocess.run(self.lookup, capture_output=True, text=True)
            say("lookup %s %s" % (client.app_id, done.stdout.split()[0] if done.stdout.split() else "none"))
        self.waiting.discard(client)
        if self.waiting:
            return
        phase, self.phase = self.phase, None
        if phase == "query":
            self.after_query()

    def ask(self, then):
        self.phase, self.after_query, self.waiting = "query", then, set(self.clients)
        for client in self.clients:
            client.QueryEndSession(0)

    def end(self):
        self.phase, self.waiting = "end", set(self.clients)
        for client in self.clients:
            client.EndSession(0)

    def cancel(self):
        for client in self.clients:
            client.CancelEndSession()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = Manager(bus, sys.argv[1:])
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (held while the loop runs)
    loop = GLib.MainLoop()
    commands = {"query-cancel": lambda: manager.ask(manager.cancel), "end": lambda: manager.ask(manager.end)}

    def read_commands():
        for line in sys.stdin:
            command = commands.get(line.strip())
            if command:
                GLib.idle_add(lambda c=command: c() and False)
        GLib.idle_add(loop.quit)
    threading.Thread(target=read_commands, daemon=True).start()
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
