#include "watch/usage_report.h"

#include <charconv>
#include <cstdlib>

#include "kavro/build_settings.h"
#include "platform/http/http_client.h"
#include "platform/base/utf8_text.h"
#include "state/file_io.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

using nlohmann::json;

std::string file_text(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  return bytes ? lossy_utf8(*bytes) : std::string();
}

json state_json(const UsageState& s) {
  return json{{"auto_replace_ip", s.auto_replace_ip},
              {"connected", s.connected},
              {"current_dns", s.current_dns},
              {"disconnect_mode", s.disconnect_mode},
              {"exit_hub", s.exit_hub},
              {"interface", s.interface},
              {"ip_synced", s.ip_synced},
              {"launch_at_login", s.launch_at_login},
              {"logged_in", s.logged_in},
              {"ping_ms", s.ping_ms},
              {"window_mode", s.window_mode}};
}

}  // namespace

std::string os_pretty_name(std::string_view os_release) {
  constexpr std::string_view kPrefix = "PRETTY_NAME=";
  while (!os_release.empty()) {
    const auto feed = os_release.find('\n');
    std::string_view line = os_release.substr(0, feed);
    os_release = feed == std::string_view::npos ? std::string_view() : os_release.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kPrefix)) continue;
    line.remove_prefix(kPrefix.size());
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    return std::string(line);
  }
  return {};
}

DeviceInfo read_device_info(const DeviceSources& sources) {
  DeviceInfo info;
  info.app_version = build::kVersion;
  if (sources.lang && is_utf8(*sources.lang)) info.locale = *sources.lang;
  info.model = std::string(trim_unicode_space(file_text(sources.product_name)));
  info.os_version = os_pretty_name(file_text(sources.os_release));
  return info;
}

DeviceInfo machine_device_info() {
  DeviceSources sources;
  if (const char* lang = std::getenv("LANG")) sources.lang = lang;
  return read_device_info(sources);
}

std::uint64_t parse_log_offset(std::string_view text) {
  if (!is_utf8(text)) return 0;
  text = trim_unicode_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

std::uint64_t read_log_offset(const std::filesystem::path& file) {
  auto text = read_state_file(file);
  return text ? parse_log_offset(*text) : 0;
}

Status write_log_offset(const std::filesystem::path& file, std::uint64_t offset) {
  return write_file_atomically(file, std::to_string(offset));
}

json usage_report_body(const std::string& install_id, const DeviceInfo& device, const std::vector<std::string>& lines,
                       const std::optional<UsageState>& state) {
  // json objects keep their keys sorted: alphabetical at every level.
  return json{{"device",
               {{"app_version", device.app_version},
                {"arch", device.arch},
                {"build", device.build},
                {"locale", device.locale},
                {"model", device.model},
                {"os", device.os},
                {"os_version", device.os_version}}},
              {"install_id", install_id},
              {"logs", lines},
              {"state", state ? state_json(*state) : json(nullptr)}};
}

UsageReportPosition::UsageReportPosition(const std::filesystem::path& config_dir, std::filesystem::path log_file)
    : log_file_(std::move(log_file)), offset_file_(config_dir / "telemetry_offset") {}

// The log is looked at under the lock: of a skip by the task and the
// user's switch, the later one never takes an older end.
void UsageReportPosition::switched_on() {
  std::lock_guard lock(mutex_);
  if (auto now = look_at_log_file(log_file_)) {
    offset_ = now->size;
    file_ = now->identity;
  } else {
    // No log file now: the next one is read from its start.
    offset_ = 0;
    file_ = FileIdentity{};
  }
  ++switches_;
}

UsageReportPosition::Mark UsageReportPosition::current() const {
  std::lock_guard lock(mutex_);
  return {offset_, file_, switches_};
}

void UsageReportPosition::load() {
  const std::uint64_t stored = read_log_offset(offset_file_);
  {
    std::lock_guard lock(save_mutex_);
    stored_ = stored;
  }
  std::lock_guard lock(mutex_);
  if (switches_ != 0) return;
  offset_ = stored;
  file_.reset();
}

void UsageReportPosition::skip_to_end() {
  std::lock_guard lock(mutex_);
  if (auto now = look_at_log_file(log_file_)) {
    offset_ = now->size;
    file_ = now->identity;
  }
}

void UsageReportPosition::advance(const Mark& from, std::uint64_t offset, std::optional<FileIdentity> file) {
  std::lock_guard lock(mutex_);
  if (switches_ != from.switches) return;
  offset_ = offset;
  file_ = file;
}

void UsageReportPosition::save() {
  std::lock_guard saving(save_mutex_);
  const std::uint64_t offset = current().offset;
  if (offset == stored_) return;
  if (write_log_offset(offset_file_, offset)) stored_ = offset;
}

UsageReport::UsageReport(WatchContext context, std::shared_ptr<UsageReportPosition> position,
                         UsageReportConfig config)
    : ctx_(std::move(context)), position_(std::move(position)), config_(std::move(config)) {}

Task<bool> UsageReport::start() {
  position_->load();
  auto gather = config_.device_info;
  auto gathered = co_await run_blocking(*ctx_.pool, std::move(gather));
  if (!gathered) co_return false;
  device_ = std::move(*gathered);
  install_id_ = ctx_.state->install_id;
  silent_ = 4;
  // Off at start: what was logged so far (in this run or while it was off
  // before) is never sent, even when the user switches it on before the
  // first round.  Kept on disk too: a restart with the report on must not
  // send it either.
  if (!ctx_.state->telemetry.get()) {
    position_->skip_to_end();
    position_->save();
  }
  co_return true;
}

Task<void> UsageReport::round() {
  SharedState& state = *ctx_.state;
  if (!state.telemetry.get()) {
    // With the report off: what is in the log now is never sent.
    position_->skip_to_end();
    position_->save();
    silent_ = 4;
    co_return;
  }

  const auto from = position_->current();
  auto read = [path = position_->log_file(), from, limits = config_.limits] {
    return read_log_tail(path, from.offset, from.file, limits);
  };
  auto outcome = co_await run_blocking(*ctx_.pool, std::move(read));
  LogTail tail{{}, from.offset, from.file};
  if (outcome && *outcome) tail = std::move(**outcome);

  if (tail.lines.empty() && silent_ < 4) {
    ++silent_;
    co_return;
  }

  const std::optional<UsageState> usage = co_await ctx_.services->usage_state();
  const std::optional<std::string> token = state.session_token();
  for (auto& line : tail.lines) line = without_secrets(line, token);
  std::string body =
      usage_report_body(install_id_, device_, tail.lines, usage).dump(-1, ' ', false, json::error_handler_t::replace);
  const std::optional<int> status = co_await send(std::move(body), token);
  // Anything but 2xx: the same lines go again next round.
  if (!status || *status < 200 || *status > 299) co_return;
  position_->advance(from, tail.offset, tail.file);
  position_->save();
  silent_ = 0;
}

Task<std::optional<int>> UsageReport::send(std::string body, const std::optional<std::string>& token) {
  auto client = ctx_.state->service_client;
  if (!client) co_return std::nullopt;
  HttpRequest request;
  request.method = "POST";
  request.url = client->base_url() + "/api/client/telemetry";
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  request.body = std::move(body);
  request.content_type = "application/json";
  auto outcome = co_await client->send(std::move(request));
  if (!outcome) co_return std::nullopt;
  co_return outcome->status;
}

Task<void> UsageReport::run() {
  if (!co_await start()) co_return;
  auto wait = config_.timings.first_wait;
  for (;;) {
    co_await ctx_.clock->sleep(wait);
    if (!ctx_.still_running()) co_return;
    co_await round();
    wait = config_.timings.round_wait;
  }
}

Task<void> telemetry_task(WatchContext context, std::shared_ptr<UsageReportPosition> position,
                          UsageReportConfig config) {
  UsageReport report(std::move(context), std::move(position), std::move(config));
  co_await report.run();
}

void start_usage_report(Runtime& runtime, WatchContext context, std::shared_ptr<UsageReportPosition> position) {
  runtime.spawn(telemetry_task(std::move(context), std::move(position)));
}

}  // namespace kavro
