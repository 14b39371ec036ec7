/*
 * Wraps the program's three memory hooks with fixed handling of zero sizes, null pointers and
 * overflowing products.
 */
#include "lv_mem.h"

#include "../misc/lv_assert.h"

#include <cstring>

extern "C" {

void lv_mem_init(void) {}
void lv_mem_deinit(void) {}

void * lv_malloc(size_t size) {
    if(size == 0) size = 1;
    void * p = lv_malloc_core(size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void * lv_malloc_zeroed(size_t size) {
    void * p = lv_malloc(size);
    if(p) memset(p, 0, size);
    return p;
}

void * lv_zalloc(size_t size) { return lv_malloc_zeroed(size); }

void * lv_calloc(size_t num, size_t size) {
    // Dividing detects a product that would wrap: with a 32-bit size_t, 65536 * 65536 would come
    // out as 0.
    if(size != 0 && num > SIZE_MAX / size) return nullptr;
    return lv_malloc_zeroed(num * size);
}

void * lv_realloc(void * data_p, size_t new_size) {
    if(new_size == 0) {
        lv_free(data_p);
        return nullptr;
    }
    if(data_p == nullptr) return lv_malloc(new_size);
    void * p = lv_realloc_core(data_p, new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void * lv_reallocf(void * data_p, size_t new_size) {
    void * p = lv_realloc(data_p, new_size);
    // For size 0 lv_realloc has already freed the block, so only a failed resize frees it here.
    if(p == nullptr && new_size != 0) lv_free(data_p);
    return p;
}

void lv_free(void * data) {
    if(data) lv_free_core(data);
}

void lv_mem_monitor(lv_mem_monitor_t * mon_p) { memset(mon_p, 0, sizeof(*mon_p)); }

}  // extern "C"
