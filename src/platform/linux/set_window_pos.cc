// SetWindowPos where Windows is not at hand: handed to the window backend.
#include "platform/windows_api.h"

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                  UINT flags) {
  if (!window || window == HWND_TOPMOST) return 0;
  window->OnSetWindowPos(insert_after, x, y, cx, cy, flags);
  return 1;
}
