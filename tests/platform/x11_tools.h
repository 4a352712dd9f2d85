#pragma once
// X11 pieces of the desktop tests, kept apart: Xlib's macros (None, Bool, Status) clash
// with other headers.
#include <gtk/gtk.h>

namespace mirovane::test {

unsigned long xid_of(GtkWindow* window);

// How many colours a rectangle of a screen capture shows (every second pixel of every
// second row): one or two while the page is not painted yet.
std::size_t colours_in(GdkPixbuf* screen, int x, int y, int width, int height);

// Where a window is on the screen, as the X server has it (any thread).
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};
WindowGeometry window_geometry(unsigned long xid);

// What a window manager sends on Alt+F4.
void send_close_request(unsigned long xid);

// The X server's focus: follows the pointer (as before any client or window manager set
// it), and the window holding it now.
void focus_follows_pointer();
unsigned long input_focus();

// A plain window of another client that takes the keyboard focus.
class FocusThief {
public:
    FocusThief();
    ~FocusThief();
    FocusThief(const FocusThief&) = delete;
    FocusThief& operator=(const FocusThief&) = delete;
    bool take_focus();

private:
    void* display_;
    unsigned long window_ = 0;
};

}  // namespace mirovane::test
