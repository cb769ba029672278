#pragma once

namespace kavro {

// The program's spine: sets up logging and the application, runs the event
// loop on the main thread and ends the process with its exit code.
[[noreturn]] void run_app();

}  // namespace kavro
