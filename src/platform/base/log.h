#pragma once
// Process-wide logging.  Every record carries a level and a target
// ("desktop_lib", "desktop_lib::dns", ...: the program's own are named in
// log_targets.h).  Until init_logging() runs, records are dropped.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kavro::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// The record filter: errors and warnings always pass; anything else only
// when the target begins with "desktop_lib".
bool keep_log_record(Level level, std::string_view target);

// Level from the MQP4_DEBUG value: Debug only for exactly "1".
Level level_from_env(const char* value);

struct Config {
  Level max_level = Level::Info;
  bool to_stdout = true;
  std::FILE* stdout_stream = nullptr;  // null: the process's standard output
  std::filesystem::path file;          // empty: no file output
  std::uintmax_t size_limit = 2'000'000;
};

// Sets up the outputs.  Fails when the log file cannot be opened.  A file
// at its path that is not the user's own regular file (a symbolic link, a
// FIFO, another account's file) is left as it is and never written to: the
// records then go to standard output only, and the first says why.
Status init_logging(const Config& config);
// Drops every output (tests).
void shutdown_logging();
// The level fixed by init_logging.
Level max_level();

// Writes one record when the level and filter let it pass.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (max_level() >= Level::Debug) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kavro::log
