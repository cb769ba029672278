#pragma once
// Test builds of the program driven by lines on standard input: each line
// is handed to `step` on the main thread, without its line end.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/app_framework.h"

namespace kavro::testing {

using StepHandler = void (*)(App& app, const std::string& line);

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
          reader->step(*reader->app, text);
          return TRUE;
        }
        g_free(line);
        return (condition & G_IO_HUP) ? FALSE : TRUE;
      },
      new Reader{&app, step}, [](gpointer data) { delete static_cast<Reader*>(data); });
}

}  // namespace kavro::testing
