#include "state/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "platform/base/os_error.h"
#include "platform/base/set_aside.h"
#include "state/file_io.h"
#include "state/strict_json.h"

namespace kavro {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Every read-change-write of settings.json in this process goes through it.
std::mutex g_settings_file_mutex;

std::filesystem::path settings_path(const std::filesystem::path& dir) { return dir / "settings.json"; }

bool read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool read_string(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_version(const json& value, std::uint32_t& out) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(number);
    return true;
  }
  if (value.is_number_integer()) {  // "-0"
    auto number = value.get<std::int64_t>();
    if (number != 0) return false;
    out = 0;
    return true;
  }
  return false;
}

bool read_field(const std::string& key, const json& value, Settings& s) {
  if (key == "auto_replace_ip") return read_bool(value, s.auto_replace_ip);
  if (key == "user_email") {
    if (value.is_null()) {
      s.user_email.reset();
      return true;
    }
    std::string email;
    if (!read_string(value, email)) return false;
    s.user_email = std::move(email);
    return true;
  }
  if (key == "disconnect_mode") {
    if (!value.is_string()) return false;
    auto mode = disconnect_mode_from_word(value.get<std::string>());
    if (!mode) return false;
    s.disconnect_mode = *mode;
    return true;
  }
  if (key == "telemetry") return read_bool(value, s.telemetry);
  if (key == "install_id") return read_string(value, s.install_id);
  if (key == "notifications") return read_bool(value, s.notifications);
  if (key == "notified_version") return read_string(value, s.notified_version);
  if (key == "notifications_primed") return read_bool(value, s.notifications_primed);
  if (key == "ui_lang") return read_string(value, s.ui_lang);
  if (key == "relays") {
    if (!value.is_array()) return false;
    std::vector<std::string> relays;
    for (const auto& item : value) {
      if (!item.is_string()) return false;
      relays.push_back(item.get<std::string>());
    }
    s.relays = std::move(relays);
    return true;
  }
  if (key == "desktop_pet") return read_bool(value, s.desktop_pet);
  if (key == "version") return read_version(value, s.version);
  return true;  // any other key is skipped with its value
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  auto value = parse_json_checked(text, KeyCheck::TopObject);
  if (!value || !value->is_object()) return std::nullopt;
  Settings s;
  s.version = 0;
  for (const auto& [key, item] : value->items()) {
    if (!read_field(key, item, s)) return std::nullopt;
  }
  if (s.version == 0 && s.disconnect_mode == DisconnectMode::Public) s.disconnect_mode = DisconnectMode::Previous;
  s.version = kSettingsVersion;
  return s;
}

std::string settings_to_json(const Settings& s) {
  ordered_json out = ordered_json::object();
  out["auto_replace_ip"] = s.auto_replace_ip;
  out["user_email"] = s.user_email ? ordered_json(*s.user_email) : ordered_json(nullptr);
  out["disconnect_mode"] = std::string(disconnect_mode_word(s.disconnect_mode));
  out["telemetry"] = s.telemetry;
  out["install_id"] = s.install_id;
  out["notifications"] = s.notifications;
  out["notified_version"] = s.notified_version;
  out["notifications_primed"] = s.notifications_primed;
  out["ui_lang"] = s.ui_lang;
  out["relays"] = s.relays;
  out["desktop_pet"] = s.desktop_pet;
  out["version"] = s.version;
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Settings read_settings(const std::filesystem::path& dir) { return read_settings_checked(dir).settings; }

SettingsRead read_settings_checked(const std::filesystem::path& dir) {
  auto text = read_state_file(settings_path(dir));
  if (text) return {parse_settings(*text).value_or(Settings{}), std::nullopt};
  switch (text.error().kind) {
    case StateFileRefusal::Kind::Missing:
    case StateFileRefusal::Kind::NotAFile:
    // Too big to be a settings file: a broken one, set aside at the next
    // write.
    case StateFileRefusal::Kind::TooBig: return {};
    case StateFileRefusal::Kind::Link:
    case StateFileRefusal::Kind::Unreadable:
    case StateFileRefusal::Kind::Foreign: break;
  }
  const bool foreign = text.error().kind == StateFileRefusal::Kind::Foreign;
  return {Settings{}, std::move(text.error().text), foreign};
}

Status update_settings(const std::filesystem::path& dir, const std::function<void(Settings&)>& change,
                       const FileWriteHooks& hooks) {
  std::lock_guard lock(g_settings_file_mutex);
  const auto path = settings_path(dir);
  Settings settings;
  bool broken = false;
  if (auto text = read_state_file(path)) {
    if (auto parsed = parse_settings(*text)) settings = std::move(*parsed);
    else broken = true;
  } else if (text.error().kind == StateFileRefusal::Kind::TooBig) {
    broken = true;
  } else if (text.error().kind != StateFileRefusal::Kind::Missing &&
             text.error().kind != StateFileRefusal::Kind::NotAFile) {
    // A file that cannot be read may hide a good one, which must not be
    // written over; another account's is not the user's to change.
    return fail(std::move(text.error().text));
  }
  change(settings);
  settings.version = kSettingsVersion;
  // Only a file that was read whole and does not parse, or that is too big
  // to be a settings file, is set aside.
  if (broken)
    if (auto kept = set_aside(path); !kept) return fail(kept.error());
  return write_file_atomically(path, settings_to_json(settings), hooks);
}

}  // namespace kavro
