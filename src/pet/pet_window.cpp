#include "pet/pet_window.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "pet/pet_geometry.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/desktop/overlay_window.h"
#include "platform/desktop/screen_watch.h"
#include "platform/desktop/tray_icon.h"

namespace kavro::pet {
namespace {

WindowConfig pet_window_config(const PetPlacement& placement) {
  WindowConfig config;
  config.label = std::string(kPetLabel);
  config.page = "pet.html";
  config.title = "Ubo";
  config.width = static_cast<int>(std::lround(placement.width));
  config.height = static_cast<int>(std::lround(placement.height));
  config.visible = false;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.focus = false;
  config.scripts = {pet_start_script(placement)};
  return config;
}

void warn_not_opened(std::string_view why) {
  log::warn(log::target::pet, "pet: the window could not be opened: {}", why);
}

}  // namespace

void set_pet_menu_checked(App& app, bool checked) {
  if (auto item = app.state<TrayCheckItem>()) item->set_checked(checked);
}

PetWindow::PetWindow(App& app, Options options) : app_(app), options_(std::move(options)) {}

void PetWindow::set_enabled(bool on, std::string_view source, const PetSwitch& change) {
  if (change.store) change.store(on);
  set_pet_menu_checked(app_, on);
  log::info(log::target::desktop, "pet: turned {} from {}", on ? "on" : "off", source);
  open(on);
}

void PetWindow::hide(const PetSwitch& change) {
  if (change.store) change.store(false);
  set_pet_menu_checked(app_, false);
  open(false);
}

void PetWindow::open(bool on) {
  if (WebWindow* open_window = app_.window(kPetLabel)) {
    if (on) return;
    // Its watchdog ends at its next round; destroying the window takes its
    // label off the registry at once.
    mouse_->window.store(0);
    open_window->close();
    log::info(log::target::pet, "pet: closed");
    return;
  }
  if (!on) return;

  auto monitor = primary_monitor();
  if (!monitor) return warn_not_opened(monitor.error());
  if (!*monitor) return warn_not_opened("no screen");
  const PetPlacement placement = place_pet(**monitor);
  auto created = app_.create_window(pet_window_config(placement));
  if (!created) return warn_not_opened(created.error());
  WebWindow& window = **created;
  make_overlay(window, static_cast<int>(std::lround(placement.x)), static_cast<int>(std::lround(placement.y)));
  origin_.reset();
  told_.reset();
  // The mascot animates all the time over the whole screen.
  draw_page_in_software(window);

  const std::uint64_t generation = ++last_generation_;
  mouse_->window.store(generation);
  // Closed by other means: its watchdog ends all the same.
  window.on_event([mouse = mouse_, generation](WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::Destroyed) return;
    std::uint64_t mine = generation;
    mouse->window.compare_exchange_strong(mine, 0);
  });
  shape_known_ = false;
  apply(window, std::nullopt);
  mouse_->checkin_ms.store(options_.now());
  placement_ = placement;
  page_ready_ = false;
  // Where the window cannot place itself, the compositor sizes it to the
  // work area, and the window is all the page knows of the screen.
  sized_by_compositor_ = fit_work_area(window, [weak = weak_from_this(), generation](int width, int height) {
    if (auto self = weak.lock()) self->sized(generation, width, height);
  });
  watch_screen(window.widget(), [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->screen_changed(generation);
  });
  watch_origin(window, [weak = weak_from_this(), generation](int x, int y) {
    if (auto self = weak.lock()) self->moved(generation, x, y);
  });
  log::info(log::target::pet, "pet: opened hidden on {}x{} (work area from {} to {}), shown when the page is ready",
            short_number(placement.width), short_number(placement.height), short_number(placement.top),
            short_number(placement.floor));
  start_watchdog(generation);
}

void PetWindow::apply(WebWindow& window, const std::optional<WindowBox>& area) {
  if (!shape_known_ || shape_ != area) set_mouse_area(window, area);
  shape_ = area;
  shape_known_ = true;
  mouse_->interactive.store(area.has_value());
  mouse_->applied_ms.store(options_.now());
}

void PetWindow::ready(WebWindow& window) {
  shape_known_ = false;
  apply(window, std::nullopt);
  window.show();
  shape_known_ = false;
  apply(window, std::nullopt);
  // The page learns where its window stands on the screen (it reads the
  // pointer from there), and the screen as it is now if it changed while
  // the page was loading.
  page_ready_ = true;
  told_.reset();  // a page loaded again knows nothing yet
  tell_page(window);
}

void PetWindow::tell_page(WebWindow& window) {
  if (!page_ready_) return;
  const PetPlacement seen = origin_ ? seen_from(placement_, origin_->first, origin_->second) : placement_;
  if (told_ == seen) return;
  told_ = seen;
  window.run_script(pet_screen_script(seen));
}

void PetWindow::moved(std::uint64_t generation, int x, int y) {
  if (mouse_->window.load() != generation) return;
  WebWindow* window = app_.window(kPetLabel);
  if (window == nullptr) return;
  const std::pair<double, double> now(x, y);
  if (origin_ == now) return;
  origin_ = now;
  if (x != std::lround(placement_.x) || y != std::lround(placement_.y))
    log::info(log::target::pet, "pet: the window stands at ({}, {}), not at ({}, {}) as asked", x, y,
              short_number(placement_.x), short_number(placement_.y));
  tell_page(*window);
}

void PetWindow::sized(std::uint64_t generation, int width, int height) {
  if (mouse_->window.load() != generation) return;
  WebWindow* window = app_.window(kPetLabel);
  if (window == nullptr) return;
  const PetPlacement next = work_area_window(width, height);
  if (next == placement_) return;
  placement_ = next;
  log::info(log::target::pet, "pet: the compositor sized the window to {}x{}, the work area", width, height);
  tell_page(*window);
}

void PetWindow::screen_changed(std::uint64_t generation) {
  if (mouse_->window.load() != generation) return;
  // The compositor fits its window to the screen as it is now.
  if (sized_by_compositor_) return;
  WebWindow* window = app_.window(kPetLabel);
  if (window == nullptr) return;
  auto monitor = primary_monitor();
  // Between the removal of a monitor and the arrival of the next one the
  // window stays where it is.
  if (!monitor || !*monitor) return;
  const PetPlacement next = place_pet(**monitor);
  if (next == placement_) return;
  placement_ = next;
  // Where asked until the window manager says otherwise.
  origin_.reset();
  window->move(static_cast<int>(std::lround(next.x)), static_cast<int>(std::lround(next.y)));
  if (auto resized = window->set_size(static_cast<int>(std::lround(next.width)),
                                      static_cast<int>(std::lround(next.height)));
      !resized) {
    log::warn(log::target::pet, "pet: the window could not follow the screen: {}", resized.error());
  }
  log::info(log::target::pet, "pet: the screen changed, now on {}x{} at ({}, {}) (work area from {} to {})",
            short_number(next.width), short_number(next.height), short_number(next.x), short_number(next.y),
            short_number(next.top), short_number(next.floor));
  tell_page(*window);
}

std::optional<CursorPoint> PetWindow::cursor(WebWindow& window) const {
  auto reading = read_pointer(window);
  if (!reading) return std::nullopt;
  return cursor_in_window(*reading);
}

void PetWindow::set_interactive(WebWindow& window, bool on, const std::optional<PetRect>& rect) {
  mouse_->checkin_ms.store(options_.now());
  const bool wanted = wants_mouse(on, rect, [&] { return cursor(window); });
  // Taking the mouse, the window follows the box as it moves.
  const std::optional<WindowBox> area = wanted ? std::optional(mouse_area(*rect)) : std::nullopt;
  if (apply_due(*mouse_, wanted, options_.now()) || (wanted && shape_ != area)) apply(window, area);
}

void PetWindow::start_watchdog(std::uint64_t generation) {
  WatchdogHooks hooks{options_.now, options_.sleep, [weak = weak_from_this(), generation] {
                        if (auto self = weak.lock()) self->release(generation);
                      }};
  try {
    std::thread(run_watchdog, mouse_, generation, std::move(hooks)).detach();
  } catch (const std::system_error& error) {
    // The window is open and letting the mouse through; it only goes
    // unwatched.
    log::warn(log::target::pet, "pet: the watchdog could not be started: {}", error.what());
  }
}

void PetWindow::release(std::uint64_t generation) {
  app_.post([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self || self->mouse_->window.load() != generation) return;
    if (WebWindow* window = self->app_.window(kPetLabel)) self->apply(*window, std::nullopt);
  });
}

PetWindow& pet_window(App& app) {
  if (auto kept = app.state<PetWindow>()) return *kept;
  app.manage(std::make_shared<PetWindow>(app, PetWindow::Options{}));
  return *app.state<PetWindow>();
}

}  // namespace kavro::pet
