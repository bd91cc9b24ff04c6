// The Windows calls the program makes, by their own names. On Windows these
// are the real ones; elsewhere our own definitions stand in (platform/linux).
#pragma once

#ifdef _WIN32
#include <windows.h>
// winbase.h makes Yield() an empty macro, which would erase Backend::Yield.
#undef Yield
#else

#include <cstdint>

using BYTE = uint8_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;
using UINT = unsigned int;
using LSTATUS = LONG;
using REGSAM = DWORD;
using LPCSTR = const char*;
using HANDLE = void*;
#define WINAPI

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// A device context wraps a bottom-up 24-bit pixel buffer.
struct DeviceContext;
using HDC = DeviceContext*;

// A window handle is the window backend's own object.
struct WindowHandle;
using HWND = WindowHandle*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
};

#define INVALID_HANDLE_VALUE \
  (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))
#define HKEY_CURRENT_USER \
  (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;

inline constexpr DWORD REG_SZ = 1;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x1;
inline constexpr REGSAM KEY_SET_VALUE = 0x2;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x4;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr REGSAM KEY_NOTIFY = 0x10;
inline constexpr REGSAM KEY_CREATE_LINK = 0x20;

inline constexpr UINT SWP_NOSIZE = 0x1;
inline constexpr UINT SWP_NOMOVE = 0x2;
inline constexpr UINT SWP_FRAMECHANGED = 0x20;
inline constexpr UINT SWP_SHOWWINDOW = 0x40;

inline constexpr DWORD SRCCOPY = 0x00CC0020;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                      PHKEY result);
LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size);
LSTATUS RegCloseKey(HKEY key);

HANDLE FindFirstFileA(LPCSTR name, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src,
                int src_x, int src_y, int src_width, int src_height, DWORD rop);

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                  UINT flags);

// What our SetWindowPos needs of a window backend.
struct WindowHandle {
  virtual ~WindowHandle() = default;
  virtual void OnSetWindowPos(HWND insert_after, int x, int y, int cx, int cy,
                              UINT flags) = 0;
};

// One StretchBlt call's rectangles, as GDI takes them: a negative extent
// counts from its origin inclusive and mirrors along its axis.
struct StretchCopy {
  int x, y, width, height;
  int src_x, src_y, src_width, src_height;
};

// What our StretchBlt works on: an image of rows of B, G, R bytes, y from
// the top. It may carry out a copy at once or keep it and lay it row by row
// (StretchRow) whenever it composes those rows; either way the source is
// read as it is at the call.
struct DeviceContext {
  int32_t width = 0;
  int32_t height = 0;
  // False, and nothing drawn, when `src` is not a context this one reads.
  virtual bool Draw(const StretchCopy& copy, DeviceContext& src) = 0;

 protected:
  ~DeviceContext() = default;
};

// The source row that `copy` lays on destination row `dy`, or -1 when it
// lays none there; both images' sizes clip it.
int StretchSourceRow(const StretchCopy& copy, int dest_height, int src_height,
                     int dy);
// Lays the part of `copy` that falls on one destination row, `dest`
// (dest_width pixels), from the source row StretchSourceRow names, `src`
// (src_width pixels).
void StretchRow(const StretchCopy& copy, int dest_width, uint8_t* dest,
                int src_width, const uint8_t* src);
// The columns of a destination row that `copy` lays, as [left, right), and
// where they come from: source column `from` lands on `left`, the next ones
// go on by `step` (1, or -1 mirrored). `stretched` when the extents differ,
// and then only [left, right) holds.
struct StretchColumns {
  int left = 0, right = 0, from = 0, step = 1;
  bool stretched = false;
};
StretchColumns StretchColumnsOf(const StretchCopy& copy, int dest_width,
                                int src_width);

#endif
