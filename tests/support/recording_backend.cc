#include "support/recording_backend.h"

#include "run/declares.h"

namespace tapestrel::test {

void RecordingBackend::ShowMessage(const std::string& text, Icon icon) {
  if (fail_next_messages > 0) {
    --fail_next_messages;
    throw Failure{-2147024882, "Message box failed"};
  }
  messages.push_back({text, icon});
}

namespace {

// Counts itself out when the runtime lets the window go.
class CountedWindow : public HeadlessWindow {
 public:
  CountedWindow(const WindowGeometry& g, int& alive)
      : HeadlessWindow(g), alive_(alive) {
    ++alive_;
  }
  ~CountedWindow() override { --alive_; }

 private:
  int& alive_;
};

}  // namespace

std::unique_ptr<WindowPeer> RecordingBackend::CreateWindowPeer(
    const WindowGeometry& geometry) {
  auto peer = std::make_unique<CountedWindow>(geometry, windows_alive);
  window = peer.get();
  return peer;
}

std::vector<std::string> RecordingBackend::Texts() const {
  std::vector<std::string> texts;
  for (const Message& m : messages) texts.push_back(m.text);
  return texts;
}

int RunMain(TestRuntime& t) {
  WallpaperPath.clear();
  try {
    Main(t.rt);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

}  // namespace tapestrel::test
