#include "support/tree_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace tapestrel::test {
namespace {

// Larger files (a sparse file of gigabytes) are told by identity and times.
constexpr off_t kHashedBytes = 16 << 20;

std::string Describe(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "gone";
  std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) +
                  ":" + std::to_string(st.st_gid);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ignored;
    return d + " -> " + std::filesystem::read_symlink(path, ignored).string();
  }
  if (!S_ISREG(st.st_mode)) return d;
  d += " ino " + std::to_string(st.st_ino) + " size " +
       std::to_string(st.st_size) + " mtime " +
       std::to_string(st.st_mtim.tv_sec) + "." +
       std::to_string(st.st_mtim.tv_nsec) + " ctime " +
       std::to_string(st.st_ctim.tv_sec) + "." +
       std::to_string(st.st_ctim.tv_nsec);
  if (st.st_size <= kHashedBytes)
    d += " hash " + std::to_string(std::hash<std::string>{}(ReadFile(path)));
  return d;
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& root) {
  TreeSnapshot snapshot;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied,
           error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    snapshot[it->path().lexically_relative(root).string()] = Describe(path);
  }
  return snapshot;
}

std::set<std::string> ChangedEntries(const TreeSnapshot& before,
                                     const TreeSnapshot& after) {
  std::set<std::string> changed;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end() || it->second != what) changed.insert(path);
  }
  for (const auto& [path, what] : after)
    if (!before.count(path)) changed.insert(path);
  return changed;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tapestrel::test
