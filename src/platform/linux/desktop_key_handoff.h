// The registry's hand-off to the desktop's own settings stores. On Windows
// the desktop reads its wallpaper from the two registry values; on Linux
// nothing reads our hive, so what the Desktop key receives is also stored,
// translated, where the running desktop reads it; only Plasma, whose
// settings its shell owns, is handed a script instead.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace tapestrel {

// Our registry calls report each value they stored, and each key they
// close; the stores are written once, when the Desktop key is closed, so
// each desktop sees the picture and its style change together.
void NoteStoredValue(HKEY key, const std::string& key_path,
                     const std::string& name, DWORD type, const BYTE* data,
                     DWORD size);
void NoteClosedKey(HKEY key);

}  // namespace tapestrel
