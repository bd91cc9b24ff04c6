// The desktops' own settings files, which the LXQt and LXDE stores change
// in place of the programs that own them: read once and bounded, replaced
// whole with everything else about them kept, under the lock their program
// takes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/linux/store_writers.h"

namespace tapestrel {

// A settings file larger than this is passed over: far above any real one
// (pcmanfm-qt's is a few kilobytes), it bounds the time and memory an edit
// costs.
inline constexpr off_t kMaxSettingsBytes = 1 << 20;

class SettingsFile {
 public:
  // The file at `path`, read whole, when it is a regular file of this
  // user's own (a link is not followed) no larger than kMaxSettingsBytes;
  // the temporaries that ended edits of it left are removed.
  static std::optional<SettingsFile> Read(const std::string& path);

  SettingsFile(SettingsFile&& other) noexcept;
  SettingsFile& operator=(SettingsFile&&) = delete;
  ~SettingsFile();

  const std::string& text() const { return text_; }

  // Replaces the file with `text`, its owner, group, mode and extended
  // attributes as they were. The new file is written beside it unnamed and
  // named only once whole and flushed, then renamed over it, so the
  // desktop never reads half of it; where the file system cannot make an
  // unnamed file, its name is one that the next Read removes once its
  // writer is gone. False, the file as it was, when any of that cannot
  // be done, or when the file was replaced by another since it was read.
  bool Replace(const std::string& text) const;

 private:
  SettingsFile(std::string path, int fd, const struct stat& info,
               std::string text);

  std::string path_;
  int fd_;  // kept open: its extended attributes are copied from it
  struct stat info_;
  std::string text_;
};

// Qt's lock on a settings file, "FILE.lock", which pcmanfm-qt takes for
// each save, and under which it reads the file again before it writes: a
// save of its between our reading and our renaming would be lost without
// it. Taken as Qt takes it (a file made only if absent, locked, naming this
// process), waiting until the deadline while another holds it; a lock its
// holder left behind, as Qt judges, is removed as Qt removes it.
class QtSettingsLock {
 public:
  QtSettingsLock(const std::string& settings_path, StoreDeadline deadline);
  ~QtSettingsLock();
  QtSettingsLock(const QtSettingsLock&) = delete;
  QtSettingsLock& operator=(const QtSettingsLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tapestrel
