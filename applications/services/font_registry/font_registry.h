// Font registry (record "font_registry"): the fonts of all views, shared and
// counted. A view asks for a font by its file path and gets a compiled-in
// ("baked") font for the three baked paths, an already loaded font, or a
// font newly loaded from the card; fonts nobody holds stay cached until the
// cache holds eight, then the least recently used of them is dropped.
#pragma once

#include <lvgl.h>

#include <cstddef>

extern "C" {

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

// The compiled-in fonts: 1 bit a pixel, 238 glyphs, line heights 9, 11
// and 13. lumo_regular_5 is also the font of every load that fails.
extern const lv_font_t lv_font_lumo_regular_5;
extern const lv_font_t lv_font_lumo_regular_7;
extern const lv_font_t lv_font_lumo_regular_9;

typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

extern const FontRegistryBaked font_registry_baked[3];

// Start-up hook: allocates the registry and publishes "font_registry".
void font_registry_startup(void);

// Never NULL: a font that cannot be loaded is replaced by the default font.
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);
// Gives back one reference; baked fonts (and the default) are ignored. A
// font the registry did not hand out is a fatal error.
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

// Diagnostics: fonts held in the cache (referenced or not), whether the
// font of `font_path` is among them, and its references (0 when not cached).
size_t font_registry_get_cached_count(FontRegistry* registry);
bool font_registry_is_cached(FontRegistry* registry, const char* font_path);
size_t font_registry_get_references(FontRegistry* registry, const char* font_path);
}
