#include "platform/desktop/ending_records.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/display_loss.h"

namespace kavro {
namespace {

constexpr std::string_view kDisplayEnded = "display: the connection to the display ended";

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

bool fatal(GLogLevelFlags level) { return (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0; }

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  const auto why = end_announced_by(level, domain, message);
  if (!fatal(level)) {
    // Written first, as it always was: the record says why the program ends.
    const GLogWriterOutput written = g_log_writer_default(level, fields, n_fields, nullptr);
    if (why) end_of_display_or_process(EndCause::DisplayLost, *why);
    return written;
  }
  // GLib's own writer ends the process on a fatal record before it
  // returns: the record is written here as it writes one, then the last
  // words run.
  const int err = fileno(stderr);
  if (err >= 0 && g_log_writer_is_journald(err)) g_log_writer_journald(level, fields, n_fields, nullptr);
  else g_log_writer_standard_streams(level, fields, n_fields, nullptr);
  if (why) end_of_display_or_process(EndCause::FatalError, *why);
  // None ran (none are set yet, or they logged this record themselves):
  // the end GLib's writer would have made.
  if ((level & G_LOG_FLAG_RECURSION) != 0) std::abort();
  G_BREAKPOINT();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<std::string> end_announced_by(GLogLevelFlags level, std::string_view domain, std::string_view message) {
  // GLib ends the process after these (a record that passed through a
  // classic handler reaches the writer without its fatal flag, but keeps
  // its level; one made fatal only by G_DEBUG's fatal-warnings or
  // fatal-criticals carries neither, and GLib's writer ends the process
  // as it always did).
  if (fatal(level)) {
    // One line: the message may run on over several.
    const std::string_view first = message.substr(0, message.find('\n'));
    return "a fatal error was logged" + (domain.empty() ? std::string() : " by " + std::string(domain)) + ": " +
           std::string(first);
  }
  if (domain != "Gdk") return std::nullopt;
  // GTK's Wayland display and event source, which then call _exit(1).
  if (message.starts_with("Error reading events from display") || message.starts_with("Error flushing display") ||
      message.starts_with("Lost connection to Wayland compositor") ||
      (message.starts_with("Error ") && message.ends_with(" dispatching to Wayland display.")))
    return std::string(kDisplayEnded);
  // GTK's X error handler, which then calls _exit(1).
  if (message.starts_with("The program '") &&
      message.find("' received an X Window System error") != std::string_view::npos)
    return std::string(kDisplayEnded);
  return std::nullopt;
}

void install_ending_log_writer() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace kavro
