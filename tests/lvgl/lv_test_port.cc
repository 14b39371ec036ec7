// The toolkit's program hooks for host tests without the kernel: memory
// from the C library (counted, so that tests can check nothing leaks), no
// threads (the renderer then draws in the caller), trivial mutexes, and an
// assertion that ends the test program.
#include "lv_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {
std::mutex alloc_mutex;
std::map<void*, size_t>& live() {
    static std::map<void*, size_t> m;
    return m;
}
} // namespace

namespace lv_test {

size_t live_allocations() {
    std::lock_guard<std::mutex> g(alloc_mutex);
    return live().size();
}

} // namespace lv_test

extern "C" {

void* lv_malloc_core(size_t size) {
    void* p = std::malloc(size);
    std::lock_guard<std::mutex> g(alloc_mutex);
    live()[p] = size;
    return p;
}

void* lv_realloc_core(void* p, size_t new_size) {
    void* n = std::realloc(p, new_size);
    std::lock_guard<std::mutex> g(alloc_mutex);
    live().erase(p);
    live()[n] = new_size;
    return n;
}

void lv_free_core(void* p) {
    {
        std::lock_guard<std::mutex> g(alloc_mutex);
        live().erase(p);
    }
    std::free(p);
}

[[noreturn]] void lv_assert_handler(void) {
    std::fprintf(stderr, "LVGL Assert\n");
    std::abort();
}

lv_result_t lv_thread_init(lv_thread_t*, const char* const, lv_thread_prio_t, void (*)(void*), size_t, void*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_delete(lv_thread_t*) { return LV_RESULT_INVALID; }
lv_result_t lv_mutex_init(lv_mutex_t*) { return LV_RESULT_OK; }
lv_result_t lv_mutex_lock(lv_mutex_t*) { return LV_RESULT_OK; }
lv_result_t lv_mutex_lock_isr(lv_mutex_t*) { return LV_RESULT_OK; }
lv_result_t lv_mutex_unlock(lv_mutex_t*) { return LV_RESULT_OK; }
lv_result_t lv_mutex_delete(lv_mutex_t*) { return LV_RESULT_OK; }
lv_result_t lv_thread_sync_init(lv_thread_sync_t*) { return LV_RESULT_OK; }
lv_result_t lv_thread_sync_wait(lv_thread_sync_t*) { return LV_RESULT_OK; }
lv_result_t lv_thread_sync_signal(lv_thread_sync_t*) { return LV_RESULT_OK; }
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t*) { return LV_RESULT_OK; }
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) { return LV_RESULT_OK; }
}
