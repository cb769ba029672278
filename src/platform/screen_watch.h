#pragma once
// Hears the screen change under a window: monitors added, removed or
// resized (a new resolution), and the work area that panels and docks leave
// free.  Main thread only.  Kept apart from the other window code: the X11
// headers it needs define names (Status, None, Bool) that other code uses.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace kavro {

// Calls `changed` on the main thread once the screen may have changed under
// `widget`, for as long as the widget lives.  Changes that come together (a
// new resolution changes the monitors and the work area one after the
// other) give one call, from the main loop, after them.
void watch_screen(GtkWidget* widget, std::function<void()> changed);

}  // namespace kavro
