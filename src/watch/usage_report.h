#pragma once
// The usage report: unless the user switched it off, the installation's
// identifier, a few facts about the machine, the client's state and the log
// lines written since the last report go to the service, once a minute
// when there are new lines and at least every five minutes otherwise.  How
// far the log has been sent is kept in telemetry_offset.  Nothing logged
// while the report is off is ever sent.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/runtime.h"
#include "watch/log_tail.h"
#include "watch/watch_services.h"

namespace kavro {

struct DeviceInfo {
  std::string app_version;
  std::string arch = "x86_64";
  std::string build = "release";
  std::string locale;
  std::string model;
  std::string os = "linux";
  std::string os_version;
  bool operator==(const DeviceInfo&) const = default;
};

// Where the device facts come from.
struct DeviceSources {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path product_name = "/sys/devices/virtual/dmi/id/product_name";
  std::optional<std::string> lang;  // the LANG variable's value; none: unset
};

// The facts from the given sources; never fails.
DeviceInfo read_device_info(const DeviceSources& sources);
// The facts of this machine and process.
DeviceInfo machine_device_info();

// The first PRETTY_NAME= line's value, double quotes taken off both ends;
// empty when there is none.
std::string os_pretty_name(std::string_view os_release);

// The reading position in telemetry_offset's text: trimmed, an unsigned
// decimal number with an optional "+" that fits 64 bits; anything else 0.
std::uint64_t parse_log_offset(std::string_view text);
// The position stored in the file, read as a state file is (the user's
// own, of bounded size); 0 when it cannot be used.
std::uint64_t read_log_offset(const std::filesystem::path& file);
// Only the digits, mode 0600, replaced in one step.
Status write_log_offset(const std::filesystem::path& file, std::uint64_t offset);

// The report's body: keys in alphabetical order at every level; state null
// when it could not be taken.
nlohmann::json usage_report_body(const std::string& install_id, const DeviceInfo& device,
                                 const std::vector<std::string>& lines, const std::optional<UsageState>& state);

// Where the report reads the log from, shared by its task and the user's
// switch (set_telemetry); the one writer of telemetry_offset.
class UsageReportPosition {
 public:
  UsageReportPosition(const std::filesystem::path& config_dir, std::filesystem::path log_file);

  const std::filesystem::path& log_file() const { return log_file_; }

  // The user turns the report on: reading moves to the log's end at this
  // moment, so that what was logged while it was off is never sent.  Called
  // before the switch is set, so that no round begins from an older place;
  // save() keeps it on disk.  Looks at the file only (no write).
  void switched_on();

  // The position as the task takes it; `switches` counts switched_on calls.
  struct Mark {
    std::uint64_t offset = 0;
    std::optional<FileIdentity> file;  // none: whichever file the log is
    std::uint64_t switches = 0;
  };
  Mark current() const;
  // At start: the position telemetry_offset holds, unless the user has
  // switched the report on already.
  void load();
  // The report is off: reading moves to the log's end now.
  void skip_to_end();
  // A round's lines were accepted: reading goes on after them, unless the
  // user switched the report on after `from` was taken.
  void advance(const Mark& from, std::uint64_t offset, std::optional<FileIdentity> file);
  // Writes the position to telemetry_offset when the file holds another; a
  // failure is ignored (the next start begins from the older position).
  // Whichever save runs last writes the newest position.
  void save();

 private:
  std::filesystem::path log_file_;
  std::filesystem::path offset_file_;
  mutable std::mutex mutex_;  // the position; held briefly, never while writing
  std::uint64_t offset_ = 0;
  std::optional<FileIdentity> file_;
  std::uint64_t switches_ = 0;
  std::mutex save_mutex_;     // one write of telemetry_offset at a time
  std::uint64_t stored_ = 0;  // what telemetry_offset holds; under save_mutex_
};

struct UsageReportTimings {
  using duration = std::chrono::steady_clock::duration;
  duration first_wait = std::chrono::seconds(15);
  duration round_wait = std::chrono::seconds(60);
};

struct UsageReportConfig {
  UsageReportTimings timings;
  std::function<DeviceInfo()> device_info = machine_device_info;
  LogTailLimits limits;
};

class UsageReport {
 public:
  UsageReport(WatchContext context, std::shared_ptr<UsageReportPosition> position, UsageReportConfig config = {});

  // Reads the position and gathers the device facts; false when that
  // failed as a whole (the task then ends).
  Task<bool> start();
  // One round, without the wait before it.
  Task<void> round();
  // Starts, then waits and runs rounds until the run ends.
  Task<void> run();

  std::uint64_t log_offset() const { return position_->current().offset; }
  std::uint32_t silent_rounds() const { return silent_; }

 private:
  Task<std::optional<int>> send(std::string body, const std::optional<std::string>& token);

  WatchContext ctx_;
  std::shared_ptr<UsageReportPosition> position_;
  UsageReportConfig config_;
  DeviceInfo device_;
  std::string install_id_;
  std::uint32_t silent_ = 4;
};

// The task the setup step starts (only when the log folder is known): a
// UsageReport run to the end of the run.
Task<void> telemetry_task(WatchContext context, std::shared_ptr<UsageReportPosition> position,
                          UsageReportConfig config = {});

// Starts the usage report as a detached task of the runtime.
void start_usage_report(Runtime& runtime, WatchContext context, std::shared_ptr<UsageReportPosition> position);

}  // namespace kavro
