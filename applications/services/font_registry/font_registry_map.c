#include "font_registry_map.h"

// The Core heap (quor/core/memmgr.h is C++).
void* quor_realloc(void* ptr, size_t size);
void quor_free(void* ptr);

// stb_ds takes its memory from the Core heap like everything else.
#define STBDS_REALLOC(context, ptr, size) quor_realloc((ptr), (size))
#define STBDS_FREE(context, ptr) quor_free(ptr)
#define STB_DS_IMPLEMENTATION
#include <stb_ds.h>

FontRegistryLoadedFont* font_registry_map_new(void) {
    FontRegistryLoadedFont* map = NULL;
    sh_new_strdup(map);
    return map;
}

size_t font_registry_map_count(FontRegistryLoadedFont* map) { return (size_t)shlen(map); }

FontRegistryLoadedFont* font_registry_map_at(FontRegistryLoadedFont* map, size_t i) { return &map[i]; }

FontRegistryLoadedFont* font_registry_map_find(FontRegistryLoadedFont* map, const char* key) {
    ptrdiff_t i = shgeti(map, key);
    return i < 0 ? NULL : &map[i];
}

void font_registry_map_put(FontRegistryLoadedFont** map, const char* key, lv_font_t* font, size_t access) {
    FontRegistryLoadedFont e = {(char*)key, font, 1, access};
    shputs(*map, e);
}

void font_registry_map_remove(FontRegistryLoadedFont** map, const char* key) {
    // The key may be the entry's own copy, which the removal frees.
    ptrdiff_t i = shgeti(*map, key);
    if(i >= 0) (void)shdel(*map, (*map)[i].key);
}
