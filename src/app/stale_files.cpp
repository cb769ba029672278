#include "app/stale_files.h"

#include <array>
#include <string_view>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "shell/tray.h"
#include "state/file_io.h"

namespace kavro {

void remove_stale_state_files(const std::filesystem::path& config_dir) {
  // Every file of the folder that is written whole through a temporary.
  static constexpr std::array<std::string_view, 4> kWrittenWhole = {"settings.json", "session", "dns_backup.json",
                                                                    "telemetry_offset"};
  for (const auto& path : remove_stale_temporaries(config_dir, kWrittenWhole))
    log::info(log::target::desktop, "removed {}, left by a write an earlier run did not finish",
              log_safe(path.filename().string()));
}

void remove_stale_tray_folders(const std::filesystem::path& parent) {
  if (int folders = remove_stale_tray_files(parent); folders > 0)
    log::info(log::target::desktop, "removed {} tray picture folder(s) that earlier runs left", folders);
}

}  // namespace kavro
