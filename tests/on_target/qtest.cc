/*
 * Links the test cases into a list as their registrars are constructed and runs them one after
 * another; a case fails when the shared failure counter moves during its turn, through a check or
 * through the heap comparison after its body.
 */
#include "qtest.h"

#include "log_line.h"

#include <print/print.h>
#include <quor/core/memmgr.h>

#include <cstring>

namespace qtest {

namespace {

Case* first = nullptr;
// Points at the link to fill next: `first` itself while the list is empty, then the newest case's
// `next`. It is constant-initialised, so it is valid before any Registrar constructor runs.
Case** last = &first;
int failed_checks = 0;
uint32_t heap_kept = 0;

} // namespace

Registrar::Registrar(Case* c) {
    // In registration order, which is the link order of the test files.
    *last = c;
    last = &c->next;
}

void keep_heap(uint32_t bytes) { heap_kept += bytes; }

void check(bool ok, const char* expression, const char* file, int line) {
    if(ok) return;
    failed_checks++;
    log_line("%s:%d: check failed: %s\r\n", file, line, expression);
}

void check_eq(uint32_t actual, uint32_t expected, const char* expression, const char* file, int line) {
    if(actual == expected) return;
    failed_checks++;
    log_line("%s:%d: check failed: %s (%lu, expected %lu)\r\n", file, line, expression, (unsigned long)actual,
        (unsigned long)expected);
}

int run_all(const char* filter) {
    int ran = 0;
    int failed = 0;
    for(Case* c = first; c; c = c->next) {
        char full[96];
        quor_snprintf(full, sizeof full, "%s.%s", c->suite, c->name);
        if(filter && *filter && !std::strstr(full, filter)) continue;
        log_line("[ RUN      ] %s\r\n", full);
        int before = failed_checks;
        size_t heap_before = memmgr_get_free_heap();
        heap_kept = 0;
        c->body();
        // Bytes declared as kept are added back: 1000 free before, 900 after and 100 kept compare
        // equal. A surplus fails as well.
        size_t heap_after = memmgr_get_free_heap() + heap_kept;
        if(heap_after != heap_before) {
            failed_checks++;
            log_line("heap: %ld bytes not given back\r\n", (long)heap_before - (long)heap_after);
        }
        bool ok = failed_checks == before;
        log_line("[ %s ] %s\r\n", ok ? "     OK" : "FAILED ", full);
        ran++;
        if(!ok) failed++;
    }
    log_line("%d tests ran, %d failed\r\n", ran, failed);
    return failed;
}

} // namespace qtest
