#pragma once
// settings.json: the persisted settings record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "state/file_io.h"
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

// The same, saying when the file is there but cannot be used: it cannot
// be read (no permission, no file descriptor left, ...) or it belongs to
// another account (after following links).  `unreadable` then says why,
// about the file as "it" (the system's error text, or "it belongs to
// another account (root, uid 0)"), and the record is the default one,
// which says nothing of what the user chose.  A missing file, one that is
// not a regular file, one that does not parse and one too big to be a
// settings file (over kStateFileLimit) are not unreadable.
struct SettingsRead {
  Settings settings;
  std::optional<std::string> unreadable;
  bool foreign = false;  // unreadable says: another account's file
};
SettingsRead read_settings_checked(const std::filesystem::path& dir);

// Reads <dir>/settings.json, lets change() edit the record and writes it
// back (version 3, mode 0600, replaced in one step), all under the one lock
// that every writer of the file takes, so no change of another writer is
// lost in between.  Every writer goes through here: save_settings, the
// alerts task, setup's installation identifier.  change() must not read or
// write the file itself.
//
// A missing file, or one that is not a regular file, starts from the
// default record.  A file that was read whole but does not parse, or one
// bigger than kStateFileLimit, starts from the default record too, and is
// first kept as settings.json.bad (or
// .bad.1, .bad.2, ... when that name is taken: an earlier broken file is
// never overwritten).  A file that cannot be read (no permission, no file
// descriptor left, ...) or that belongs to another account is left as it
// is and nothing is written: the result says why.  A settings.json that is a symbolic
// link stays one: the file it leads to is replaced.  hooks: see
// write_file_atomically.
Status update_settings(const std::filesystem::path& dir, const std::function<void(Settings&)>& change,
                       const FileWriteHooks& hooks = {});

}  // namespace kavro
