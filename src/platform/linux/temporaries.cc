#include "platform/linux/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

namespace tapestrel {

namespace {

std::string StemOf(const std::string& name) {
  return name.substr(0, 200) + ".tmp-";
}

}  // namespace

std::string TemporaryStem(const std::string& name) {
  return StemOf(name) + std::to_string(getpid()) + "-";
}

std::string TemporarySuffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kChars[pick(generator)];
  return suffix;
}

void RemoveEndedTemporaries(int folder, const std::string& name) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const std::string prefix = StemOf(name);
  while (const dirent* entry = readdir(dir)) {
    std::string_view rest = entry->d_name;
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        rest.size() != dash + 7 ||
        rest.substr(0, dash).find_first_not_of("0123456789") !=
            std::string_view::npos)
      continue;
    struct stat info;
    if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid())
      continue;
    const pid_t pid =
        static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
      unlinkat(folder, entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace tapestrel
