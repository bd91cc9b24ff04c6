// What the native Wine test programs share: the settings script/test-wine
// passes, Windows names of native paths, and desktop_settings.exe's answers.
#pragma once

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

}  // namespace tapestrel::test
