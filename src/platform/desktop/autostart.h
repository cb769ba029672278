#pragma once
// Login autostart: a desktop entry in the user's autostart folder
// ($HOME/.config/autostart/<name>.desktop).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kavro {

class Autostart {
 public:
  // dir: the autostart folder; name: the entry's name; program: what it
  // starts; args: extra launch arguments (none here).
  Autostart(std::filesystem::path dir, std::string name, std::filesystem::path program,
            std::vector<std::string> args = {});

  // $HOME/.config/autostart, or none without HOME.
  static std::optional<std::filesystem::path> default_dir();

  // Refused, with the reason, for a program that another account could
  // replace (others_could_replace): the entry would start that account's
  // program as the user at each login.  Main thread only (the check walks
  // the account database).
  Status enable() const;
  Status disable() const;  // a missing entry is no error
  Result<bool> is_enabled() const;

  const std::filesystem::path& entry_path() const { return entry_; }
  // The entry's text (tests).
  std::string entry_text() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// Why an account other than `user` and root could replace the file at
// `path`: the file, or a folder on the way to it up to /, belongs to
// another account or is open to writes by a group or by every account.
// A group that holds `user` and no other account (a private group, as
// several distributions give each user) is the user's own; one that
// cannot be read is not, nor is the group's write where an access list
// may name other accounts.
// A sticky folder counts too: once the file is gone from it, anyone may
// put one of that name there.  Checked are where the path leads (links
// followed), then the way as given, whose links could be replaced too.
// None when no one else could; else the nearest such place and why ("the
// folder /tmp can be written to by every account"), or what could not be
// checked.  Main thread only: the account database is walked with
// getpwent/getgrent, whose place in it is the process's own.
std::optional<std::string> others_could_replace(const std::filesystem::path& path, uid_t user);

}  // namespace kavro
