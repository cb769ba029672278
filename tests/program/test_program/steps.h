#pragma once
// The test program's standard-input protocol, one line per step, run on
// the main thread in the order they come:
//   eval LABEL SCRIPT   run SCRIPT in the page of window LABEL
//   show LABEL          show the window and give it the focus
//   hide LABEL          hide the window (its page runs on, hidden)
//   pet                 open a window labelled "pet" with the page index.html
//   tray                build the tray icon and its menu
//   connected on|off    the connected flag written from another thread
//                       (the picture alone while no state is registered)
//   stale on|off        show_connected with that value, from another thread
//   drain               print "DRAINED" from the main loop once the tasks
//                       posted to it before this line have run
//   hold NAME           keep the calls of command NAME, unanswered and undone
//   release NAME        hand the kept calls of NAME to the program's commands
//   resume-pages [LABEL] run the page loads held by hold_page_load (those of
//                       window LABEL only), as if their waits had passed
//   fatal-on-worker     a fatal error logged on a thread of its own, the
//                       main loop left running
//   quit                end the application with exit code 0
// Each step is answered with "STEP-DONE <verb>" on standard output, after
// "STEP-ERROR <why>" when it failed.  The end of the input ends the reading
// (the program runs on).
#include <functional>
#include <string>

#include "platform/desktop/app_framework.h"
#include "test_program/page_commands.h"

namespace kavro::testing {

void read_steps(App& app, PageCommands& commands);

// One line on standard output, flushed at once: the test reads it as it comes.
void print_line(const std::string& line);

// Keeps the load of a window's page, planned after its web process ended,
// until the step resume-pages (main thread).
void hold_page_load(const std::string& label, std::function<void()> load);

}  // namespace kavro::testing
