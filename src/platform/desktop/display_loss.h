#pragma once
// The end of the display the windows are on: its X server ended (a logout,
// a restart of the display manager) or the connection to it dropped (a
// forwarded display).  Xlib then makes one call before the process has to
// end, and the toolkit's own ends the process at once, so nothing of the
// program's exit would run.  Kept apart from the other window code: the X11
// headers define names (Status, None, Bool) that other code uses.
#include <functional>

namespace kavro {

// Makes `last_words` that call: it runs once, on the thread that met the
// broken connection (the main thread, as only it talks to the display),
// and the process then ends with status 1.  While it runs the main loop
// stands still and every window is gone: it must touch no window, and what
// it waits for must not need the main thread.  Further breaks, on any
// thread, wait for the process to end.
//
// Main thread, once the toolkit has opened its display; false, and nothing
// installed, when that display is not an X server's.
bool on_display_lost(std::function<void()> last_words);

}  // namespace kavro
