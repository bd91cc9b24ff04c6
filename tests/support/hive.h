// Reading, making and comparing registry hives in tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "support/child_process.h"

namespace tapestrel::test {

// Where the registry hive lives for the current environment:
// $XDG_CONFIG_HOME, else $HOME/.config, then tapestrel/registry.sqlite.
std::string HivePath();

// The raw bytes of one value, or nothing when the key or the name is missing.
// Keys and names match without regard to case, as in the registry.
std::optional<std::string> ReadHiveValue(const std::string& hive,
                                         const std::string& key,
                                         const std::string& name);

// Makes a hive at `hive` (and its folders) with the registry's schema and
// the keys HKEY_CURRENT_USER and HKEY_CURRENT_USER\Control Panel, plus
// HKEY_CURRENT_USER\Control Panel\Desktop when `with_desktop_key`.
void CreateHive(const std::string& hive, bool with_desktop_key);

void PutHiveKey(const std::string& hive, const std::string& key);
void PutHiveValue(const std::string& hive, const std::string& key,
                  const std::string& name, uint32_t type,
                  const std::string& data);

struct HiveValue {
  int64_t type = 0;
  std::string data;
  bool operator==(const HiveValue&) const = default;
};

// Everything a hive holds, keys and names spelt as stored.
struct HiveContents {
  std::set<std::string> keys;
  std::map<std::pair<std::string, std::string>, HiveValue> values;
  bool operator==(const HiveContents&) const = default;
};

HiveContents DumpHive(const std::string& hive);

// The result of PRAGMA integrity_check: "ok" for a sound hive.
std::string CheckHiveIntegrity(const std::string& hive);

// Points XDG_CONFIG_HOME at a fresh folder that does not exist yet, inside a
// temporary folder that is removed, with the old value restored, at the end.
class ScopedConfigHome {
 public:
  ScopedConfigHome();
  ~ScopedConfigHome();
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  // The temporary folder, one an unprivileged child can reach.
  std::string root() const { return root_.path().string(); }
  const std::string& config_home() const { return config_home_; }

 private:
  ReachableDir root_;
  std::string config_home_;
  std::optional<std::string> saved_;
};

}  // namespace tapestrel::test
