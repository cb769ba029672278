#pragma once
// The end of a GNOME desktop session, heard while the desktop still runs:
// its session manager (org.gnome.SessionManager on the session bus) asks
// the programs registered with it whether the session may end
// (QueryEndSession), then tells them it ends (EndSession) and waits for
// each one's answer before it goes on, up to its own limit.
#include <functional>
#include <string>

namespace kavro {

// Registers with that session manager as `app_id`, with `startup_id` (what
// the session manager gave the program's start, or empty), and calls
// `ending` on the main thread once when the session ends (EndSession or
// Stop).  A question whether the session may end is answered yes at once,
// and a session end called off changes nothing.  Where no such session
// manager runs (or it refuses the program) `absent` is called instead, on
// the main thread; the log says why.  Main thread, once.
void join_gnome_session(std::string app_id, std::string startup_id, std::function<void()> ending,
                        std::function<void()> absent);

// Called once the program's exit work is done, just before the process
// ends: answers the session's end, so that the session goes on only now,
// and leaves the session manager.  Does nothing when the program never
// registered.  Main thread, with the main loop no longer running.
void leave_gnome_session();

}  // namespace kavro
