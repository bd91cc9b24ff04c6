// The sway store's command, read back by a model of sway 1.7's own reading
// of a command message: a hostile path must come back whole, as exactly
// one argument. (Names like these, 334 of them, sent to a headless sway
// 1.7 by hand, each reached its swaybg whole; the model was mended where
// sway's reading of a quote after an escaped one differed from it.)
#include "platform/linux/sway_store.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <wordexp.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tapestrel {
namespace {

constexpr char kBlanks[] = " \f\n\r\t\v";

// The IPC server: every line end but a last one ends a command.
std::string IpcLines(std::string message) {
  for (size_t at = message.find('\n');
       at != std::string::npos && at + 1 < message.size();
       at = message.find('\n', at + 1))
    message[at] = ';';
  return message;
}

// Commands at ';' and ',' outside quotes and after no backslash. As sway
// has it, a backslash's escape holds across the special characters right
// after it: the quote after an escaped quote is escaped too.
std::vector<std::string> Commands(const std::string& s) {
  std::vector<std::string> out;
  bool in_string = false, in_char = false, escaped = false;
  size_t start = 0, next = 0;  // next: after the last character looked at
  constexpr const char* kSpecial = "\"'\\;,";
  for (size_t at = s.find_first_of(kSpecial); at != std::string::npos;
       at = s.find_first_of(kSpecial, at + 1)) {
    if (escaped && at != next) escaped = false;
    next = at + 1;
    const char c = s[at];
    if (c == '"' && !in_char && !escaped) {
      in_string = !in_string;
    } else if (c == '\'' && !in_string && !escaped) {
      in_char = !in_char;
    } else if (c == '\\') {
      escaped = !escaped;
    } else if ((c == ';' || c == ',') && !in_string && !in_char && !escaped) {
      out.push_back(s.substr(start, at - start));
      start = at + 1;
    }
  }
  out.push_back(s.substr(start));
  // Empty commands are passed over.
  std::erase_if(out, [](const std::string& command) {
    return command.find_first_not_of(kBlanks) == std::string::npos;
  });
  return out;
}

// Arguments at blanks outside quotes and criteria's brackets.
std::vector<std::string> Arguments(const std::string& s) {
  std::vector<std::string> out;
  bool in_token = false, in_string = false, in_char = false,
       in_brackets = false, escaped = false;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (!in_token) {
      while (i < s.size() && std::strchr(kBlanks, s[i])) ++i;
      start = i;
      in_token = true;
    }
    const char c = i < s.size() ? s[i] : '\0';
    if (c == '"' && !in_char && !escaped) {
      in_string = !in_string;
    } else if (c == '\'' && !in_string && !escaped) {
      in_char = !in_char;
    } else if (c == '[' && !in_string && !in_char && !in_brackets && !escaped) {
      in_brackets = true;
    } else if (c == ']' && !in_string && !in_char && in_brackets && !escaped) {
      in_brackets = false;
    } else if (c == '\\') {
      escaped = !escaped;
    } else if (c == '\0' || (!in_string && !in_char && !in_brackets &&
                             !escaped && std::strchr(kBlanks, c))) {
      if (i > start) out.push_back(s.substr(start, i - start));
      in_token = false;
      escaped = false;
      continue;
    }
    if (c != '\\') escaped = false;
  }
  return out;
}

// An argument that starts with a quote loses its quotes.
std::string StripQuotes(const std::string& s) {
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return s;
  std::string out;
  bool in_string = false, in_char = false, escaped = false;
  for (char c : s) {
    if (c == '\'' && !in_string && !escaped) {
      in_char = !in_char;
      continue;
    }
    if (c == '"' && !in_char && !escaped) {
      in_string = !in_string;
      continue;
    }
    if (c == '\\') {
      escaped = !escaped;
      out += c;
      continue;
    }
    escaped = false;
    out += c;
  }
  return out;
}

// The configuration's $variables; "$$" is one '$'.
std::string Variables(std::string s,
                      const std::map<std::string, std::string>& set) {
  for (size_t at = s.find('$'); at != std::string::npos; at = s.find('$', at)) {
    if (at > 0 && s[at - 1] == '\\' && (at == 1 || s[at - 2] != '\\')) {
      ++at;
      continue;
    }
    if (at + 1 < s.size() && s[at + 1] == '$') {
      s.erase(at, 1);
      ++at;
      continue;
    }
    for (const auto& [name, value] : set)
      if (s.compare(at, name.size(), name) == 0) {
        s.replace(at, name.size(), value);
        break;
      }
    ++at;
  }
  return s;
}

// A background's file name: two spaces kept apart, then the shell's word
// expansion (commands refused here, where sway would run them).
std::optional<std::string> Expanded(std::string s) {
  for (size_t at = s.find("  "); at != std::string::npos; at = s.find("  "))
    s.insert(at + 1, "\\");
  wordexp_t words{};
  if (wordexp(s.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0 ||
      words.we_wordc == 0) {
    wordfree(&words);
    return std::nullopt;
  }
  std::string joined = words.we_wordv[0];
  for (size_t i = 1; i < words.we_wordc; ++i)
    joined += std::string(" ") + words.we_wordv[i];
  wordfree(&words);
  return joined;
}

struct Background {
  std::string file, mode, colour;
};

// What sway does with the message: the one "output * bg" command's file,
// mode and colour; none when it reads anything else.
std::optional<Background> SwayReads(const std::string& message) {
  const std::map<std::string, std::string> variables = {
      {"$mod", "Mod4"}, {"$HOME", "/elsewhere"}};
  const std::vector<std::string> commands = Commands(IpcLines(message));
  if (commands.size() != 1) return std::nullopt;
  std::vector<std::string> args = Arguments(commands[0]);
  for (size_t i = 1; i < args.size(); ++i)
    args[i] = Variables(StripQuotes(args[i]), variables);
  if (args.size() < 5 || args[0] != "output" || args[1] != "*" ||
      args[2] != "bg")
    return std::nullopt;
  size_t mode = 3;
  while (mode < args.size() && strcasecmp(args[mode].c_str(), "center") != 0 &&
         strcasecmp(args[mode].c_str(), "tile") != 0)
    ++mode;
  if (mode == 3 || mode == args.size()) return std::nullopt;
  std::string file = args[3];
  for (size_t i = 4; i < mode; ++i) file += " " + args[i];
  const std::optional<std::string> expanded = Expanded(file);
  if (!expanded) return std::nullopt;
  return Background{*expanded, args[mode],
                    mode + 1 < args.size() ? args[mode + 1] : ""};
}

// Names made of what each reader takes apart, `count` of them, from a
// fixed seed.
std::vector<std::string> HostileNames(int count) {
  const char* pieces[] = {"a",  "'",  "\"", "\\",  ";",   ",",     " ",   "  ",
                          "$",  "$$", "(",  ")",   "`",   "[",     "]",   "*",
                          "?",  "~",  "#",  "{",   "}",   "|",     "&",   "\t",
                          "\r", "!",  "''", "\\'", "'\\", "$HOME", "$mod"};
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name;
    const size_t length = 1 + random() % 12;
    for (size_t j = 0; j < length; ++j)
      name += pieces[random() % std::size(pieces)];
    names.push_back(name + ".bmp");
  }
  return names;
}

TEST(SwayStore, AnyPathReachesSwayAsOneArgument) {
  std::vector<std::string> names = {"plain.bmp",
                                    "with space.bmp",
                                    "two  spaces.bmp",
                                    "semi;colon,comma",
                                    "quote'single",
                                    "quote\"double",
                                    "back\\slash",
                                    "trailing\\",
                                    "dollar$HOME.bmp",
                                    "dollar$$two",
                                    "$mod.bmp",
                                    "a$'b",
                                    "cmd$(touch x).bmp",
                                    "tick`id`.bmp",
                                    "glob*?[a].bmp",
                                    "bracket[open",
                                    "tab\there",
                                    "cr\rhere",
                                    "~tilde",
                                    "#hash",
                                    "caf\u00e9.bmp",
                                    "'leading",
                                    "&|<>(){}!",
                                    "center",
                                    "end with space ",
                                    " lead with space",
                                    "it's $HOME;x.bmp",
                                    "a'b,c",
                                    "q\"';\"x",
                                    "\\'';"};
  for (const std::string& name : HostileNames(500)) names.push_back(name);
  for (const std::string& name : names) {
    const std::string path = std::string("/home/u/") + name;
    SCOPED_TRACE(path);
    const std::optional<std::string> centred =
        SwayBackgroundCommand(path, WallpaperStyle::kCentred);
    ASSERT_TRUE(centred);
    const std::optional<Background> read = SwayReads(*centred);
    ASSERT_TRUE(read) << *centred;
    EXPECT_EQ(read->file, path) << *centred;
    EXPECT_EQ(read->mode, "center");
    EXPECT_EQ(read->colour, kSwayBackgroundColour);
    const std::optional<std::string> tiled =
        SwayBackgroundCommand(path, WallpaperStyle::kTiled);
    ASSERT_TRUE(tiled);
    const std::optional<Background> tiles = SwayReads(*tiled);
    ASSERT_TRUE(tiles) << *tiled;
    EXPECT_EQ(tiles->file, path);
    EXPECT_EQ(tiles->mode, "tile");
    EXPECT_EQ(tiles->colour, "");
  }
}

// sway's IPC ends a command at a line end, quoted or not.
TEST(SwayStore, APathHoldingALineEndIsNotSent) {
  EXPECT_EQ(
      SwayBackgroundCommand("/home/u/two\nlines.bmp", WallpaperStyle::kCentred),
      std::nullopt);
}

}  // namespace
}  // namespace tapestrel
