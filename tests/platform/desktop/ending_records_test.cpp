#include "platform/desktop/ending_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/desktop/display_loss.h"

namespace kavro {
namespace {

// The text as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Logs one record through the program's writer in a child process whose
// last words print the end's cause and why and end it with status 7; a record that announces
// no end lets the child end with status 3.  Each record must reach
// standard error as GLib's own writer puts it, before the last words.
TEST(EndingRecords, TheWriterRunsTheLastWordsOnlyForAnEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* domain;
    GLogLevelFlags level;
    const char* message;
    const char* why;  // null: the process goes on
  };
  const Case cases[] = {
      {"the Wayland compositor ended", "Gdk", G_LOG_LEVEL_MESSAGE, "Error reading events from display: Broken pipe",
       "display: the connection to the display ended"},
      {"the Wayland compositor ended before a flush", "Gdk", G_LOG_LEVEL_MESSAGE,
       "Error flushing display: Broken pipe", "display: the connection to the display ended"},
      {"the Wayland compositor ended before a dispatch", "Gdk", G_LOG_LEVEL_MESSAGE,
       "Error 32 (Broken pipe) dispatching to Wayland display.", "display: the connection to the display ended"},
      {"the Wayland compositor ended during a round trip", "Gdk", G_LOG_LEVEL_MESSAGE,
       "Lost connection to Wayland compositor.", "display: the connection to the display ended"},
      {"an X error (Xwayland's windows destroyed)", "Gdk", G_LOG_LEVEL_WARNING,
       "The program 'kavro' received an X Window System error.\nThis probably reflects a bug in the program.\n"
       "The error was 'BadDrawable (invalid Pixmap or Window parameter)'.",
       "display: the connection to the display ended"},
      {"the web engine's fatal error", "WebKit", G_LOG_LEVEL_ERROR,
       "readPIDFromPeer: Unexpected short read from PID socket",
       "a fatal error was logged by WebKit: readPIDFromPeer: Unexpected short read from PID socket"},
      {"a critical made fatal", "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
       "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed\nsecond line",
       "a fatal error was logged by Gtk: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"},
      {"a fatal error of no domain", "", G_LOG_LEVEL_ERROR, "out of memory",
       "a fatal error was logged: out of memory"},
      // Records the program outlives.
      {"a critical", "Gdk", G_LOG_LEVEL_CRITICAL, "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed",
       nullptr},
      {"the display's words from another library", "Gtk", G_LOG_LEVEL_WARNING,
       "Error reading events from display: Broken pipe", nullptr},
      {"the toolkit's other X words", "Gdk", G_LOG_LEVEL_WARNING, "The program 'kavro' is busy", nullptr},
      {"the toolkit's other errors", "Gdk", G_LOG_LEVEL_MESSAGE, "Error 71 (Protocol error) reading the keymap",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&c] {
      install_ending_log_writer();
      (void)on_display_lost([](EndCause cause, const std::string& why) {
        std::fprintf(stderr, "LAST WORDS %s <%s>\n", cause == EndCause::FatalError ? "fatal" : "display",
                     why.c_str());
        _exit(7);
      });
      const GLogField fields[] = {{"GLIB_DOMAIN", c.domain, -1}, {"MESSAGE", c.message, -1}};
      // With the domain's field left out when it is empty, as GLib does.
      const gsize first = c.domain[0] == '\0' ? 1 : 0;
      g_log_structured_array(c.level, fields + first, G_N_ELEMENTS(fields) - first);
      _exit(3);
    };
    // The record's first words, then (for an end) the last words.
    const std::string first_words = literal(std::string(c.message).substr(0, 20));
    if (c.why != nullptr) {
      const char* cause = std::string_view(c.why).starts_with("display: ") ? "display" : "fatal";
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(7),
                  first_words + "(.|\n)*LAST WORDS " + cause + " <" + literal(c.why) + ">\n$");
    } else {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), first_words);
    }
  }
}

}  // namespace
}  // namespace kavro
