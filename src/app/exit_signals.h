#pragma once
// SIGTERM, SIGINT and SIGHUP (a session logging out, Ctrl-C, a service
// manager stopping the client) end the program the way quitting does:
// through the exit event, which hands the DNS back, with exit code 0.  A
// second one, while the first is still being handled, ends the process at
// once.
#include "platform/app_framework.h"

namespace kavro {

// Once, on the main thread, before the event loop runs.
void install_exit_signals(App& app);

}  // namespace kavro
