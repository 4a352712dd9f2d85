/*
 * Each deleter ignores null, so an empty handle, or one reset to null, releases nothing. Since
 * they are std::unique_ptr, handles can only be moved, which leaves one owner to release each
 * reference.
 */
#pragma once
// Owning handles for GLib objects, variants, byte blocks and errors, each released once.
#include <glib-object.h>

#include <memory>

namespace mirovane {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace mirovane
