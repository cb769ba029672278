#pragma once
// The end of a desktop session whose session manager speaks the X session
// management protocol (named by SESSION_MANAGER): it asks its clients to
// save themselves (SaveYourself), and at a logout then tells them to die
// (Die).
#include <functional>
#include <string>

namespace kavro {

// Connects to the session manager named by `network_ids` (SESSION_MANAGER's
// value; empty: none runs, nothing is done) as the client `previous_id`
// had (empty: a new client), and calls `ending` on the main thread once
// when the session manager tells the program to die.  The connection is
// opened, read and answered on a thread of its own: a session manager that
// stops in the middle of a message holds that thread alone, never the main
// loop.  Only a session manager that runs as the user or as root is taken
// (its socket's peer credentials); any other is logged and never hears
// more than the connection's first exchange.  A request to save is
// answered at once: the program keeps nothing that a session would
// restore.  A session manager that is not there or refuses the program is
// logged once, and the program goes on without.  The session manager is
// told not to start the program again itself.  Main thread, once.
void join_x_session(std::string network_ids, std::string previous_id, std::function<void()> ending);

// Called once the program's exit work is done: closes the connection, which
// tells the session manager that the program has gone.  Does nothing when
// it was never connected, and waits on nothing the session manager holds:
// one that stopped in the middle of a message or takes no more is left to
// the process's end.  Main thread, with the main loop no longer running.
void leave_x_session();

}  // namespace kavro
