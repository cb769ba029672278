/*
 * Routes the logger's standard-output stream into an anonymous temporary file for the lifetime of
 * a LogCapture. Tests then read that file back as text, as lines, or as the lines containing a
 * substring.
 */
#pragma once
// Captures the log lines written while it lives (through the standard
// output stream of the logger, pointed at a temporary file).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/log.h"

namespace kavro::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::Debug) : stream_(std::tmpfile()) {
    log::Config config;
    config.max_level = level;
    config.stdout_stream = stream_;
    EXPECT_TRUE(log::init_logging(config));
  }
  ~LogCapture() {
    // Logging is shut down before the file is closed, so the logger never writes to a closed FILE.
    log::shutdown_logging();
    std::fclose(stream_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    // The flush pushes buffered log output into the file, then the rewind makes the read start
    // from its first byte.
    std::fflush(stream_);
    std::rewind(stream_);
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) out.append(buffer, got);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    // A final newline does not produce an empty last line, so "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Lines holding `part`.
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::FILE* stream_;
};

}  // namespace kavro::testing
