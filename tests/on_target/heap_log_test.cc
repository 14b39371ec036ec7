// The heap and the log under real preemption: allocations from several
// threads at once stay whole and zero-filled and all memory comes back;
// log lines of threads that preempt each other are never mixed.
#include "on_target.h"
#include "qtest.h"

#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>

#include <cstring>

using namespace on_target;

namespace {

struct Churn {
    uint32_t seed;
    uint32_t bad;
};

// Allocates, fills, checks and frees blocks of pseudo-random sizes while
// the other churners preempt it at every tick.
int32_t churn(void* ctx) {
    auto* c = static_cast<Churn*>(ctx);
    uint8_t* blocks[8] = {};
    size_t sizes[8] = {};
    uint32_t x = c->seed;
    uint32_t t0 = quor_get_tick();
    while(quor_get_tick() - t0 < 40) {
        x = x * 1664525U + 1013904223U;
        uint32_t i = (x >> 8) % 8;
        if(blocks[i]) {
            for(size_t k = 0; k < sizes[i]; k++)
                if(blocks[i][k] != (uint8_t)(c->seed + i)) c->bad++;
            quor_free(blocks[i]);
            blocks[i] = nullptr;
        } else {
            sizes[i] = 1 + (x >> 16) % 700;
            blocks[i] = static_cast<uint8_t*>(quor_malloc(sizes[i]));
            for(size_t k = 0; k < sizes[i]; k++)
                if(blocks[i][k] != 0) c->bad++;
            std::memset(blocks[i], (uint8_t)(c->seed + i), sizes[i]);
        }
    }
    for(auto* b : blocks) quor_free(b);
    return 0;
}

} // namespace

QTEST(Heap, ThreadsThatPreemptEachOtherShareTheHeap) {
    static Churn churns[3] = {{11, 0}, {22, 0}, {33, 0}};
    size_t before = memmgr_get_free_heap();
    QuorThread* t[3];
    for(int i = 0; i < 3; i++) t[i] = start("churn", churn, &churns[i], QuorThreadPriorityNormal);
    for(auto* x : t) finish(x);
    for(const auto& c : churns) QCHECK_EQ(c.bad, 0);
    QCHECK_EQ(memmgr_get_free_heap(), before);
    QCHECK(memmgr_get_minimum_free_heap() < before);
    QCHECK(memmgr_get_total_heap() > 3 * 1024 * 1024);
}

namespace {

char captured[16384];
size_t captured_n;

void capture(const uint8_t* data, size_t size, void*) {
    for(size_t i = 0; i < size && captured_n + 1 < sizeof captured; i++) captured[captured_n++] = (char)data[i];
    captured[captured_n] = '\0';
}

void say(const char* who, int i) {
    QUOR_LOG_I("Chat", "%s line %d with some words to make it long enough to be cut by a tick", who, i);
}

// Logs without pause, some ten lines a tick.
int32_t talker(void*) {
    for(int i = 0; i < 120; i++) say("alpha", i);
    return 0;
}

// Wakes at every tick and logs at once, cutting into the talker wherever
// it is, in the middle of its line too.
int32_t interrupter(void*) {
    for(int i = 0; i < 15; i++) {
        quor_delay_tick(1);
        say("beta", i);
    }
    return 0;
}

} // namespace

QTEST(Log, LinesOfPreemptingThreadsStayWhole) {
    captured_n = 0;
    captured[0] = '\0';
    QuorLogHandler handler = {capture, nullptr};
    QCHECK(quor_log_add_handler(handler));
    QuorThread* a = start("talker", talker, nullptr, QuorThreadPriorityNormal, 2048);
    QuorThread* b = start("interrupter", interrupter, nullptr, QuorThreadPriorityHigh, 2048);
    finish(a);
    finish(b);
    QCHECK(quor_log_remove_handler(handler));
    // Every line: tick, colour, level and tag, colour reset, message, CR LF.
    uint32_t lines = 0, beta = 0;
    for(char* line = captured; *line;) {
        char* end = std::strstr(line, "\r\n");
        QCHECK(end != nullptr);
        if(!end) break;
        *end = '\0';
        const char* prefix = "\033[0;32m[I][Chat] \033[0m";
        const char* msg = std::strstr(line, prefix);
        QCHECK(msg != nullptr && line[0] >= '0' && line[0] <= '9');
        if(msg) {
            msg += std::strlen(prefix);
            bool is_alpha = std::strncmp(msg, "alpha line ", 11) == 0;
            bool is_beta = std::strncmp(msg, "beta line ", 10) == 0;
            QCHECK(is_alpha || is_beta);
            QCHECK(std::strstr(msg, "cut by a tick") != nullptr && std::strstr(msg, "\033") == nullptr);
            beta += is_beta;
        }
        lines++;
        line = end + 2;
    }
    QCHECK_EQ(beta, 15);
    QCHECK_EQ(lines, 135);
}
