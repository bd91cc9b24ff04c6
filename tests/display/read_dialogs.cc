// Prints what the accessibility tree shows of every window of every running
// program: one line per element, its role, a tab and its name or text. Lets
// the display test read a message box's icon type and text.
#include <atspi/atspi.h>

#include <cstdio>
#include <string>

namespace {

std::string Text(AtspiAccessible* element) {
  std::string text;
  gchar* name = atspi_accessible_get_name(element, nullptr);
  if (name != nullptr) text = name;
  g_free(name);
  if (!text.empty()) return text;
  if (AtspiText* iface = atspi_accessible_get_text_iface(element)) {
    gchar* all = atspi_text_get_text(iface, 0, -1, nullptr);
    if (all != nullptr) text = all;
    g_free(all);
    g_object_unref(iface);
  }
  return text;
}

void Print(AtspiAccessible* element, int depth) {
  gchar* role = atspi_accessible_get_role_name(element, nullptr);
  std::string text = Text(element);
  // Keeps one element on one line.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  std::printf("%*s%s\t%s\n", 2 * depth, "", role ? role : "?", text.c_str());
  g_free(role);
  const int count = atspi_accessible_get_child_count(element, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child =
        atspi_accessible_get_child_at_index(element, i, nullptr);
    if (child == nullptr) continue;
    Print(child, depth + 1);
    g_object_unref(child);
  }
}

}  // namespace

int main() {
  if (atspi_init() < 0) {
    std::fprintf(stderr, "read_dialogs: no accessibility bus\n");
    return 2;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return 2;
  Print(desktop, 0);
  g_object_unref(desktop);
  return 0;
}
