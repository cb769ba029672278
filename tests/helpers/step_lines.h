#pragma once
// Test builds of the program driven by lines on standard input and
// answering with lines on standard output.  Each input line is handed to
// `step` on the main thread as its first word (the verb) and the rest,
// without its line end.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "platform/app_framework.h"
#include "platform/web_window.h"

namespace kavro::testing {

using StepHandler = void (*)(App& app, const std::string& verb, const std::string& rest);

inline void read_steps(App& app, StepHandler step) {
  struct Reader {
    App* app;
    StepHandler step;
  };
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch_full(
      input, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel* channel, GIOCondition condition, gpointer data) -> gboolean {
        auto* reader = static_cast<Reader*>(data);
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
          std::string text(line);
          g_free(line);
          while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
          auto space = text.find(' ');
          reader->step(*reader->app, text.substr(0, space), space == std::string::npos ? "" : text.substr(space + 1));
          return TRUE;
        }
        g_free(line);
        return (condition & G_IO_HUP) ? FALSE : TRUE;
      },
      new Reader{&app, step}, [](gpointer data) { delete static_cast<Reader*>(data); });
}

// The steps the window tests share: "quit" ends the application with exit
// code 0, "show LABEL" shows that window and gives it the focus.  False for
// any other verb.
inline bool window_step(App& app, const std::string& verb, const std::string& rest) {
  if (verb == "quit") {
    app.exit(0);
  } else if (verb == "show") {
    if (auto* w = app.window(rest)) {
      w->show();
      w->focus();
    }
  } else {
    return false;
  }
  return true;
}

// One line on standard output, flushed at once: the test reads it as it comes.
inline void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The test pages' command "report": its arguments become one line
// "REPORT <json>".  False for any other command.
inline bool report_command(CommandCall& call) {
  if (call.name != "report") return false;
  print_line("REPORT " + call.args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  call.reply.resolve(nullptr);
  return true;
}

}  // namespace kavro::testing
