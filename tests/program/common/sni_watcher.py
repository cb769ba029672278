"""A tray host's side of the session bus, for the desktop tests.

StatusNotifierWatcher stands in for a desktop's tray: it owns
org.kde.StatusNotifierWatcher and keeps the items that register.  TrayItem
reads a registered item over its own bus connection: its properties, its
menu's layout (com.canonical.dbusmenu GetLayout) and a click on an entry
(Event id "clicked"), as a tray host does.
"""
import os
import threading
import time

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class StatusNotifierWatcher(threading.Thread):
    def __init__(self, ignore=0):
        super().__init__(daemon=True)
        self.items = []  # (bus name, object path) in order of registration
        self.ready = threading.Event()
        # How many registrations to answer without listing the item, as a
        # host that never got them would (set it again at any time).
        self.ignore = ignore
        self.ignored = 0

    def run(self):
        import dbus
        import dbus.service
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        items = self.items
        watcher = self

        class Watcher(dbus.service.Object):
            @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
            def RegisterStatusNotifierItem(self, service, sender=None):
                if watcher.ignore > 0:
                    watcher.ignore -= 1
                    watcher.ignored += 1
                    return
                # Items name either their object path or a bus name.
                if str(service).startswith("/"):
                    items.append((str(sender), str(service)))
                else:
                    items.append((str(service), "/StatusNotifierItem"))
                self.StatusNotifierItemRegistered("%s%s" % items[-1])

            @dbus.service.method(WATCHER, in_signature="s", out_signature="")
            def RegisterStatusNotifierHost(self, service):
                pass

            @dbus.service.signal(WATCHER, signature="s")
            def StatusNotifierItemRegistered(self, service):
                pass

            def _props(self):
                return {"RegisteredStatusNotifierItems": dbus.Array(["%s%s" % i for i in items], signature="s"),
                        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                        "ProtocolVersion": dbus.Int32(0)}

            @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
            def Get(self, interface, name):
                return self._props()[str(name)]

            @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
            def GetAll(self, interface):
                return self._props()

        self.bus_name = dbus.service.BusName(WATCHER, bus)
        self.object = Watcher(bus, "/StatusNotifierWatcher")
        self.ready.set()
        GLib.MainLoop().run()

    def wait_item(self, timeout):
        end = time.monotonic() + timeout
        while not self.items and time.monotonic() < end:
            time.sleep(0.1)
        return self.items[0] if self.items else None


_client_bus = []


def client_bus():
    """One connection of the test's own for its calls, kept for the whole
    run (a dropped connection would still be attached to the watcher's main
    loop)."""
    if not _client_bus:
        import dbus
        _client_bus.append(dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"]))
    return _client_bus[0]


class TrayItem:
    """A registered item, read as a tray host reads it."""

    def __init__(self, name, path):
        import dbus
        self.dbus = dbus
        self.bus = client_bus()
        self.name, self.path = name, path

    def props(self):
        obj = self.bus.get_object(self.name, self.path)
        return {str(k): v for k, v in obj.GetAll(ITEM, dbus_interface=PROPS).items()}

    def menu_entries(self):
        """The menu's top-level entries: dicts of id, label, type,
        visible, enabled and toggle-type."""
        obj = self.bus.get_object(self.name, str(self.props()["Menu"]))
        _, layout = obj.GetLayout(0, -1, self.dbus.Array([], signature="s"), dbus_interface=MENU)
        entries = []
        for child in layout[2]:
            item_id, props = int(child[0]), {str(k): v for k, v in child[1].items()}
            entries.append({"id": item_id, "label": str(props.get("label", "")), "type": str(props.get("type", "standard")),
                            "visible": bool(props.get("visible", True)), "enabled": bool(props.get("enabled", True)),
                            "toggle-type": str(props.get("toggle-type", ""))})
        return entries

    def click(self, label):
        """Sends the "clicked" event to the entry with this label.  An entry
        such as Quit may end the program before it replies."""
        entry = next(e for e in self.menu_entries() if e["label"] == label)
        obj = self.bus.get_object(self.name, str(self.props()["Menu"]))
        try:
            obj.Event(self.dbus.Int32(entry["id"]), "clicked", self.dbus.Int32(0, variant_level=1),
                      self.dbus.UInt32(int(time.time())), dbus_interface=MENU)
        except self.dbus.exceptions.DBusException as error:
            if error.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise
