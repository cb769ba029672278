// Process-wide logging: records are filtered here and formatted by spdlog
// into "[date][time][LEVEL][target] message" lines, which go whole to each
// output (standard output and the size-limited log file).
#include "platform/base/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/ascii_text.h"
#include "platform/base/debug_text.h"
#include "platform/base/log_sinks.h"
#include "platform/base/log_targets.h"
#include "platform/base/private_folder.h"

namespace kavro::log {
namespace {

using Sinks = std::vector<spdlog::sink_ptr>;

// The most verbose level written; atomic, so write() reads it without the sinks mutex.
std::atomic<Level> g_level{Level::Info};
std::mutex g_sinks_mutex;
// Replaced whole, never changed in place: write() takes a copy of the pointer under the mutex, so
// a concurrent init or shutdown cannot free sinks it is using.
std::shared_ptr<const Sinks> g_sinks;  // null: logging not set up

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  // Reached only for a value outside the named levels.
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::debug: return Level::Debug;
    default: return Level::Trace;
  }
}

// The level's own name, unpadded ("WARN", not spdlog's "warning").
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  // spdlog's critical maps back to ERROR through from_spdlog.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    auto name = level_name(from_spdlog(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  // Local time; every formatted line ends in a newline.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  // Registers the level name as the %* flag in the pattern below.
  formatter->add_flag<LevelNameFlag>('*');
  // The record's target travels as the logger name.
  formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return formatter;
}

std::shared_ptr<const Sinks> current_sinks() {
  std::lock_guard lock(g_sinks_mutex);
  return g_sinks;
}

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
  // Warnings and errors pass from any target; lower levels only from targets starting with
  // desktop_lib.
  return target.size() >= 11 && target.starts_with("desktop_lib");
}

Level level_from_env(const char* value) {
  // Only the exact value "1" turns on Debug; unset, "0" or "true" give Info.
  return value != nullptr && std::string_view(value) == "1" ? Level::Debug : Level::Info;
}

// The sink list is built in full and published in one swap, so a failure returned here leaves any
// earlier setup in place.
Status init_logging(const Config& config) {
  auto sinks = std::make_shared<Sinks>();
  if (config.to_stdout)
    sinks->push_back(std::make_shared<StreamSink>(config.stdout_stream ? config.stdout_stream : stdout));
  // Why a file found at the log's path is not used; the records then go to
  // standard output only.
  std::string refused;
  if (!config.file.empty()) {
    if (config.file.has_parent_path())
      if (auto made = create_private_dir(config.file.parent_path()); !made)
        return fail("the log folder " + config.file.parent_path().string() + " cannot be used: " + made.error());
    auto file = SizeLimitedFileSink::open(config.file, config.size_limit);
    using Kind = OwnFileRefusal::Kind;
    // A link, a non-file or a foreign file is not an error: logging goes on without it and a
    // warning follows; any other open failure ends setup.
    if (file) {
      sinks->push_back(*file);
    } else if (const Kind kind = file.error().kind;
               kind == Kind::Link || kind == Kind::NotAFile || kind == Kind::Foreign) {
      // Not the user's log file: left as it is, and never written to.
      refused = file.error().text;
    } else {
      return fail("could not open the log file " + config.file.string() + ": " + file.error().text);
    }
  }
  // Each sink gets its own formatter instance.
  for (auto& sink : *sinks) sink->set_formatter(line_formatter());
  g_level = config.max_level;
  {
    std::lock_guard lock(g_sinks_mutex);
    g_sinks = std::move(sinks);
  }
  // Warned only after g_sinks is set, so the warning itself reaches standard output.
  if (!refused.empty())
    warn(target::desktop, "log: the file {} is not used ({}): logging to standard output only",
         debug_quoted(config.file.string()), refused);
  return {};
}

void shutdown_logging() {
  std::lock_guard lock(g_sinks_mutex);
  // Later writes find no sinks and return; a write already holding the old list finishes with it.
  g_sinks.reset();
}

Level max_level() { return g_level.load(); }

void write(Level level, std::string_view target, std::string_view message) {
  // Trace records are never written, whatever the configured level; a level ordered after g_level
  // is more verbose and dropped.
  if (level == Level::Trace || level > g_level.load()) return;
  if (!keep_log_record(level, target)) return;
  // Null until init_logging() succeeds and again after shutdown_logging().
  auto sinks = current_sinks();
  if (!sinks) return;
  // The target goes in as the logger name, which %n prints.
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : *sinks) sink->log(msg);
}

}  // namespace kavro::log
