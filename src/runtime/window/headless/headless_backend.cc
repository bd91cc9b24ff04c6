#include "runtime/window/headless/headless_backend.h"

#include <cstdio>
#include <string>

#include "runtime/window/headless/headless_window.h"

namespace tapestrel {
namespace {

class HeadlessBackend : public Backend {
 public:
  void ShowMessage(const std::string& text, Icon icon) override {
    std::string block = std::string(kTitle) +
                        (icon == Icon::kError ? " [error]: " : " [warning]: ") +
                        text + "\n";
    std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
  }
  void Yield() override {}
  double TwipsPerPixelX() override { return 15; }
  double TwipsPerPixelY() override { return 15; }
  uint32_t SysColor(int index) override {
    return index == 5 ? 0xFFFFFF : 0x000000;
  }
  std::unique_ptr<WindowPeer> CreateWindowPeer(
      const WindowGeometry& geometry) override {
    return std::make_unique<HeadlessWindow>(geometry);
  }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() {
  return std::make_unique<HeadlessBackend>();
}

}  // namespace tapestrel
