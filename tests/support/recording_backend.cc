#include "support/recording_backend.h"

#include "run/declares.h"

namespace tapestrel::testing {

void RecordingBackend::ShowMessage(const std::string& text, Icon icon) {
  if (fail_next_messages > 0) {
    --fail_next_messages;
    throw Failure{-2147024882, "Message box failed"};
  }
  messages.push_back({text, icon});
}

std::unique_ptr<WindowPeer> RecordingBackend::CreateWindowPeer(
    const WindowGeometry& geometry) {
  auto peer = std::make_unique<HeadlessWindow>(geometry);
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

}  // namespace tapestrel::testing
