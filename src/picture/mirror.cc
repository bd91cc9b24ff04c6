#include "platform/windows_api.h"
#include "picture/frm_pics.h"
#include "run/declares.h"
#include "runtime/failure/checked.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/save/bitmap_saver.h"
#include "runtime/resume_next.h"

namespace tapestrel {

void FrmPics::Mirror(const std::string& fnam) {
  EnsureLoaded();
  ResumeNext rule{rt_};
  int32_t W = 0;
  int32_t H = 0;
  // A tile made after a failed step would not be the picture's (only
  // background without the picture, a fragment of it after a failed
  // resize): the old wallpaper is kept instead.
  const int reports_before = rt_.reports;

  rule([&] { picFrom().SetPicture(LoadPicture(fnam)); });
  rule([&] { picFrom().Refresh(); });
  rule([&] { picTo().Cls(); });
  rule([&] { rt_.ui.Yield(); });
  rule([&] { W = RoundToEven<int32_t>(picFrom().ScaleWidth() - 1); });
  rule([&] { H = RoundToEven<int32_t>(picFrom().ScaleHeight() - 2); });
  rule([&] {
    double width = CheckedMul<int32_t>(2, W) * rt_.ui.TwipsPerPixelX();
    double height = CheckedMul<int32_t>(2, H) * rt_.ui.TwipsPerPixelY();
    picTo().Move(picFrom().Left() + picFrom().Width() + 50, picFrom().Top(),
                 width, height);
  });
  rule([&] { rt_.ui.Yield(); });
  rule([&] { form().ZOrder(); });
  // GDI counts a negative extent from its origin inclusive, so the mirrored
  // copies start from the block's last column and row.
  rule([&] {
    StretchBlt(picTo().hDC(), 0, 0, W, H, picFrom().hDC(), 0, 0, W, H, SRCCOPY);
  });
  rule([&] {
    StretchBlt(picTo().hDC(), W, 0, W, H, picFrom().hDC(), W - 1, 0, -W, H,
               SRCCOPY);
  });
  rule([&] {
    StretchBlt(picTo().hDC(), 0, H, W, H, picFrom().hDC(), 0, H - 1, W, -H,
               SRCCOPY);
  });
  rule([&] {
    StretchBlt(picTo().hDC(), W, H, W, H, picFrom().hDC(), W - 1, H - 1, -W, -H,
               SRCCOPY);
  });
  rule([&] { picTo().Refresh(); });
  rule([&] { rt_.ui.Yield(); });
  rule([&] {
    if (rt_.reports == reports_before) {
      SavePicture(picTo().image(), WallpaperPath);
      saved_ = true;
    }
  });
}

}  // namespace tapestrel
