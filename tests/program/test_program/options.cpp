/*
 * Turns the test program's command-line words into a TestProgramOptions and supplies the usage
 * text printed for --help and with errors. Arguments are read strictly as option and value pairs,
 * each value is checked as it is read, and the first bad word ends parsing with a message that
 * quotes it. After the loop, cross-checks tie options to the chosen setup, so the order in which
 * options are given never matters. All timing options share one seconds parser with the same
 * range.
 */
#include "test_program/options.h"

#include <charconv>

namespace kavro::testing {

namespace {

// The whole text must be a base-ten integer: "90" gives 90 s, while "90s" fails because the parse
// stops before "s", and "0" and "3601" fail on the range. A leading "+" or space also fails, since
// from_chars accepts neither.
Result<std::chrono::seconds> parse_seconds(const std::string& option, const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || value > 3600) {
    return fail(option + " takes whole seconds from 1 to 3600, not '" + text + "'");
  }
  return std::chrono::seconds(value);
}

}  // namespace

std::string test_program_usage() {
  return "usage: kavro_test_program [options]\n"
         "  --pages program|channel     the program's pages (default) or the desktop test's\n"
         "  --setup program|recording|pet|page\n"
         "                              program: the program's own setup (default);\n"
         "                              recording: a DNS backend that only records, no tasks;\n"
         "                              pet: that and the mascot window; page: the desktop\n"
         "                              test's commands, a page registers the state\n"
         "  --service URL               the service, trusted through the test authority\n"
         "  --ip-watch-wait SECONDS     the IP watch's wait between cycles\n"
         "  --exit-limit SECONDS        the bound of the exit when the display ends\n"
         "  --instance-wait SECONDS     how long a launch waits for an instance that is ending\n"
         "  --page-quick-repeat SECONDS the time after a page is back within which its web process\n"
         "                              ending again delays its next load\n"
         "  --page-pauses held          such a delayed load waits for the step resume-pages\n"
         "  --folder-launcher PATH      the program that opens the log folder\n";
}

Result<TestProgramOptions> parse_test_program_options(const std::vector<std::string>& args) {
  TestProgramOptions options;
  bool service_given = false;
  // Stepping by two means every option takes exactly one value, so there are no bare flags. If an
  // option is given twice, the later value overwrites the earlier one.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    // An odd word count fails on the last word: ["--setup"] gives "--setup needs a value".
    if (i + 1 >= args.size()) return fail(option + " needs a value");
    const std::string& value = args[i + 1];
    if (option == "--pages") {
      if (value == "program") options.pages = Pages::Program;
      else if (value == "channel") options.pages = Pages::Channel;
      else return fail("--pages takes program or channel, not '" + value + "'");
    } else if (option == "--setup") {
      if (value == "program") options.setup = SetupKind::Program;
      else if (value == "recording") options.setup = SetupKind::Recording;
      else if (value == "pet") options.setup = SetupKind::Pet;
      else if (value == "page") options.setup = SetupKind::Page;
      else return fail("--setup takes program, recording, pet or page, not '" + value + "'");
    } else if (option == "--service") {
      if (!value.starts_with("https://")) return fail("--service takes an https URL, not '" + value + "'");
      options.service_url = value;
      service_given = true;
    } else if (option == "--ip-watch-wait") {
      auto seconds = parse_seconds(option, value);
      if (!seconds) return fail(seconds.error());
      options.ip_watch_wait = *seconds;
    } else if (option == "--exit-limit") {
      auto seconds = parse_seconds(option, value);
      if (!seconds) return fail(seconds.error());
      options.exit_limit = *seconds;
    } else if (option == "--instance-wait") {
      auto seconds = parse_seconds(option, value);
      if (!seconds) return fail(seconds.error());
      options.instance_wait = *seconds;
    } else if (option == "--page-quick-repeat") {
      auto seconds = parse_seconds(option, value);
      if (!seconds) return fail(seconds.error());
      options.page_quick_repeat = *seconds;
    } else if (option == "--page-pauses") {
      if (value != "held") return fail("--page-pauses takes held, not '" + value + "'");
      options.held_page_pauses = true;
    } else if (option == "--folder-launcher") {
      options.folder_launcher = value;
    } else {
      return fail("unknown option '" + option + "'");
    }
  }
  // The default setup is program, so running with no arguments at all fails here asking for
  // --service.
  if (!service_given) {
    if (options.setup == SetupKind::Program || options.setup == SetupKind::Recording) {
      return fail("--setup program and --setup recording need --service");
    }
    // The page setup still needs a URL because register_state passes service_url on to setup_app.
    if (options.setup == SetupKind::Page) options.service_url = "https://127.0.0.1:9";
  }
  // Without --service, the pet setup keeps an empty service_url.
  if (options.setup == SetupKind::Pet && service_given) {
    return fail("--setup pet talks to no service");
  }
  // Rejected rather than ignored, so a suite cannot believe it shortened a wait that no setup
  // uses.
  if (options.ip_watch_wait && options.setup != SetupKind::Program) {
    return fail("--ip-watch-wait needs --setup program: the other setups start no IP watch");
  }
  if (options.folder_launcher && options.setup == SetupKind::Program) {
    return fail("--folder-launcher needs a test setup: --setup program opens the folder as the program does");
  }
  return options;
}

}  // namespace kavro::testing
