#pragma once
// xcb/xkb.h names a struct field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
