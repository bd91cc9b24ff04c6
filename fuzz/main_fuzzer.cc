// A whole run of Main in-process on a fuzzed file list, over the recording
// backend. Line 1 is fixed to a bitmap in the scratch folder, so a run never
// writes outside it; the first byte is the random draw. Every run must end
// normally, with a report for each failure and nothing else shown. The
// target works in its scratch folder, so corpus paths must be absolute.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "runtime/pictures/image/image.h"
#include "runtime/pictures/save/bitmap_saver.h"
#include "support/bmp.h"
#include "support/recording_backend.h"

namespace {

std::string Setup() {
  using namespace tapestrel;
  const std::string& folder = tapestrel::fuzz::ScratchFolder();
  if (chdir(folder.c_str()) != 0) tapestrel::fuzz::Fail("chdir");
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  // Candidates the list can name by relative path.
  SavePicture(Image(3, 2, 0x336699), "a.bmp");
  SavePicture(Image(1, 1, 0xFFFFFF), "b.bmp");
  mkdir("d", 0700);
  return folder + "/list.txt";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapestrel;
  using namespace tapestrel::fuzz;
  static const std::string list = Setup();
  if (size < 1) return 0;
  const float draw = static_cast<float>(data[0]) / 256.0f;
  std::string text = "wall.bmp\r\n";
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  WriteWholeFile(list, reinterpret_cast<const uint8_t*>(text.data()),
                 text.size());
  unlink("wall.bmp");

  test::TestRuntime t(list, draw);
  const int status = test::RunMain(t);
  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK((status == 1) == !t.ui.messages.empty());
  for (const test::Message& m : t.ui.messages) {
    FUZZ_CHECK(m.icon == Icon::kWarning);
    FUZZ_CHECK(m.text.rfind("Error ", 0) == 0 && m.text.back() == '\'');
  }
  FUZZ_CHECK(t.ui.windows_alive == 0);
  // A clean run saved a picture.
  if (status == 0) {
    const test::Bmp bmp = test::ReadBmp("wall.bmp");
    FUZZ_CHECK(bmp.valid);
  }
  return 0;
}
