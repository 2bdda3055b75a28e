// The process's one X connection, the scale of its screen, and what happens
// when the connection breaks.
#ifndef TW_TOOLKIT_DISPLAY_H
#define TW_TOOLKIT_DISPLAY_H

#include "Geometry.h"

#include <X11/Xlib.h>

class Fl_Window;

namespace tw {

// Opens the connection once, close-on-exec, and reads the display's scale;
// or says in one line on standard error why there is none and returns false.
bool open_display();
Display* display();
// The coordinates-to-pixels mapping of the display.
const Scale& display_scale();

// Hands the connection to FLTK on the calling thread, which from then on is
// the only one to touch X, and replaces Xlib's exits on a broken connection:
// the window of that thread then closes as its close button would.
void attach_display();
// True once Xlib has reported the connection broken: from then on nothing
// may touch FLTK or X again.
bool display_lost();

// Gives a window the program's icons (_NET_WM_ICON), before it is shown.
void set_window_icons(Fl_Window* window);

} // namespace tw

#endif
