// A whole run of each format's row (formats.def), driven natively and under
// Wine: a row that a build has no decoder for fails its own case there.
#pragma once

#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "e2e/whole_run_cases.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel::test {

// Each format's picture as the mirror tile: every row read, composed and
// saved.
inline const std::vector<WholeRunCase>& EveryFormatCases() {
  static const std::vector<WholeRunCase> cases = [] {
    static std::deque<std::string> names;  // a case keeps only a pointer
    std::vector<WholeRunCase> made;
    for (const PictureFormatRow& row : PictureFormats()) {
      std::string name = row.name;
      name[0] = static_cast<char>(std::toupper(name[0]));
      names.push_back("MirrorOf" + name);
      const std::string file = std::string("a.") + row.extension;
      made.push_back({.name = names.back().c_str(),
                      .pictures = {{file, row.name, 40, 26}},
                      .list = {"{dir}/wall.bmp", "m,{dir}/" + file},
                      .bitmap = BitmapIs::kTile,
                      .from = file,
                      .tile = "1"});
    }
    return made;
  }();
  return cases;
}

}  // namespace tapestrel::test
