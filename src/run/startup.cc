// Main: the file list, the pick, and applying it.
#include <string>
#include <vector>

#include "desktop/wallpaper_settings.h"
#include "picture/frm_pics.h"
#include "run/declares.h"
#include "runtime/failure/checked.h"
#include "runtime/files/path_lock.h"
#include "runtime/resume_next.h"
#include "runtime/text/text.h"
#include "runtime/text/text_file.h"

namespace tapestrel {
namespace {

// An index outside the list is a failure, not a stray read.
std::string& At(std::vector<std::string>& list, int16_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size())
    Raise(Err::kSubscriptOutOfRange);
  return list[static_cast<size_t>(index)];
}

}  // namespace

void Main(Runtime& rt) {
  std::vector<std::string> Candidates(1);
  ResumeNext rule{rt};
  int16_t CandidateCount = 0;
  std::string Style;
  std::string path;
  float draw = 0;
  int16_t picked = 0;
  int16_t comma = 0;

  // Is the file list there?
  if (rule.test([&] { return !FileExists(rt.argument_text); })) {
    rule([&] {
      rt.ui.ShowMessage("File list " + rt.argument_text + "\r\nnot found!",
                        Icon::kError);
    });
    EndWithoutFileList();
  }

  // Read the file list.
  TextFile list;
  rule([&] { list.Open(rt.argument_text); });
  rule([&] { list.ReadLine(WallpaperPath); });
  // A failed end-of-file test ends reading: nothing more can be read.
  while (!rule.test([&] { return list.AtEnd(); })) {
    rule([&] { Candidates.resize(static_cast<size_t>(CandidateCount) + 1); });
    rule([&] { list.ReadLine(At(Candidates, CandidateCount)); });
    int16_t line_comma = 0;
    std::string line_path;
    rule([&] { line_comma = InStr(1, At(Candidates, CandidateCount), ","); });
    if (rule.test([&] { return line_comma > 0; }))
      rule([&] {
        line_path = Trim(Mid(At(Candidates, CandidateCount),
                             CheckedAdd<int16_t>(line_comma, 1)));
      });
    else
      rule([&] { line_path = Trim(At(Candidates, CandidateCount)); });
    if (rule.test([&] { return FileExists(line_path); }))
      rule([&] { CandidateCount = CheckedAdd<int16_t>(CandidateCount, 1); });
    else
      rule([&] { At(Candidates, CandidateCount).clear(); });
  }
  rule([&] { list.Close(); });
  rule([&] { CandidateCount = Narrow<int16_t>(Candidates.size() - 1); });
  if (rule.test([&] { return !At(Candidates, CandidateCount).empty(); }))
    rule([&] { CandidateCount = CheckedAdd<int16_t>(CandidateCount, 1); });

  // Pick one.
  rule([&] { rt.random.Randomize(); });
  rule([&] { draw = rt.random.Draw(); });
  // Exact in double: a float product could round up to the count itself.
  rule([&] {
    picked = TruncateToInt<int16_t>(
        static_cast<double>(static_cast<float>(CandidateCount)) * draw);
  });
  rule([&] { comma = InStr(1, At(Candidates, picked), ","); });
  if (rule.test([&] { return comma > 0; })) {
    rule([&] { Style = LCase(Trim(FirstChar(At(Candidates, picked)))); });
    rule([&] {
      path = Trim(Mid(At(Candidates, picked), CheckedAdd<int16_t>(comma, 1)));
    });
  } else {
    rule([&] { path = Trim(At(Candidates, picked)); });
    rule([&] { Style = kStyleNoComma; });
  }

  // Apply it: the bitmap and the settings that describe it one run at a
  // time, so that of runs at once the last leaves both.
  const PathLock turn(WallpaperPath);
  FrmPics frmPics(rt);
  rule([&] { frmPics.Load(); });
  if (rule.test([&] { return Style == kStyleMirror; })) {
    rule([&] { frmPics.Mirror(path); });
    rule([&] { Style = kStyleTiled; });
  } else {
    rule([&] { frmPics.JustSave(path); });
  }
  RecordWallpaperSettings(rule, Style, frmPics.saved());
  End(rt);
}

}  // namespace tapestrel
