#pragma once
// Where the tray pop-up was last placed next to the tray icon: written by
// the icon's click handler, read by set_tray_height.
#include <mutex>

namespace kavro {

struct TrayPlacement {
  bool above = false;  // opened above the icon
  double x = 0;        // left edge, physical pixels
  double bottom = 0;   // when above: the bottom edge to keep, physical
  double scale = 0;    // when above: the scale factor used
};

struct TrayPlacementRecord {
  std::mutex mutex;
  TrayPlacement value;
};

inline TrayPlacementRecord TRAY_PLACEMENT;

}  // namespace kavro
