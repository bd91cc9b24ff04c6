#include "win32/wine_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tapestrel::test {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string WindowsPath(const std::string& native) {
  std::string path = "Z:" + native;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::optional<std::string> DecodeSetting(const std::string& name,
                                         const std::string& answer) {
  std::istringstream out(answer);
  std::string type, hex;
  out >> type >> hex;
  if (type == "absent") return std::nullopt;
  EXPECT_EQ(type, "1") << name << " is not REG_SZ";
  std::string data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_FALSE(data.empty()) << name;
  if (data.empty()) return data;
  EXPECT_EQ(data.find('\0'), data.size() - 1) << name << ": " << hex;
  data.pop_back();
  return data;
}

}  // namespace tapestrel::test
