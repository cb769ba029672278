#include "platform/desktop/display_loss.h"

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

using LastWords = std::function<void(EndCause, const std::string&)>;

// Kept until the process ends: an end may come at any time, on any thread.
std::atomic<LastWords*> last_words{nullptr};
std::atomic<bool> ending{false};
thread_local bool speaking = false;

#ifdef GDK_WINDOWING_X11
// Xlib's I/O-error handler.  Xlib ends the process when it returns, and a
// process ended through exit() runs the toolkit's and the web engine's
// teardown against a dead connection: end it here, in every case.
int on_io_error(Display*) {
  end_of_display_or_process(EndCause::DisplayLost, "display: the connection to the display ended");
  _exit(1);
}
#endif

}  // namespace

void end_of_display_or_process(EndCause cause, const std::string& why) {
  // The last words themselves met an end: nothing is left to wait for on
  // this thread.
  if (speaking) return;
  LastWords* words = last_words.load();
  if (words == nullptr) return;
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  speaking = true;
  (*words)(cause, why);
  // They end the process; should they ever return, the caller's end follows.
  speaking = false;
}

bool on_display_lost(LastWords words) {
  // The earlier words, should any be replaced, stay: another thread may
  // be running them.
  last_words.store(new LastWords(std::move(words)));
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // Replaces the toolkit's, which it installed when it opened the display.
  XSetIOErrorHandler(on_io_error);
  return true;
#else
  return false;
#endif
}

}  // namespace kavro
