#pragma once
// When the mascot's window takes the mouse.  The window lets every mouse
// event through except while the cursor is on the mascot, which the page
// reports many times a second; the native side checks the page's box
// against the cursor itself, re-sends the state once a second, and a
// watchdog lets the mouse through again when the page falls silent.
//
// Times are milliseconds of the monotonic clock: a wall clock set back or
// forward must neither keep the mouse nor make the watchdog fire early.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/desktop/overlay_window.h"

namespace kavro::pet {

// Milliseconds of the monotonic clock.
std::uint64_t monotonic_ms();
using PetClock = std::function<std::uint64_t()>;

// now − since; 0 when the clock reads earlier than `since`.
constexpr std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) { return now > since ? now - since : 0; }

// Shared by the main thread and the watchdog threads; each value is read
// and written whole, no lock joins them.
struct PetMouse {
  std::atomic<bool> interactive{false};      // the state last applied: true = takes the mouse
  std::atomic<std::uint64_t> applied_ms{0};  // when it was applied
  std::atomic<std::uint64_t> checkin_ms{0};  // the page's last check-in (and the window's opening)
  // The generation of the open mascot window, 0 when none is open.  A
  // watchdog belongs to one generation and ends when it is no longer the
  // open one.
  std::atomic<std::uint64_t> window{0};
};

// The page's box: left, top, width, height in the window's logical pixels.
using PetRect = std::array<double, 4>;

struct CursorPoint {
  double x = 0, y = 0;
};

// The cursor relative to the window, in logical pixels.
CursorPoint cursor_in_window(const PointerReading& reading);

inline constexpr double kLargestBox = 420;  // a box wider or taller is not the mascot
inline constexpr double kBoxSlack = 24;     // the box is widened by this on every side
inline constexpr std::uint64_t kReapplyMs = 1000;
inline constexpr std::uint64_t kStallMs = 3000;

// Whether the window should take the mouse: the page asks for it with a
// plausible box and the cursor lies in the widened box (bounds included).
// The cursor is read only in that case; an unknown cursor counts as away.
bool wants_mouse(bool on, const std::optional<PetRect>& rect,
                 const std::function<std::optional<CursorPoint>()>& cursor);

// The window's area that takes the mouse while the page's box is `rect`:
// every pixel that the box widened by kBoxSlack on every side touches,
// its far edges included.
WindowBox mouse_area(const PetRect& rect);

// Whether the wanted state goes to the window now: it differs from the
// applied one, or the applied one is more than a second old.
bool apply_due(const PetMouse& mouse, bool wanted, std::uint64_t now);

}  // namespace kavro::pet
