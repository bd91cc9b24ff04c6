#include "picture/frm_pics.h"
#include "run/declares.h"
#include "runtime/pictures/bitmap_saver.h"
#include "runtime/pictures/picture.h"

namespace tapestrel {

void FrmPics::JustSave(std::string fname) {
  EnsureLoaded();
  picTo().SetAutoSize(true);
  picTo().SetPicture(LoadPicture(fname));
  rt_.ui.Yield();
  SavePicture(picTo().image(), WallpaperPath);
  saved_ = true;
}

}  // namespace tapestrel
