// GNOME, Budgie, Cinnamon and MATE read their wallpaper through GSettings.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

struct Schema {
  const char* id;
  const char* picture_keys[2];  // nullptr where the schema has fewer
  bool wants_uri;               // else a plain path
};

// Budgie shares GNOME's schema. GNOME shows picture-uri-dark under a dark
// style, so both name the bitmap.
constexpr Schema kSchemas[] = {
    {"org.gnome.desktop.background", {"picture-uri", "picture-uri-dark"}, true},
    {"org.cinnamon.desktop.background", {"picture-uri", nullptr}, true},
    {"org.mate.background", {"picture-filename", nullptr}, false},
};

// The three schemas share these picture-options nicks.
const char* StyleNick(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::kTiled:
      return "wallpaper";
    case WallpaperStyle::kCentred:
      return "centered";
  }
  return nullptr;
}

// GLib picks its default backend from GSETTINGS_BACKEND, else the best one
// installed. Naming a backend that is missing makes GLib warn on standard
// error, and the memory and null backends keep nothing, so only these two
// are used when one is named.
bool NamedBackendKeeps() {
  const char* named = std::getenv("GSETTINGS_BACKEND");
  return named == nullptr || std::strcmp(named, "dconf") == 0 ||
         std::strcmp(named, "keyfile") == 0;
}

bool Keeps(GSettingsBackend* backend) {
  const char* type = G_OBJECT_TYPE_NAME(backend);
  return std::strcmp(type, "GMemorySettingsBackend") != 0 &&
         std::strcmp(type, "GNullSettingsBackend") != 0;
}

// Sets a string key only where the installed schema has it, it is not
// locked down, and the value is one it accepts.
void SetString(GSettings* settings, GSettingsSchema* schema, const char* key,
               const std::string& text) {
  if (!g_settings_schema_has_key(schema, key) ||
      !g_settings_is_writable(settings, key))
    return;
  GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key);
  GVariant* value = g_variant_ref_sink(g_variant_new_string(text.c_str()));
  if (g_variant_type_equal(g_settings_schema_key_get_value_type(schema_key),
                           G_VARIANT_TYPE_STRING) &&
      g_settings_schema_key_range_check(schema_key, value))
    g_settings_set_value(settings, key, value);
  g_variant_unref(value);
  g_settings_schema_key_unref(schema_key);
}

void WriteSchema(GSettingsBackend* backend, GSettingsSchema* schema,
                 const Schema& known, const DesktopWallpaper& wallpaper) {
  // A style without its picture would restyle the old one.
  if (!known.wants_uri && !wallpaper.path) return;
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  // One change for the picture and its style together.
  g_settings_delay(settings);
  for (const char* key : known.picture_keys)
    if (key)
      SetString(settings, schema, key,
                known.wants_uri ? wallpaper.uri : *wallpaper.path);
  SetString(settings, schema, "picture-options", StyleNick(wallpaper.style));
  g_settings_apply(settings);
  g_object_unref(settings);
}

}  // namespace

void WriteGSettingsStore(const DesktopWallpaper& wallpaper, StoreSession&,
                         StoreDeadline deadline) {
  // dconf's write cannot be given a bound of its own: the caller's holds.
  if (MillisecondsLeft(deadline) == 0) return;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr || !NamedBackendKeeps()) return;
  GSettingsSchema* schemas[std::size(kSchemas)] = {};
  bool any = false;
  for (size_t i = 0; i < std::size(kSchemas); ++i) {
    schemas[i] = g_settings_schema_source_lookup(source, kSchemas[i].id, TRUE);
    any = any || schemas[i] != nullptr;
  }
  // Without a known schema the backend is never even loaded.
  if (any) {
    GSettingsBackend* backend = g_settings_backend_get_default();
    if (Keeps(backend)) {
      for (size_t i = 0; i < std::size(kSchemas); ++i)
        if (schemas[i])
          WriteSchema(backend, schemas[i], kSchemas[i], wallpaper);
      // dconf writes in the background; the run must not end before.
      g_settings_sync();
    }
    g_object_unref(backend);
  }
  for (GSettingsSchema* schema : schemas)
    if (schema) g_settings_schema_unref(schema);
}

}  // namespace tapestrel
