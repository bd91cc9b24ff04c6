// sway keeps no wallpaper setting of its own to write: it is told, through
// its IPC socket, to draw the bitmap on every output. The user's own sway
// configuration applies again at the next login.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/store_writers.h"
#include "platform/linux/sway_store.h"

namespace tapestrel {
namespace {

// i3's IPC framing, which sway speaks: the magic, the payload's length and
// the message's type, in the machine's own byte order.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kRunCommand = 0;
constexpr size_t kHeaderSize = sizeof kMagic + 2 * sizeof(uint32_t);

// Waits for `events` on `fd` within the deadline.
bool Ready(int fd, short events, StoreDeadline deadline) {
  pollfd wait{fd, events, 0};
  for (;;) {
    const int ready = poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& bytes, StoreDeadline deadline) {
  for (size_t done = 0; done < bytes.size();) {
    if (!Ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* into, size_t size, StoreDeadline deadline) {
  for (size_t done = 0; done < size;) {
    if (!Ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = recv(fd, into + done, size - done, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// sway's socket, when the session names one of this user's own.
std::optional<sockaddr_un> SwaySocket() {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  if (path == nullptr || path[0] != '/' ||
      std::strlen(path) >= sizeof address.sun_path)
    return std::nullopt;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      info.st_uid != geteuid())
    return std::nullopt;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  return address;
}

const char* ModeOf(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::kTiled:
      return "tile";
    case WallpaperStyle::kCentred:
      return "center";
  }
  return nullptr;
}

}  // namespace

// The path passes, in order: sway's split of a message into commands at ';'
// and ',' and of a command into arguments at blanks, both outside quotes
// and backslashes; its $variables, where "$$" is one '$'; and the word
// expansion a background's file name gets, a shell's (variables, commands,
// patterns). So the path goes as shell quoting: single quotes around all
// but a quote, a backslash and a space, with its '$' doubled; a quote in
// double quotes (after a backslash, sway's split at commands would take
// the quote after it as escaped too); a backslash and a space after a
// backslash (two spaces would be read apart). It starts with its own '/',
// since sway takes the quotes off an argument that starts with one.
std::optional<std::string> SwayBackgroundCommand(const std::string& path,
                                                 WallpaperStyle style) {
  if (path.empty() || path[0] != '/' || path.find('\n') != std::string::npos)
    return std::nullopt;
  std::string quoted = "/";
  bool open = false;
  for (size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    const bool plain = c != '\'' && c != '\\' && c != ' ';
    if (plain != open) {
      quoted += '\'';
      open = plain;
    }
    if (c == '\'') {
      quoted += "\"'\"";
      continue;
    }
    if (!plain) quoted += '\\';
    quoted += c;
    if (c == '$') quoted += '$';
  }
  if (open) quoted += '\'';
  std::string command = "output * bg " + quoted + " " + ModeOf(style);
  if (style == WallpaperStyle::kCentred)
    command += std::string(" ") + kSwayBackgroundColour;
  return command;
}

void WriteSwayStore(const DesktopWallpaper& wallpaper, StoreSession&,
                    StoreDeadline deadline) {
  if (!wallpaper.path) return;
  const std::optional<sockaddr_un> address = SwaySocket();
  if (!address) return;
  const std::optional<std::string> command =
      SwayBackgroundCommand(*wallpaper.path, wallpaper.style);
  if (!command) return;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address),
              sizeof *address) == 0 ||
      ((errno == EINPROGRESS || errno == EAGAIN) &&
       Ready(fd, POLLOUT, deadline))) {
    std::string message(kMagic, sizeof kMagic);
    const uint32_t header[2] = {static_cast<uint32_t>(command->size()),
                                kRunCommand};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += *command;
    // The answer is awaited, so that the command has been read when the
    // run ends; what it says changes nothing.
    char reply[kHeaderSize];
    if (SendAll(fd, message, deadline))
      ReceiveAll(fd, reply, sizeof reply, deadline);
  }
  close(fd);
}

}  // namespace tapestrel
