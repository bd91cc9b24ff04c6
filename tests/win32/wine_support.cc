#include "win32/wine_support.h"

#include <gtest/gtest.h>

#include <iconv.h>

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

namespace {

struct CodePage {
  int ansi, oem;
  const char* locale;  // empty: script/test-wine's own
};
constexpr CodePage kCodePages[] = {
    {1252, 437, ""},
    {932, 932, "ja_JP.UTF-8"},
    {936, 936, "zh_CN.UTF-8"},
};

const CodePage& Find(int ansi) {
  for (const CodePage& c : kCodePages)
    if (c.ansi == ansi) return c;
  ADD_FAILURE() << "no locale for code page " << ansi;
  return kCodePages[0];
}

}  // namespace

int OemCodePage(int ansi) { return Find(ansi).oem; }

std::map<std::string, std::string> CodePageEnvironment(int ansi) {
  const CodePage& c = Find(ansi);
  if (*c.locale == '\0') return {};
  const std::string locales = Env("TAPESTREL_WINE_LOCALES");
  EXPECT_FALSE(locales.empty()) << "run through script/test-wine";
  // Wine takes its code pages from LC_ALL, and reads Unix names as UTF-8
  // only where the C library has the locale.
  return {{"LC_ALL", c.locale}, {"LOCPATH", locales}};
}

std::string Recode(const std::string& text, int from, int to) {
  const auto name = [](int cp) {
    return cp == 0 ? std::string("UTF-8") : "CP" + std::to_string(cp);
  };
  iconv_t cd = iconv_open(name(to).c_str(), name(from).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot turn " << name(from) << " into " << name(to);
    return text;
  }
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* put = out.data();
  size_t out_left = out.size();
  if (iconv(cd, &in, &in_left, &put, &out_left) == static_cast<size_t>(-1))
    ADD_FAILURE() << name(to) << " lacks a character of " << text;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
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
