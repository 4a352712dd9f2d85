#pragma once
// Reading one icon image file for drawing, safely whatever the file is.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace mirovane {

// The image in the file at `path`, fitted to `size` × `size` (the aspect kept, a small
// image scaled up); null when it cannot be read. Only a regular file is read (a FIFO or a
// device would block or never end), and a large image is never decoded whole: PNG rows
// are averaged down as they arrive, JPEG and SVG decode at a reduced size, and other
// formats larger than an icon needs are refused. Blocking; any thread.
GdkPixbuf* load_icon_file(const char* path, int size);

}  // namespace mirovane
