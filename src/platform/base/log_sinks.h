#pragma once
// The two outputs of the log: a stream (standard output) and the log file,
// which is kept to one file below a size limit.
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/base/own_file.h"
#include "platform/base/result.h"

namespace kavro::log {

// Writes each formatted line to a stdio stream and flushes it.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* stream_;
};

// Appends each line to one file, the user's own regular file (no link,
// no FIFO, not another account's: open() says why it refuses one).  A file
// that already holds the limit or more when opened is started afresh;
// before a write, when the file is not empty and the line would take it
// past the limit, it is deleted and a new file begun.  No older copy is
// kept.
class SizeLimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static Checked<std::shared_ptr<SizeLimitedFileSink>, OwnFileRefusal> open(const std::filesystem::path& path,
                                                                            std::uintmax_t limit);
  ~SizeLimitedFileSink() override;

  // Bytes in the file as the sink counts them.
  std::uintmax_t size();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  SizeLimitedFileSink(std::filesystem::path path, std::uintmax_t limit, int fd, std::uintmax_t size);
  void start_afresh();

  std::filesystem::path path_;
  std::uintmax_t limit_;
  int fd_;
  std::uintmax_t size_;
};

}  // namespace kavro::log
