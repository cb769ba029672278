#pragma once
// settings.json: the persisted settings record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/disconnect_mode.h"

namespace kavro {

inline constexpr std::uint32_t kSettingsVersion = 3;

struct Settings {
  bool auto_replace_ip = false;
  std::optional<std::string> user_email;
  DisconnectMode disconnect_mode = DisconnectMode::Previous;
  bool telemetry = true;
  std::string install_id;
  bool notifications = true;
  std::string notified_version;
  bool notifications_primed = false;
  std::string ui_lang;
  std::vector<std::string> relays;
  bool desktop_pet = false;
  std::uint32_t version = kSettingsVersion;
  bool operator==(const Settings&) const = default;
};

// The record from the file's text, its version fixed up to 3; none when the
// text is not a valid settings object.
std::optional<Settings> parse_settings(std::string_view text);
// The file's text for a record (pretty-printed, no final line break).
std::string settings_to_json(const Settings& settings);

// <dir>/settings.json as a record; the default record when the file cannot
// be used.  Version is always 3 in the result.
Settings read_settings(const std::filesystem::path& dir);

// Replaces <dir>/settings.json with the record (version 3, mode 0600).  A
// file that could not be read is first kept as settings.json.bad.
// Failures are dropped.
void write_settings(const std::filesystem::path& dir, const Settings& settings);

// Reads the file, lets change() edit the record and writes it back, all
// under the one lock that every writer of the file takes, so no change of
// another writer is lost in between.  Every writer that changes a single
// key (the alerts task, setup's installation identifier) goes through here.
// change() must not read or write the file itself.
void update_settings(const std::filesystem::path& dir, const std::function<void(Settings&)>& change);

}  // namespace kavro
