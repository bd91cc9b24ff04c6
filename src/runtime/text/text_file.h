// Sequential text input. CR LF, LF and a lone CR each end a line; the last
// line needs no line end. A UTF-8 byte-order mark at the very start of the
// file is no part of line 1.
#pragma once

#include <string>
#include <vector>

#include "runtime/files/input_file.h"

namespace tapestrel {

class TextFile {
 public:
  // The longest line that is kept. No name either system accepts needs
  // more: Windows takes 32,767 UTF-16 units, up to twice as many bytes in a
  // double-byte ANSI code page, and Linux 4,096 bytes.
  static constexpr size_t kMaxLine = 64 * 1024;

  // Raises file-not-found, permission-denied or path/file-access failures;
  // only a regular file opens.
  void Open(const std::string& path);
  // Raises input-past-end at the end; bad-file-number when not open. A line
  // longer than kMaxLine is passed over and raises overflow. On a failure
  // `line` keeps its text.
  void ReadLine(std::string& line);
  // True at the end of the file, and for a file that was never opened.
  bool AtEnd();
  void Close();

 private:
  bool Fill();
  InputFile file_;
  std::vector<char> buffer_;
  // The line being read, kept between calls so that its buffer is reused.
  std::string text_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
  bool at_start_ = false;
};

}  // namespace tapestrel
