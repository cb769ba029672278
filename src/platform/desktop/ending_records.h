#pragma once
// The records the toolkit and the web engine log just before they end the
// process themselves: a fatal error (g_error, which then traps), and the
// toolkit's own word that its display is gone (on Wayland the event
// source's read failed; on X a request failed, as when the window manager
// of a compositor that ends destroys the windows first).  Each is followed
// at once by the process's end, through _exit or a trap, so nothing of the
// program's exit would run: the program's log writer sees the record first
// and runs the last words of display_loss.h (the same path as Xlib's I/O
// error) before it returns.
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// Why the process ends after this record ("the connection to the display
// ended", "a fatal error was logged: ..."), or none for a record after
// which it goes on.  Any thread.
std::optional<std::string> end_announced_by(GLogLevelFlags level, std::string_view domain, std::string_view message);

// Installs the program's log writer: it passes every record on to GLib's
// own writer, unchanged, and then, for a record that announces the end,
// runs the last words.  Settable once per process: on the main thread,
// before the toolkit starts (GLib refuses a second writer with a fatal
// error); later calls do nothing.
void install_ending_log_writer();

}  // namespace kavro
