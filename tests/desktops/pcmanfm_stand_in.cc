// Stands in for pcmanfm-qt and pcmanfm, as the name it is started by says.
//   NAME --desktop [--profile=P]   the session's desktop (or, with
//   NAME --daemon-mode ...         --daemon-mode, a file manager waiting for
//                                  windows): pcmanfm-qt owns its name on the
//                                  session bus; both wait to be ended
//   NAME ARGS...                   a later instance, which hands its command
//                                  line on: kept, NUL-separated, in
//                                  $XDG_RUNTIME_DIR/NAME.told; pcmanfm-qt then
//                                  saves its settings file as the real one
//                                  does, the picture it was given and the
//                                  mode it had ("stretch")
// With PCMANFM_STAND_IN_SILENT set, a later instance never ends, as one
// whose desktop never answers.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whole or not at all, so a reader never sees half of it.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  if (FILE* f = std::fopen(temporary.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(temporary.c_str(), path.c_str());
  }
}

std::string After(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
      return argv[i] + std::strlen(prefix);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = g_path_get_basename(argv[0]);
  const bool qt = name == "pcmanfm-qt";
  if (argc > 1 && (std::strcmp(argv[1], "--desktop") == 0 ||
                   std::strcmp(argv[1], "--daemon-mode") == 0)) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    if (qt)
      g_bus_own_name(G_BUS_TYPE_SESSION, "org.pcmanfm.PCManFM",
                     G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    g_main_loop_run(loop);
    return 0;
  }
  std::string told;
  for (int i = 0; i < argc; ++i) told += std::string(argv[i]) + '\0';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return 1;
  WriteWhole(std::string(runtime) + "/" + name + ".told", told);
  if (std::getenv("PCMANFM_STAND_IN_SILENT"))
    for (;;) pause();
  if (qt)
    WriteWhole(std::string(g_get_user_config_dir()) + "/pcmanfm-qt/" +
                   After(argc, argv, "--profile=") + "/settings.conf",
               "[Desktop]\nWallpaper=" + After(argc, argv, "--set-wallpaper=") +
                   "\nWallpaperMode=stretch\n");
  return 0;
}
