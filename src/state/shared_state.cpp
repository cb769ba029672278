#include "state/shared_state.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/ascii_text.h"
#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "platform/base/wake_signal.h"
#include "state/file_io.h"

namespace kavro {

void PathSamples::add(std::uint8_t sample_key, RouteSample sample, std::uint64_t sample_connection) {
  if (sample_key != key) {
    key = sample_key;
    samples.clear();
  }
  if (sample_connection != connection) {
    connection = sample_connection;
    in_connection = 0;
  }
  samples.push_back(sample);
  while (samples.size() > kCapacity) samples.pop_front();
  in_connection = std::min(in_connection + 1, samples.size());
}

std::vector<RouteSample> PathSamples::taken_in(std::uint64_t wanted) const {
  if (wanted != connection) return {};
  const std::size_t n = std::min(in_connection, samples.size());
  return {samples.end() - static_cast<std::ptrdiff_t>(n), samples.end()};
}

void SharedState::set_connected_flag(bool on) {
  // The number moves before the flag: whoever sees the flag on sees the
  // new connection's number.  Two setters at once may both count one; a
  // connection that counts twice only loses the samples of its first
  // moment.
  if (on && !connected_.load()) connections_.fetch_add(1);
  connected_.store(on);
  if (show_connected_) show_connected_(on);
}

SharedState::SharedState(SharedStateInit init)
    : config_dir(std::move(init.config_dir)),
      dns(std::move(init.dns)),
      install_id(init.settings.install_id),
      service_client(std::move(init.service_client)),
      file_hooks(std::move(init.file_hooks)),
      telemetry(init.settings.telemetry),
      notifications(init.settings.notifications),
      ui_lang(init.settings.ui_lang),
      monitor_wake(std::make_shared<WakeSignal>()),
      public_ip_client(std::move(init.public_ip_client)),
      user_email(init.token ? init.settings.user_email : std::nullopt),
      auto_replace_ip(init.settings.auto_replace_ip),
      desktop_pet(init.settings.desktop_pet),
      settings_writer(init.settings_writer ? std::move(init.settings_writer)
                                           : std::make_shared<SettingsWriter>(config_dir, file_hooks)),
      run_only_dir(init.run_only_dir),
      show_connected_(std::move(init.show_connected)),
      token_(std::move(init.token)) {}

std::optional<std::string> SharedState::session_token() const {
  std::lock_guard lock(session_mutex_);
  return token_;
}

std::optional<SharedState::Session> SharedState::session() const {
  std::lock_guard lock(session_mutex_);
  if (!token_) return std::nullopt;
  return Session{*token_, generation_};
}

Status SharedState::store_session(const std::string& token, std::optional<std::string> user) {
  // The token goes out as a header line later; a line break in it would
  // forge another header.
  if (has_control_characters(token)) return fail("Could not save the session: the token holds control characters.");
  {
    // The file is written under the session's lock, so that a sign-out
    // of the session before this one can never delete this one's file.
    std::lock_guard lock(session_mutex_);
    // The page shows this text alone: it names the folder and why.
    if (auto written = write_file_atomically(config_dir / "session", token, file_hooks); !written)
      return fail(fmt::format(
          "Could not save the session: {} (in {}). Sign in again once the program can write to that folder.",
          written.error(), config_dir.string()));
    token_ = token;
    ++generation_;
    user_email.set(std::move(user));
  }
  save_settings("sign-in");
  return {};
}

void SharedState::clear_session_locked() {
  token_.reset();
  ++generation_;
  user_email.set(std::nullopt);
  plan.set(std::nullopt);
  bandwidth.set(std::nullopt);
  ips.set({});
  max_ips.set(0);
  rank.set(std::nullopt);
  notices.set({});
  ip_synced.set(false);
  ip_other_account.set(false);
  exit_hubs.set({});
  exit_hub_can_switch.set(false);
}

void SharedState::sign_out() {
  {
    // Under the session's lock: a reply stored for the session that ends
    // here is either in before these clear it, or refused; and a sign-in
    // at the same time either comes after (its file stays) or before.
    std::lock_guard lock(session_mutex_);
    remove_state_file(config_dir / "session");
    clear_session_locked();
  }
  save_settings("sign-out");
}

bool SharedState::sign_out_session(std::uint64_t generation) {
  {
    std::lock_guard lock(session_mutex_);
    if (!token_ || generation_ != generation) return false;
    // The file goes under the lock too (store_session writes it under
    // the lock): once the check has passed, it is this session's file.
    remove_state_file(config_dir / "session");
    clear_session_locked();
  }
  save_settings("sign-out");
  return true;
}

void SharedState::store_ip_status(const IpStatusReply& reply) {
  if (!reply.client_ip.empty()) public_ip.set(reply.client_ip);
  const auto& status = reply.client_ip_status;
  ip_synced.set(status.is_owned_by_you || status.is_permanent || status.added_by_another_user);
  ip_other_account.set(status.added_by_another_user);
  plan.set(reply.plan);
  if (!reply.exit_hub.empty()) exit_hub.set(reply.exit_hub);
  exit_hubs.set(reply.exit_hubs);
  exit_hub_can_switch.set(reply.exit_hub_can_switch);
  ips.set(reply.ips);
  max_ips.set(reply.max_allowed);
  notices.set(reply.notices);
}

void SharedState::save_settings(std::string what) {
  // The live values are copied inside the file's lock, so the last writer
  // always carries the newest values.
  // A failure is dropped: the live values stay, and the next write that
  // succeeds carries them to the file.
  (void)settings_writer->write(
      [this](Settings& s) {
        s.auto_replace_ip = auto_replace_ip.get();
        s.user_email = user_email.get();
        s.disconnect_mode = disconnect_mode_of(dns);
        s.telemetry = telemetry.get();
        s.notifications = notifications.get();
        s.ui_lang = ui_lang.get();
        s.desktop_pet = desktop_pet.get();
        s.version = kSettingsVersion;
      },
      std::move(what));
}

std::optional<std::string> read_session_token(const std::filesystem::path& dir) {
  const auto path = dir / "session";
  auto text = read_state_file(path);
  if (!text) {
    // A token another account placed would sign the user in to its
    // account: every request, every address registered, in its name.
    if (text.error().kind == StateFileRefusal::Kind::Foreign)
      log::warn(log::target::state, "session: {} is not used ({}); signed out, the file is left as it is",
                debug_quoted(path.string()), text.error().text);
    return std::nullopt;
  }
  if (!is_utf8(*text)) return std::nullopt;
  std::string token(trim_unicode_space(*text));
  if (token.empty() || has_control_characters(token)) return std::nullopt;
  return token;
}

}  // namespace kavro
