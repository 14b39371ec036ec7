/*
 * Loading tries the baked table, then the cache, then the font file, and hands out a bare font
 * pointer. Unloading finds the cache entry by that pointer and takes one reference back. Both end
 * in the same eviction step when they have added an entry or released a reference, so the cache
 * shrinks only during such calls. One mutex covers the map, the reference counts and the access
 * counter. Baked fonts never enter the map and are not counted.
 */
#include "font_registry.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/mutex.h>
#include <quor/core/record.h>
#include <storage/storage.h>

#include "font_registry_map.h"

#include <cstring>

#define TAG "FontRegistry"

// Eviction starts at this many cached fonts.
#define FONT_REGISTRY_CACHE_SIZE 8

struct FontRegistry {
    Storage* storage;
    QuorMutex* mutex;
    // Adding or removing an entry may move the map, so those calls take the address of this
    // pointer, and entry pointers must not be kept across them.
    FontRegistryLoadedFont* loaded_fonts; // string-keyed map, keys owned
    // A logical clock: it goes up on each cache hit and each new load, not on unload, so a smaller
    // last_access means a font requested longer ago.
    size_t access_counter;
};

extern "C" const FontRegistryBaked font_registry_baked[3] = {
    {"/ext/apps_assets/shared/fonts/lumo_regular_5.font", &lv_font_lumo_regular_5},
    {"/ext/apps_assets/shared/fonts/lumo_regular_9.font", &lv_font_lumo_regular_9},
    {"/ext/apps_assets/shared/fonts/lumo_regular_7.font", &lv_font_lumo_regular_7},
};

namespace {

const lv_font_t* const default_font = &lv_font_lumo_regular_5;

// Holds the registry's mutex for a scope, early returns included. The mutex is not recursive, so a
// function holding it must not call another that locks; evict therefore relies on its caller's
// lock.
class Locked {
public:
    explicit Locked(FontRegistry* r) : r_(r) { quor_check(quor_mutex_acquire(r_->mutex, QuorWaitForever) == QuorStatusOk); }
    ~Locked() { quor_check(quor_mutex_release(r_->mutex) == QuorStatusOk); }

private:
    FontRegistry* r_;
};

// Reads only constant data, so it can run before the lock is taken.
bool is_baked(const lv_font_t* font) {
    for(const FontRegistryBaked& b : font_registry_baked)
        if(b.font == font) return true;
    return font == default_font;
}

// At most one unreferenced font leaves the cache per call, the one used
// longest ago (the first in map order on a tie).
void evict(FontRegistry* r) {
    size_t n = font_registry_map_count(r->loaded_fonts);
    // With 8 entries and one idle, that one goes and 7 remain. If all 8 are referenced nothing
    // goes, and the cache may grow beyond 8 until references are given back.
    if(n < FONT_REGISTRY_CACHE_SIZE) return;
    FontRegistryLoadedFont* victim = nullptr;
    for(size_t i = 0; i < n; i++) {
        FontRegistryLoadedFont* e = font_registry_map_at(r->loaded_fonts, i);
        if(e->references == 0 && (victim == nullptr || e->last_access < victim->last_access)) victim = e;
    }
    if(victim == nullptr) return;
    QUOR_LOG_T(TAG, "Font \"%s\": evicting from cache", victim->key);
    // The font is destroyed while the entry can still be read; after the removal below, victim no
    // longer points to a valid entry.
    lv_binfont_destroy(victim->loaded_data);
    font_registry_map_remove(&r->loaded_fonts, victim->key);
}

} // namespace

extern "C" {

void font_registry_startup(void) {
    auto* r = static_cast<FontRegistry*>(quor_malloc(sizeof(FontRegistry)));
    r->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    r->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    r->loaded_fonts = font_registry_map_new();
    quor_record_create(RECORD_FONT_REGISTRY, r);
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    quor_assert(registry);
    quor_assert(font_path);
    Locked lock(registry);
    for(const FontRegistryBaked& b : font_registry_baked) {
        if(strcmp(b.simulated_path, font_path) == 0) {
            QUOR_LOG_T(TAG, "Font \"%s\": baked", font_path);
            return b.font;
        }
    }
    FontRegistryLoadedFont* cached = font_registry_map_find(registry->loaded_fonts, font_path);
    if(cached) {
        cached->references++;
        cached->last_access = ++registry->access_counter;
        QUOR_LOG_T(TAG, "Font \"%s\": references=%zu (+1)", font_path, cached->references);
        // The font itself is returned, not the entry, so the caller's pointer survives a move of
        // the map.
        return cached->loaded_data;
    }
    // Loading under the lock makes other callers wait, but two threads asking for the same path
    // cannot both load it.
    lv_font_t* font = lv_binfont_create(font_path);
    if(font == nullptr) {
        QUOR_LOG_W(TAG, "Font \"%s\" failed to load, using default", font_path);
        // Failures are not cached, so the next request for this path tries the file again.
        return default_font;
    }
    ++registry->access_counter;
    QUOR_LOG_T(TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
    font_registry_map_put(&registry->loaded_fonts, font_path, font, registry->access_counter);
    // The new entry already has one reference, so it cannot be the victim of its own insertion.
    evict(registry);
    return font;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    quor_assert(registry);
    quor_assert(font);
    if(is_baked(font)) return;
    Locked lock(registry);
    FontRegistryLoadedFont* entry = nullptr;
    size_t n = font_registry_map_count(registry->loaded_fonts);
    for(size_t i = 0; i < n && entry == nullptr; i++) {
        FontRegistryLoadedFont* e = font_registry_map_at(registry->loaded_fonts, i);
        if(e->loaded_data == font) entry = e;
    }
    // Also stops an unload too many: an idle font may still be cached, with its count at 0, and
    // the unsigned count would wrap.
    quor_check(entry && entry->references > 0, "Font provided to `unload` is not loaded in this FontRegistry");
    entry->references--;
    QUOR_LOG_T(TAG, "Font \"%s\": references=%zu (-1)", entry->key, entry->references);
    // May destroy the font just released, so entry must not be used afterwards.
    evict(registry);
}

size_t font_registry_get_cached_count(FontRegistry* registry) {
    quor_assert(registry);
    Locked lock(registry);
    return font_registry_map_count(registry->loaded_fonts);
}

bool font_registry_is_cached(FontRegistry* registry, const char* font_path) {
    quor_assert(registry);
    quor_assert(font_path);
    Locked lock(registry);
    return font_registry_map_find(registry->loaded_fonts, font_path) != nullptr;
}

// A result of 0 also fits a font that is cached but idle; font_registry_is_cached tells the two
// apart.
size_t font_registry_get_references(FontRegistry* registry, const char* font_path) {
    quor_assert(registry);
    quor_assert(font_path);
    Locked lock(registry);
    FontRegistryLoadedFont* e = font_registry_map_find(registry->loaded_fonts, font_path);
    return e ? e->references : 0;
}
}
