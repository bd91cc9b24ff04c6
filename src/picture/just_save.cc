#include "picture/frm_pics.h"
#include "run/declares.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/save/bitmap_saver.h"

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
