// Runs tapestrel.exe, answers each of its message boxes with OK and writes
// what they said to standard error, as the headless backend does on Linux:
//   Tapestrel [warning]: Error 53 'File not found'
// Standard output tells about the run: the ANSI code page it ran in, each
// box's buttons, whether it was top-most, and the work window as it was
// while the box was open, every change of the work window seen between
// boxes, and the exit status:
//   codepage 1252
//   box buttons=OK topmost=1 window=left=0 top=0 topmost=1 ... icon=program
//   window left=0 top=0 topmost=1 visible=1 client=714x540 icon=program
//   exit 1
//
// Usage: boxwatch PROGRAM.EXE @COMMAND-LINE-FILE
//        boxwatch PROGRAM.EXE ARGUMENT...
// The file holds the program's whole command line, its name included, and
// passes it byte for byte; Wine would re-quote arguments on the way in.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMs = 20;
constexpr DWORD kRunLimitMs = 120000;

struct Child {
  DWORD pid = 0;
  HANDLE process = nullptr;
};

void Line(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

std::string TextOf(HWND hwnd) {
  int n = GetWindowTextLengthA(hwnd);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  n = GetWindowTextA(hwnd, text.data(), n + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

bool OwnedBy(HWND hwnd, const Child& child) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid == child.pid;
}

// Pixels of a screen rectangle, as 0x00RRGGBB, row by row from the top.
struct Capture {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;
  DWORD at(int x, int y) const { return pixels[y * width + x]; }
};

// Empty when the pixels cannot be read.
Capture Read(HDC source, int x, int y, int width, int height) {
  Capture c;
  if (width <= 0 || height <= 0) return c;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(source);
  HBITMAP dib =
      CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    if (BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
      GdiFlush();
      const DWORD* p = static_cast<const DWORD*>(bits);
      c.width = width;
      c.height = height;
      c.pixels.assign(static_cast<size_t>(width) * height, 0);
      for (size_t i = 0; i < c.pixels.size(); ++i)
        c.pixels[i] = p[i] & 0xFFFFFF;
    }
    SelectObject(memory, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(memory);
  return c;
}

Capture Screen(const RECT& r) {
  HDC screen = GetDC(nullptr);
  Capture c = Read(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ReleaseDC(nullptr, screen);
  return c;
}

// An icon drawn over a plain colour, in our own process.
Capture Render(HICON icon, int size, COLORREF background) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all = {0, 0, size, size};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  Capture c = Read(memory, 0, 0, size, size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return c;
}

int Distance(DWORD a, DWORD b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                  static_cast<int>((b >> shift) & 0xFF));
  return d;
}

// Where `icon` shows within `shot`: the offset at which its opaque pixels
// all match, or false.
bool ShowsIcon(const Capture& shot, HICON icon, int size) {
  Capture black = Render(icon, size, RGB(0, 0, 0));
  Capture white = Render(icon, size, RGB(255, 255, 255));
  if (black.pixels.empty() || white.pixels.empty()) return false;
  for (int oy = 0; oy + size <= shot.height; ++oy) {
    for (int ox = 0; ox + size <= shot.width; ++ox) {
      bool match = true;
      int opaque = 0;
      for (int y = 0; y < size && match; ++y) {
        for (int x = 0; x < size && match; ++x) {
          if (black.at(x, y) != white.at(x, y)) continue;
          ++opaque;
          match = Distance(shot.at(ox + x, oy + y), black.at(x, y)) <= 24;
        }
      }
      if (match && opaque > 0) return true;
    }
  }
  return false;
}

// The icon static of a message box: style SS_ICON.
HWND IconControl(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG style = GetWindowLongA(c, GWL_STYLE);
    if (ClassOf(c) == "Static" && (style & SS_TYPEMASK) == SS_ICON) return c;
  }
  return nullptr;
}

std::string IconName(HWND box) {
  HWND control = IconControl(box);
  if (!control) return "none";
  struct Known {
    LPCSTR id;
    const char* name;
  } known[] = {{IDI_WARNING, "warning"},
               {IDI_ERROR, "error"},
               {IDI_INFORMATION, "information"},
               {IDI_QUESTION, "question"}};
  // Windows shares the system icons between processes; Wine does not, so
  // there the drawn pixels decide.
  HICON shown =
      reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
  for (const Known& k : known) {
    if (shown && shown == LoadIconA(nullptr, k.id)) return k.name;
  }
  RECT r = {};
  if (!GetWindowRect(control, &r)) return "unreadable";
  int size = GetSystemMetrics(SM_CXICON);
  Capture shot;
  // Wait for the box to have painted: two equal reads in a row.
  for (int tries = 0; tries < 50; ++tries) {
    Sleep(kPollMs * 2);
    Capture again = Screen(r);
    if (again.pixels == shot.pixels && !again.pixels.empty()) break;
    shot = again;
  }
  for (const Known& k : known) {
    if (ShowsIcon(shot, LoadIconA(nullptr, k.id), size)) return k.name;
  }
  return "unknown";
}

// The captions of the box's buttons, in their order: "OK" for ours.
std::string Buttons(HWND box) {
  std::string names;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (ClassOf(c) != "Button" || !IsWindowVisible(c)) continue;
    std::string name = TextOf(c);
    name.erase(std::remove(name.begin(), name.end(), '&'), name.end());
    names += (names.empty() ? "" : ",") + name;
  }
  return names;
}

std::string BoxText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  if (text) return TextOf(text);
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG style = GetWindowLongA(c, GWL_STYLE);
    if (ClassOf(c) == "Static" && (style & SS_TYPEMASK) != SS_ICON)
      return TextOf(c);
  }
  return "";
}

struct Search {
  const Child* child;
  const char* class_name;
  const std::set<HWND>* seen;
  bool visible_only;
  HWND found;
};

BOOL CALLBACK Consider(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if ((s->visible_only && !IsWindowVisible(hwnd)) ||
      !OwnedBy(hwnd, *s->child) || ClassOf(hwnd) != s->class_name ||
      s->seen->count(hwnd))
    return TRUE;
  s->found = hwnd;
  return FALSE;
}

HWND FindTopLevel(const Child& child, const char* class_name,
                  const std::set<HWND>& seen, bool visible_only = true) {
  Search search = {&child, class_name, &seen, visible_only, nullptr};
  EnumWindows(Consider, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class WindowReporter {
 public:
  explicit WindowReporter(const std::string& program) {
    HMODULE module =
        LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module)
      small_icon_ = static_cast<HICON>(
          LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, 0));
  }

  // The work window as it is now, "none", or which call failed to read it.
  // Visibility is read once and first: the program shows the window with
  // SetWindowPos(HWND_TOPMOST, ..., SWP_SHOWWINDOW), which makes it top-most
  // no later than it shows it, so whatever is read after a visible window
  // belongs to that same state.
  std::string State(const Child& child) {
    HWND work = FindTopLevel(child, "TapestrelWork", {}, false);
    if (!work) return "none";
    const bool visible = IsWindowVisible(work) != FALSE;
    RECT outer = {}, client = {};
    if (!GetWindowRect(work, &outer)) return Failed("GetWindowRect");
    if (!GetClientRect(work, &client)) return Failed("GetClientRect");
    SetLastError(ERROR_SUCCESS);
    const LONG ex = GetWindowLongA(work, GWL_EXSTYLE);
    if (ex == 0 && GetLastError() != ERROR_SUCCESS)
      return Failed("GetWindowLongA");
    const char* icon = visible ? CaptionIcon(work, outer) : "hidden";
    char line[200];
    std::snprintf(line, sizeof line,
                  "left=%ld top=%ld topmost=%d visible=%d client=%ldx%ld "
                  "icon=%s",
                  outer.left, outer.top, (ex & WS_EX_TOPMOST) ? 1 : 0,
                  visible ? 1 : 0, client.right, client.bottom, icon);
    return line;
  }

  // Reports the work window whenever it has changed.
  void Look(const Child& child) {
    std::string now = State(child);
    if (now != "none" && now != last_) Line(stdout, "window " + (last_ = now));
  }

 private:
  static std::string Failed(const char* call) {
    return std::string("unreadable ") + call + " failed, error " +
           std::to_string(GetLastError());
  }

  // The small icon drawn at the left of the title bar.
  const char* CaptionIcon(HWND work, const RECT& outer) {
    if (!small_icon_) return "unreadable";
    POINT origin = {0, 0};
    if (!ClientToScreen(work, &origin)) return "unreadable";
    RECT caption = {outer.left, outer.top, outer.left + 48, origin.y};
    if (caption.bottom - caption.top < 16) return "none";
    return ShowsIcon(Screen(caption), small_icon_, 16) ? "program" : "other";
  }

  HICON small_icon_ = nullptr;
  std::string last_;
};

std::string ReadFileText(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: boxwatch PROGRAM.EXE [@FILE | ARGS...]\n");
    return 64;
  }
  // The box texts go out byte for byte, line breaks as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::string program = argv[1];
  std::string command = "\"" + program + "\"";
  if (argc >= 3 && argv[2][0] == '@') {
    command = ReadFileText(argv[2] + 1);
  } else {
    for (int i = 2; i < argc; ++i) command += std::string(" ") + argv[i];
  }

  Line(stdout, "codepage " + std::to_string(GetACP()));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &info)) {
    std::fprintf(stderr, "boxwatch: cannot start %s (%lu)\n", program.c_str(),
                 GetLastError());
    return 65;
  }
  CloseHandle(info.hThread);
  Child child = {info.dwProcessId, info.hProcess};
  WindowReporter reporter(program);
  std::set<HWND> answered;

  const ULONGLONG started = GetTickCount64();
  while (WaitForSingleObject(child.process, kPollMs) == WAIT_TIMEOUT) {
    reporter.Look(child);
    if (HWND box = FindTopLevel(child, "#32770", answered)) {
      answered.insert(box);
      std::string title = TextOf(box);
      std::string icon = IconName(box);
      std::string text = BoxText(box);
      Line(stderr, title + " [" + icon + "]: " + text);
      const bool topmost = GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST;
      Line(stdout, "box buttons=" + Buttons(box) +
                       " topmost=" + (topmost ? "1" : "0") +
                       " window=" + reporter.State(child));
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      for (int i = 0; i < 250 && IsWindow(box) && IsWindowVisible(box); ++i)
        Sleep(kPollMs);
      // A closed box's handle may come back for the next one.
      if (!IsWindow(box)) answered.erase(box);
    }
    if (GetTickCount64() - started > kRunLimitMs) {
      Line(stdout, "timeout");
      TerminateProcess(child.process, 99);
      break;
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(child.process, &status);
  CloseHandle(child.process);
  Line(stdout, "exit " + std::to_string(status));
  return 0;
}
