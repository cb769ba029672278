#pragma once
// SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl-C, a closed terminal, a
// service manager stopping the client) end the program the way quitting
// does: through the exit event, which writes the settings still being
// saved and hands the DNS back, with exit code 0.
//
// A further signal while that work goes on does not cut it short: a
// session's end sends SIGTERM and SIGHUP together, and a second Ctrl-C
// pressed out of habit must not leave the machine on the relays.  Only a
// person's repeated Ctrl-C (a second SIGINT or later) ends the process at
// once, and only once the hand-back has begun: its backups then say so on
// disk, and the next start finishes it.
#include "platform/desktop/app_framework.h"

namespace kavro {

// Once, on the main thread, before the event loop runs.
void install_exit_signals(App& app);

// Called by the exit once the hand-back has begun (see above); from then on
// a repeated SIGINT ends the process at once.  Any thread.
void allow_interrupt_to_end_at_once();

}  // namespace kavro
