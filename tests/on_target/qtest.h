// A small self-checking test runner for firmware running on the real
// instruction set (QEMU's Cortex-M33 board): no host, no GoogleTest. Tests
// register themselves at static construction; the runner calls each in the
// test thread, reports on the log and counts failed checks.
//
//   QTEST(Suite, Name) { QCHECK(cond); QCHECK_EQ(a, b); }
#pragma once

#include <cstdint>

namespace qtest {

struct Case {
    const char* suite;
    const char* name;
    void (*body)();
    Case* next;
};

struct Registrar {
    explicit Registrar(Case* c);
};

void check(bool ok, const char* expression, const char* file, int line);
void check_eq(uint32_t actual, uint32_t expected, const char* expression, const char* file, int line);

// The test keeps `bytes` of heap on purpose (objects the system never
// releases); the runner expects exactly that much less free heap after it.
void keep_heap(uint32_t bytes);

// Runs every test whose "Suite.Name" contains `filter` (all for null or
// empty) and returns the number that failed. Each test must give back all
// heap it took.
int run_all(const char* filter);

} // namespace qtest

#define QTEST(suite, name)                                                            \
    static void qtest_##suite##_##name();                                             \
    static qtest::Case qtest_case_##suite##_##name = {#suite, #name, qtest_##suite##_##name, nullptr}; \
    static qtest::Registrar qtest_registrar_##suite##_##name(&qtest_case_##suite##_##name); \
    static void qtest_##suite##_##name()

#define QCHECK(cond) ::qtest::check((cond), #cond, __FILE_NAME__, __LINE__)
#define QCHECK_EQ(actual, expected) \
    ::qtest::check_eq((uint32_t)(actual), (uint32_t)(expected), #actual " == " #expected, __FILE_NAME__, __LINE__)
