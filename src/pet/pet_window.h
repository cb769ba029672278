#pragma once
// The mascot's window: opening it hidden over the primary (or first) monitor
// (under Wayland over the work area the compositor gives it), following
// that monitor when the screen changes, closing it, the mouse rule on it
// and its watchdog.  Main thread only,
// except where said; the watchdog threads reach it through App::post.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "pet/pet_geometry.h"
#include "pet/pet_mouse.h"
#include "pet/pet_watchdog.h"
#include "platform/desktop/app_framework.h"
#include "platform/desktop/web_window.h"

namespace kavro::pet {

inline constexpr std::string_view kPetLabel = "pet";

// What the mascot needs from the rest of the program when it is turned on
// or off, besides its window and the tray's check item.
struct PetSwitch {
  // Stores the desktop_pet setting and saves the settings file.
  std::function<void(bool)> store;
};

// Sets the check mark of the tray's mascot item; nothing when the tray has
// registered none.
void set_pet_menu_checked(App& app, bool checked);

class PetWindow : public std::enable_shared_from_this<PetWindow> {
 public:
  struct Options {
    PetClock now = monotonic_ms;
    std::function<void(std::chrono::milliseconds)> sleep = sleep_whole;
  };

  PetWindow(App& app, Options options);

  // Stores the choice, sets the tray item's check mark, logs who turned
  // it, then opens or closes the window.
  void set_enabled(bool on, std::string_view source, const PetSwitch& change);
  // The page's own "Go rest": like turning off, without the line.
  void hide(const PetSwitch& change);
  // on: opens the window unless it is open; off: closes it if it is.  A
  // window closed here is gone at once, so turning it on again right away
  // opens a new one.
  void open(bool on);

  // The commands of the page in `window` (the mascot's own).
  void ready(WebWindow& window);
  std::optional<CursorPoint> cursor(WebWindow& window) const;
  void set_interactive(WebWindow& window, bool on, const std::optional<PetRect>& rect);

  // The values the watchdog shares (any thread).
  const PetMouse& mouse() const { return *mouse_; }

 private:
  // Lets the mouse through (none) or takes it inside `area`; the window's
  // input shape is set only when it differs from the one it has.
  void apply(WebWindow& window, const std::optional<WindowBox>& area);
  void start_watchdog(std::uint64_t generation);
  // The screen changed: the window of `generation`, if still open, covers
  // the primary monitor as it is now, and its page hears of it.
  void screen_changed(std::uint64_t generation);
  // The window of `generation` stands at (x, y) on the screen, logical
  // pixels: the page, once ready, hears where the work area is from there.
  void moved(std::uint64_t generation, int x, int y);
  // The compositor sized the window of `generation` to the work area:
  // width x height logical pixels, at a place it does not tell.
  void sized(std::uint64_t generation, int width, int height);
  // Tells the ready page where its window stands and where the work area
  // is in it, unless it was told just that already.
  void tell_page(WebWindow& window);
  // Any thread: lets the mouse through on the window of `generation`, if
  // that is still the open one.
  void release(std::uint64_t generation);

  App& app_;
  Options options_;
  std::shared_ptr<PetMouse> mouse_ = std::make_shared<PetMouse>();
  std::uint64_t last_generation_ = 0;
  // The input shape the open window has, once set (shape_known_).
  std::optional<WindowBox> shape_;
  bool shape_known_ = false;
  // Where the open window stands and how large it is; the page, once ready,
  // has been told.
  PetPlacement placement_;
  bool page_ready_ = false;
  // Where the window manager put the open window, once it did; what the
  // page was told last.
  std::optional<std::pair<double, double>> origin_;
  std::optional<PetPlacement> told_;
  // The open window's size is the compositor's (under Wayland): the
  // window follows no monitor of its own accord.
  bool sized_by_compositor_ = false;
};

// The application's mascot window keeper, made on first use.
PetWindow& pet_window(App& app);

}  // namespace kavro::pet
