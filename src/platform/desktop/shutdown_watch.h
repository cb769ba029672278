#pragma once
// The machine's shutdown or reboot, heard while the desktop still runs:
// logind announces it on the system bus (PrepareForShutdown) to the
// programs that hold a "delay" lock on it, and waits for them to let the
// lock go, up to its own limit (InhibitDelayMaxSec, 5 s by default).
#include <functional>
#include <string>

namespace kavro {

// Takes such a lock from logind (org.freedesktop.login1 on the system bus)
// in the name of `who`, saying `why`, and calls `shutting_down` on the main
// thread once when the machine is about to shut down or reboot.  The lock
// is held until the process ends, so the shutdown waits for the exit.
// Without a system bus or logind nothing is heard (a shutdown then ends the
// program through SIGTERM); the log says why.  Main thread, once.
void watch_shutdown(std::string who, std::string why, std::function<void()> shutting_down);

}  // namespace kavro
