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

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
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
                int src_x, int src_y, int src_width, int src_height,
                DWORD rop);

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                  UINT flags);

// What our SetWindowPos needs of a window backend.
struct WindowHandle {
  virtual ~WindowHandle() = default;
  virtual void OnSetWindowPos(HWND insert_after, int x, int y, int cx, int cy,
                              UINT flags) = 0;
};

// What our StretchBlt works on: bottom-up rows of B, G, R bytes.
struct DeviceContext {
  uint8_t* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  // Told of each band StretchBlt is about to draw, and has drawn, when set.
  void (*drawing)(void* owner, int32_t top, int32_t rows, int32_t left,
                  int32_t width) = nullptr;
  void (*drawn)(void* owner, int32_t top, int32_t rows, int32_t left,
                int32_t width) = nullptr;
  // Told before StretchBlt reads the pixels as a source, when set.
  void (*reading)(void* owner) = nullptr;
  void* owner = nullptr;
};

#endif
