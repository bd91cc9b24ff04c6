#include "picture/frm_pics.h"

#include "platform/windows_api.h"
#include "runtime/window/surface.h"

namespace tapestrel {
namespace {

constexpr FormSpec kFrmPics = {3480, 1635, 10710, 8100};

constexpr SurfaceSpec kPicTo = {.left = 1575,
                                .top = 3075,
                                .width = 4740,
                                .height = 4590,
                                .back_color = kSysWindowBackground,
                                .auto_size = false};
constexpr SurfaceSpec kPicFrom = {.left = 300,
                                  .top = 300,
                                  .width = 2940,
                                  .height = 1740,
                                  .back_color = kSysWindowBackground,
                                  .auto_size = true};

}  // namespace

void FrmPics::Load() {
  if (!form_) {
    auto form = std::make_unique<Form>(rt_.ui, kFrmPics);
    auto pic_to = form->AddSurface(kPicTo);
    auto pic_from = form->AddSurface(kPicFrom);
    form_ = std::move(form);
    picTo_ = std::move(pic_to);
    picFrom_ = std::move(pic_from);
  }
  Form_Load();
}

void FrmPics::EnsureLoaded() {
  if (!form_) Load();
}

void FrmPics::Form_Load() {
  form_->Move(0, 0);
  HWND window = form_->hWnd();
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  form_->Show();
}

}  // namespace tapestrel
