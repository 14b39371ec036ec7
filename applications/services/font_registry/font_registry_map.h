// The registry's cache: a string-keyed hash map (stb_ds) that owns copies
// of its keys. Plain C underneath; only the registry touches it, under its
// mutex.
#pragma once

#include <lvgl.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char* key; // the font path
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;
} FontRegistryLoadedFont;

FontRegistryLoadedFont* font_registry_map_new(void);
size_t font_registry_map_count(FontRegistryLoadedFont* map);
// Entry i in map order (i below the count).
FontRegistryLoadedFont* font_registry_map_at(FontRegistryLoadedFont* map, size_t i);
FontRegistryLoadedFont* font_registry_map_find(FontRegistryLoadedFont* map, const char* key);
// A new entry with one reference.
void font_registry_map_put(FontRegistryLoadedFont** map, const char* key, lv_font_t* font, size_t access);
void font_registry_map_remove(FontRegistryLoadedFont** map, const char* key);

#ifdef __cplusplus
}
#endif
