#pragma once
// Reading one icon image file for drawing, safely whatever the file is.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "imaging/image_reduce.h"
#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {

struct IconFile {
    GObjectPtr<GdkPixbuf> pixbuf;  // null when there is no image
    bool out_of_time = false;      // the budget's processor time ran out before the image was read
};

// The image in the file at `path`, fitted to `size` × `size` (the aspect kept, a small
// image scaled up). Only a regular file is read (a FIFO or a device would block or never
// end), and every format is held to `budget` before it is decoded: PNG and JPEG are read
// down as their rows arrive and refused when their header asks for more pixels or decoder
// memory than the budget; SVG is refused when its size, elements and attributes would
// make the renderer hold more than the budget, or when it defines entities; other
// formats only up to 1 MiB and 512 × 512 pixels. The processor time is looked at between rows and reads; an SVG renders in one
// call that cannot be stopped. Blocking; call on the thread that made the budget.
IconFile load_icon_file(const char* path, int size, const imaging::DecodeBudget& budget = {});

}  // namespace mirovane
