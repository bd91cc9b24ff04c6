#include "picture/frm_pics.h"
#include "picture/phase_clock.h"
#include "run/declares.h"
#include "runtime/pictures/bitmap_saver.h"
#include "runtime/pictures/picture.h"

namespace tapestrel {

void FrmPics::JustSave(std::string fname) {
  EnsureLoaded();
  PhaseEnds("start");
  picTo().SetAutoSize(true);
  picTo().SetPicture(LoadPicture(fname));
  PhaseEnds("decode");
  rt_.ui.Yield();
  SavePicture(picTo().image(), WallpaperPath);
  saved_ = true;
  PhaseEnds("save");
}

}  // namespace tapestrel
