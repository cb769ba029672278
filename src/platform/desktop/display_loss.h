#pragma once
// The end of the display the windows are on, and the other ends that the
// toolkit or the web engine announces before it ends the process itself:
// the X server ended (a logout, a restart of the display manager), the
// connection to it dropped (a forwarded display), the Wayland compositor
// ended, the toolkit met an X error (under Xwayland the compositor's
// window manager destroys the windows first), a fatal error was logged.
// Each ends the process at once, through _exit or a trap, so nothing of
// the program's exit would run: Xlib's I/O-error handler and the
// program's log writer (ending_records.h) both run the last words set
// here instead.  Kept apart from the other window code: the X11 headers
// define names (Status, None, Bool) that other code uses.
#include <functional>
#include <string>

namespace kavro {

// What ends the process: the display (the session that had it is most
// likely ending too), or a fatal error of the toolkit or the web engine
// (the session goes on).
enum class EndCause { DisplayLost, FatalError };

// Makes `last_words` what runs at such an end, given its cause and why the
// process ends.  They run once, on the thread that met the end (the main
// thread for the display's end, as only it talks to the display; any
// thread for a fatal error, as the toolkit's and the web engine's own
// threads log too), and must end the process themselves.  The windows may
// be gone, and the main loop stands still or runs on beside them: they
// must touch no window, and what they wait for must not need the main
// thread.  Further ends on other threads wait for the process to end; on
// the same thread (a record logged by the last words themselves) the
// caller's own end goes on.
//
// Main thread, once the toolkit has opened its display; also replaces the
// toolkit's Xlib I/O-error handler, and says whether it did (false when
// the display is not an X server's).
bool on_display_lost(std::function<void(EndCause cause, const std::string& why)> last_words);

// Runs the last words for an end announced by `why`; returns only when none
// are set yet, or when this thread already runs them.  Any thread.
void end_of_display_or_process(EndCause cause, const std::string& why);

}  // namespace kavro
