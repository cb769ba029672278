#pragma once
// What the whole-program suites choose when they start the test program:
// its pages, its setup, the service it talks to and a few timings.  Each
// suite's driver gives the options its runs need; see main.cpp.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kavro::testing {

// Which pages the windows load.
enum class Pages {
  Program,  // the program's own
  Channel,  // the desktop test's pages, which call commands and report
};

// What the setup step does.
enum class SetupKind {
  Program,    // the program's own: the Linux DNS backend, every background task
  Recording,  // the shared state with a DNS backend that only records, no background tasks
  Pet,        // the shared state, tray and mascot window, a recording DNS backend
  Page,       // window handlers only, and the desktop test's commands: a page registers
              // the state (register_state)
};

struct TestProgramOptions {
  Pages pages = Pages::Program;
  SetupKind setup = SetupKind::Program;
  // The service's base URL, trusted through the test authority only.  The
  // setups program and recording need one: the test program never talks
  // to the real service.  Nothing listens on the page setup's default.
  std::string service_url;
  std::optional<std::chrono::seconds> ip_watch_wait;
  // Replaces the program's bound of the exit when the display ends.
  std::optional<std::chrono::seconds> exit_limit;
  // Replaces how long a launch waits for an instance that is ending.
  std::optional<std::chrono::seconds> instance_wait;
  std::optional<std::chrono::seconds> page_quick_repeat;
  // A page's load after a wait is held until the step resume-pages, and
  // the wait is printed ("PAGE-PAUSE <ms>") instead of waited.
  bool held_page_pauses = false;
  // The program that opens the log folder.
  std::optional<std::string> folder_launcher;
};

// The usage text, for --help and for an error.
std::string test_program_usage();

Result<TestProgramOptions> parse_test_program_options(const std::vector<std::string>& args);

}  // namespace kavro::testing
