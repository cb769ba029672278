#include "platform/display_loss.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <atomic>
#include <utility>

namespace kavro {
namespace {

std::function<void()>* last_words = nullptr;
std::atomic<bool> lost{false};
thread_local bool speaking = false;

#ifdef GDK_WINDOWING_X11
// Xlib's I/O-error handler.  Xlib ends the process when it returns, and a
// process ended through exit() runs the toolkit's and the web engine's
// teardown against a dead connection: end it here, in every case.
int on_io_error(Display*) {
  // The last words themselves met the broken connection: nothing is left
  // to wait for on this thread.
  if (speaking) _exit(1);
  if (lost.exchange(true)) {
    for (;;) pause();
  }
  speaking = true;
  if (last_words != nullptr && *last_words) (*last_words)();
  _exit(1);
}
#endif

}  // namespace

bool on_display_lost(std::function<void()> words) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // Kept until the process ends: the handler may be called at any time.
  delete last_words;
  last_words = new std::function<void()>(std::move(words));
  // Replaces the toolkit's, which it installed when it opened the display.
  XSetIOErrorHandler(on_io_error);
  return true;
#else
  (void)words;
  return false;
#endif
}

}  // namespace kavro
