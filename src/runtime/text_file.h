// Sequential text input. CR LF, LF and a lone CR each end a line; the last
// line needs no line end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tapestrel {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Raises file-not-found, permission-denied or path/file-access failures.
  void Open(const std::string& path);
  // Raises input-past-end at the end; bad-file-number when not open. On a
  // failure `line` keeps its text.
  void ReadLine(std::string& line);
  // True at the end of the file, and for a file that was never opened.
  bool AtEnd();
  void Close();

 private:
  bool Fill();
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  // The line being read, kept between calls so that its buffer is reused.
  std::string text_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
};

}  // namespace tapestrel
