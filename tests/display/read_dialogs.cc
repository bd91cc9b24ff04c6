// Prints the accessibility tree of every program on the session's bus: one
// line per element, indented by depth, its role, a tab and its name or text.
// Lets the display test read a message box's kind and text.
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

// Keeps one element on one line, its line breaks visible.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Print(AtspiAccessible* element, int depth) {
  gchar* role = atspi_accessible_get_role_name(element, nullptr);
  std::string text = Text(element);
  std::printf("%*s%s\t%s\n", 2 * depth, "", role ? role : "?",
              Escaped(text).c_str());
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
