#pragma once
// The usage report: unless the user switched it off, the installation's
// identifier, a few facts about the machine, the client's state and the log
// lines written since the last report go to the service, once a minute
// when there are new lines and at least every five minutes otherwise.  How
// far the log has been sent is kept in telemetry_offset.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"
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
std::uint64_t read_log_offset(const std::filesystem::path& file);
// Only the digits, mode 0600, replaced in one step.
Status write_log_offset(const std::filesystem::path& file, std::uint64_t offset);

// The report's body: keys in alphabetical order at every level; state null
// when it could not be taken.
nlohmann::json usage_report_body(const std::string& install_id, const DeviceInfo& device,
                                 const std::vector<std::string>& lines, const std::optional<UsageState>& state);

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
  UsageReport(WatchContext context, std::filesystem::path log_file, UsageReportConfig config = {});

  // Reads the position and gathers the device facts; false when that
  // failed as a whole (the task then ends).
  Task<bool> start();
  // One round, without the wait before it.
  Task<void> round();
  // Starts, then waits and runs rounds until the run ends.
  Task<void> run();

  std::uint64_t log_offset() const { return offset_; }
  std::uint32_t silent_rounds() const { return silent_; }

 private:
  // With the report off: what is in the log now is never sent.
  void skip_to_log_end();
  void keep_offset();
  Task<std::optional<int>> send(std::string body, const std::optional<std::string>& token);

  WatchContext ctx_;
  std::filesystem::path log_file_;
  std::filesystem::path offset_file_;
  UsageReportConfig config_;
  DeviceInfo device_;
  std::string install_id_;
  std::uint64_t offset_ = 0;
  std::uint64_t stored_offset_ = 0;  // what telemetry_offset holds
  std::optional<FileIdentity> file_;  // the log file the offset is in
  std::uint32_t silent_ = 4;
};

// The task the setup step starts (only when the log folder is known): a
// UsageReport run to the end of the run.
Task<void> telemetry_task(WatchContext context, std::filesystem::path log_file, UsageReportConfig config = {});

// Starts the usage report as a detached task of the runtime.
void start_usage_report(Runtime& runtime, WatchContext context, std::filesystem::path log_file);

}  // namespace kavro
