// The program's icon for GTK windows.
#pragma once

#include <glib.h>

namespace tapestrel {

// One GdkPixbuf per image of the program's .ico, in file order; the caller
// frees the list with g_list_free_full(list, g_object_unref). Empty when the
// icon cannot be decoded.
GList* LoadProgramIcons();

}  // namespace tapestrel
