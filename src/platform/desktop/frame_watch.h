#pragma once
// Hears a window moved by its window manager where the window itself is
// told nothing: a reparenting window manager moves the frame it put around
// the window, and the window's place inside the frame stays the same.  The
// window manager should then tell the window of its new place on the screen
// (a configure event of its own making); weston's, under Xwayland, does
// not.  Main thread only.  Kept apart from the other window code: the X11
// headers it needs define names (Status, None, Bool) that other code uses.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace kavro {

// Calls `moved` on the main thread, once the events of the moment are
// handled, when the toplevel `widget`'s window is mapped, is put into
// another frame, or when any window around it (its frames, up to the root
// window) moves or changes size; for as long as the widget lives.  Nothing
// on a display other than an X server's.
void watch_frame(GtkWidget* widget, std::function<void()> moved);

}  // namespace kavro
