// Placeholder implementation: formats records to standard output.  The
// file output with its size rule replaces this.
#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kavro::log {
namespace {
std::atomic<Level> g_level{Level::Info};
std::atomic<bool> g_ready{false};
std::mutex g_mutex;
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

bool keep_log_record(Level level, std::string_view target) {
  if (level == Level::Error || level == Level::Warn) return true;
  return target.size() >= 11 && target.starts_with("desktop_lib");
}

Level level_from_env(const char* value) {
  return value != nullptr && std::string_view(value) == "1" ? Level::Debug : Level::Info;
}

Status init_logging(const Config& config) {
  g_level = config.max_level;
  g_ready = true;
  return {};
}

void shutdown_logging() { g_ready = false; }

Level max_level() { return g_level.load(); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!g_ready || level > g_level.load() || level == Level::Trace) return;
  if (!keep_log_record(level, target)) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  auto line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          level_name(level), target, message);
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string escape_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kavro::log
