// Sequential text input. CR LF, LF and a lone CR each end a line; the last
// line needs no line end. A UTF-8 byte-order mark at the very start of the
// file is no part of line 1. A file that starts with a UTF-16 mark (either
// byte order, as Notepad's "Unicode" saves) is read as UTF-16 and its text
// turned into the system's code page (code_page.h).
#pragma once

#include <string>

#include "runtime/files/input_file.h"

namespace tapestrel {

class TextFile {
 public:
  // The longest line that is kept, in bytes of the system's code page
  // whatever the file's form. No name either system accepts needs more:
  // Windows takes 32,767 UTF-16 units, up to twice as many bytes in a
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
  bool ReadPiece();
  void TakeUtf16(size_t size, bool at_end);
  InputFile file_;
  std::string buffer_;  // text in the system's code page
  // The line being read, kept between calls so that its buffer is reused.
  std::string text_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
  bool at_start_ = false;
  // A UTF-16 file's bytes as read, those of a character not yet whole (an
  // odd byte, a high surrogate) first, and its units.
  bool utf16_ = false;
  bool big_endian_ = false;
  std::string raw_;
  size_t held_ = 0;
  std::u16string units_;
};

}  // namespace tapestrel
