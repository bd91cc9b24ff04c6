// The work window: picFrom loads the picture, picTo composes and saves it.
#pragma once

#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "runtime/window/form.h"
#include "runtime/window/surface.h"

namespace tapestrel {

class FrmPics {
 public:
  explicit FrmPics(Runtime& rt) : rt_(rt) {}

  // Creates the window and its surfaces if they do not exist yet, then runs
  // Form_Load. A failure ends it and goes to the caller.
  void Load();

  // Writes the picture unchanged to WallpaperPath. A failure ends it.
  void JustSave(std::string fname);
  // Writes the 2W x 2H mirror tile to WallpaperPath; reports its own
  // failures and always returns.
  void Mirror(const std::string& fnam);

  // Whether JustSave or Mirror wrote the bitmap; if not, what was at
  // WallpaperPath before, if anything, is there still.
  bool saved() const { return saved_; }

  Form& form() { return *form_; }
  Surface& picFrom() { return *picFrom_; }
  Surface& picTo() { return *picTo_; }

 private:
  void Form_Load();
  // Operations on a window that is not there load it first.
  void EnsureLoaded();

  Runtime& rt_;
  std::unique_ptr<Form> form_;
  std::unique_ptr<Surface> picFrom_;
  std::unique_ptr<Surface> picTo_;
  bool saved_ = false;
};

}  // namespace tapestrel
