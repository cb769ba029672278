#pragma once
// Login autostart: a desktop entry in the user's autostart folder
// ($HOME/.config/autostart/<name>.desktop).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kavro {

class Autostart {
 public:
  // dir: the autostart folder; name: the entry's name; program: what it
  // starts; args: extra launch arguments (none here).
  Autostart(std::filesystem::path dir, std::string name, std::filesystem::path program,
            std::vector<std::string> args = {});

  // $HOME/.config/autostart, or none without HOME.
  static std::optional<std::filesystem::path> default_dir();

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

}  // namespace kavro
