// A backend for tests: message boxes are captured, the draw is injected and
// the twips factors can differ per axis.
#pragma once

#include <string>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/random.h"
#include "runtime/runtime.h"
#include "runtime/window/backend.h"
#include "runtime/window/headless/headless_window.h"

namespace tapestrel::test {

struct Message {
  std::string text;
  Icon icon;
  bool operator==(const Message&) const = default;
};

class RecordingBackend : public Backend {
 public:
  void ShowMessage(const std::string& text, Icon icon) override;
  void Yield() override { ++yields; }
  double TwipsPerPixelX() override { return twips_x; }
  double TwipsPerPixelY() override { return twips_y; }
  uint32_t SysColor(int index) override {
    return index == 5 ? background : 0x000000;
  }
  std::unique_ptr<WindowPeer> CreateWindowPeer(
      const WindowGeometry& geometry) override;

  // Texts of the reports, in order.
  std::vector<std::string> Texts() const;

  std::vector<Message> messages;
  int yields = 0;
  double twips_x = 15;
  double twips_y = 15;
  uint32_t background = 0xFFFFFF;
  HeadlessWindow* window = nullptr;  // the last window made
  int windows_alive = 0;
  // Makes the next showings of a message fail, as a broken message box.
  int fail_next_messages = 0;
};

class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(float value) : value(value) {}
  void Randomize() override { ++seeded; }
  float Draw() override { return value; }
  float value;
  int seeded = 0;
};

// A runtime over a recording backend and a fixed draw.
struct TestRuntime {
  explicit TestRuntime(std::string argument = "", float draw = 0)
      : random(draw), rt{ui, random, std::move(argument)} {}
  RecordingBackend ui;
  FixedRandom random;
  Runtime rt;
};

// Runs Main to its end and returns the exit status.
int RunMain(TestRuntime& t);

}  // namespace tapestrel::test
