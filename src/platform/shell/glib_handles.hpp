#pragma once
// Owners for the GLib and GObject handles of the shell. Private to src/platform/shell: it
// pulls in the GLib headers, so only the shell's .cpp files include it.

#include <memory>

#include <glib-object.h>

#include "platform/handles.hpp"

namespace platform::shell {

using GCharPtr = CHandle<gchar, g_free>;
using GStrvPtr = CHandle<gchar*, g_strfreev>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;
using GErrorPtr = CHandle<GError, g_error_free>;

// One reference to a GObject (or a type derived from it).
template<class T>
using GObjectPtr = CHandle<T, g_object_unref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template<class T>
GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

// Adds a reference of our own to a borrowed object (a "transfer none" return).
template<class T>
GObjectPtr<T> retain(T* object)
{
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A GDestroyNotify for data a std::unique_ptr<T> released to GLib: the owner comes back and
// frees it.
template<class T>
void destroy_released(gpointer data) noexcept
{
    std::unique_ptr<T> owner(static_cast<T*>(data));
}

}
