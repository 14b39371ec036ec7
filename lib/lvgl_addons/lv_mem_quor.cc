// The toolkit's memory is the Core heap's (zero-filled, never null), and
// its failed assertions are crashes with the toolkit's own text.
#include <lvgl.h>

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

extern "C" {

void* lv_malloc_core(size_t size) { return quor_malloc(size); }
void* lv_realloc_core(void* p, size_t new_size) { return quor_realloc(p, new_size); }
void lv_free_core(void* p) { quor_free(p); }

void lv_assert_handler(void) { quor_crash("LVGL Assert"); }
}
