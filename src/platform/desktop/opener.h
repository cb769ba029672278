#pragma once
// Opens URLs and folders with the desktop's launcher program: the first
// of xdg-open, gio open, gnome-open and kde-open found on PATH.  The
// address goes as one argument; no shell is involved.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kavro {

struct Launcher {
  std::string program;              // looked up on PATH unless absolute
  std::vector<std::string> prefix;  // arguments before the address
};

class Opener {
 public:
  // The desktop's usual launchers, in order of preference.
  static std::vector<Launcher> default_launchers();

  explicit Opener(std::vector<Launcher> launchers = default_launchers());

  // Starts the first launcher that exists with the address; does not wait
  // for it.  Fails when none exists or it cannot be started.
  Status open(std::string_view address) const;

  // The page script that hands a primary-button click on an http, https,
  // mailto or tel link to the opener when the link targets "_blank" or
  // Ctrl or Shift is held.  It calls `open_call` with the address.
  static std::string link_script(std::string_view open_call);

 private:
  std::vector<Launcher> launchers_;
};

}  // namespace kavro
