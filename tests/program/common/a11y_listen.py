#!/usr/bin/python3
"""Prints what a screen reader is told while it runs: one line per
accessibility event of the kinds given (default: the live-region kinds,
children added and text inserted), as JSON with the event's type, the
source's role and the text the event carries.

  a11y_listen.py [EVENT_TYPE...]

Started beside the program on the same session bus; ended by a signal.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TYPES = sys.argv[1:] or ["object:children-changed:add", "object:text-changed:insert", "object:announcement"]


def text_of(node):
    """The name and the text of an accessible, as one string."""
    parts = []
    try:
        parts.append(node.get_name() or "")
        parts.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)).replace("\ufffc", " "))
    except Exception:  # no text: the name alone
        pass
    return " ".join(p for p in parts if p).strip()


def heard(event):
    data = event.any_data
    said = text_of(data) if isinstance(data, Atspi.Accessible) else data if isinstance(data, str) else ""
    try:
        source = event.source.get_role_name()
    except Exception:
        source = ""
    print(json.dumps({"type": event.type, "source": source, "text": said}, ensure_ascii=False), flush=True)


listener = Atspi.EventListener.new(heard)
for kind in TYPES:
    listener.register(kind)
print(json.dumps({"type": "listening"}), flush=True)
Atspi.event_main()
