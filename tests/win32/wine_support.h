// What the native Wine test programs share: the settings script/test-wine
// passes, Windows names of native paths, and desktop_settings.exe's answers.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tapestrel::test {

// An environment variable, empty when unset.
std::string Env(const char* name);

// A native path as Wine's Z: drive names it.
std::string WindowsPath(const std::string& native);

// The answer of "desktop_settings get NAME": the stored text without its
// terminating null, which must be there exactly once; nothing when absent.
std::optional<std::string> DecodeSetting(const std::string& name,
                                         const std::string& answer);

// The code pages Wine is run in: the ANSI one (1252, 932 or 936), the
// console's beside it (which reg.exe writes in), and the environment that
// makes a Wine program take it, from the locales script/test-wine made.
int OemCodePage(int ansi);
std::map<std::string, std::string> CodePageEnvironment(int ansi);

// `text` from code page `from` into `to` (0 is UTF-8); fails the test for a
// character that `to` lacks.
std::string Recode(const std::string& text, int from, int to);

}  // namespace tapestrel::test
