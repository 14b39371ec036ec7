// Threads on the real core: preemption and time slicing by the kernel's
// own context switch, the register file (integer and FPU) kept across
// preemption, the thread life cycle with the reclaimer, and stack
// high-water marks.
#include "on_target.h"
#include "qtest.h"

#include <quor/core/kernel.h>
#include <quor/core/thread.h>

#include <kernel/rtos.h>

#include <cstring>

using on_target::finish;
using on_target::start;
using on_target::Trace;

QTEST(Thread, HigherPriorityRunsAtOnceLowerWaitsForABlock) {
    static Trace trace;
    trace = {};
    auto high = [](void*) -> int32_t {
        trace.add('H');
        return 0;
    };
    auto low = [](void*) -> int32_t {
        trace.add('L');
        return 0;
    };
    trace.add('a');
    QuorThread* h = start("high", high, nullptr, QuorThreadPriorityHigh);
    trace.add('b');
    QuorThread* l = start("low", low, nullptr, QuorThreadPriorityLow);
    trace.add('c');
    quor_delay_ms(1); // the low thread runs only once this one blocks
    trace.add('d');
    finish(h);
    finish(l);
    QCHECK(std::strcmp(trace.text, "aHbcLd") == 0);
}

// Two threads of the test's priority that never block: the tick hands the
// processor from one to the other, so both move on.
QTEST(Thread, EqualPrioritiesShareTheProcessorTickByTick) {
    static volatile uint32_t counts[2];
    static volatile bool stop;
    counts[0] = 0;
    counts[1] = 0;
    stop = false;
    auto spin = [](void* ctx) -> int32_t {
        uint32_t i = (uint32_t)(uintptr_t)ctx;
        uint32_t last = quor_get_tick();
        while(!stop) {
            uint32_t now = quor_get_tick();
            if(now != last) {
                counts[i] = counts[i] + 1;
                last = now;
            }
        }
        return 0;
    };
    QuorThread* a = start("spin a", spin, (void*)0, QuorThreadPriorityNormal);
    QuorThread* b = start("spin b", spin, (void*)1, QuorThreadPriorityNormal);
    uint32_t t0 = quor_get_tick();
    while(quor_get_tick() - t0 < 60) {
    }
    stop = true;
    finish(a);
    finish(b);
    // Each of the three runs one tick in three.
    QCHECK(counts[0] >= 10 && counts[1] >= 10);
}

namespace {

// Fills r4-r11 and s0-s31 from `seed`, spins `loops` times without
// touching them, and counts the registers that no longer hold their value.
__attribute__((naked)) uint32_t registers_survive(uint32_t /* seed, r0 */, uint32_t /* loops, r1 */) {
    __asm volatile(
        "   push {r4-r11, lr}           \n"
        "   vpush {s16-s31}             \n"
        "   add r4, r0, #4              \n"
        "   add r5, r0, #5              \n"
        "   add r6, r0, #6              \n"
        "   add r7, r0, #7              \n"
        "   add r8, r0, #8              \n"
        "   add r9, r0, #9              \n"
        "   add r10, r0, #10            \n"
        "   add r11, r0, #11            \n"
        "   mov r2, #0                  \n"
        "0: add r3, r0, r2              \n"
        "   vmov s0, r3                 \n"
        "   vmov s1, s0                 \n" // rotate the pattern down the file
        "   vmov s2, s1                 \n"
        "   vmov s3, s2                 \n"
        "   vmov s4, s3                 \n"
        "   vmov s5, s4                 \n"
        "   vmov s6, s5                 \n"
        "   vmov s7, s6                 \n"
        "   vmov s8, s7                 \n"
        "   vmov s9, s8                 \n"
        "   vmov s10, s9                \n"
        "   vmov s11, s10               \n"
        "   vmov s12, s11               \n"
        "   vmov s13, s12               \n"
        "   vmov s14, s13               \n"
        "   vmov s15, s14               \n"
        "   vmov s16, s15               \n"
        "   vmov s17, s16               \n"
        "   vmov s18, s17               \n"
        "   vmov s19, s18               \n"
        "   vmov s20, s19               \n"
        "   vmov s21, s20               \n"
        "   vmov s22, s21               \n"
        "   vmov s23, s22               \n"
        "   vmov s24, s23               \n"
        "   vmov s25, s24               \n"
        "   vmov s26, s25               \n"
        "   vmov s27, s26               \n"
        "   vmov s28, s27               \n"
        "   vmov s29, s28               \n"
        "   vmov s30, s29               \n"
        "   vmov s31, s30               \n"
        "   add r2, r2, #1              \n"
        "   cmp r2, #32                 \n"
        "   blt 0b                      \n"
        // Every s register now holds seed + 31; spin.
        "1: subs r1, r1, #1             \n"
        "   bne 1b                      \n"
        "   mov r12, #0                 \n"
        "   add r3, r0, #31             \n"
        "   vmov r2, s0                 \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   vmov r2, s7                 \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   vmov r2, s15                \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   vmov r2, s16                \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   vmov r2, s23                \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   vmov r2, s31                \n cmp r2, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #4              \n cmp r4, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #5              \n cmp r5, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #6              \n cmp r6, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #7              \n cmp r7, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #8              \n cmp r8, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #9              \n cmp r9, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #10             \n cmp r10, r3\n it ne\n addne r12, #1\n"
        "   add r3, r0, #11             \n cmp r11, r3\n it ne\n addne r12, #1\n"
        "   mov r0, r12                 \n"
        "   vpop {s16-s31}              \n"
        "   pop {r4-r11, pc}            \n");
}

struct RegisterRun {
    uint32_t seed;
    uint32_t bad;
    uint32_t ticks;
};

int32_t register_thread(void* ctx) {
    auto* run = static_cast<RegisterRun*>(ctx);
    uint32_t t0 = quor_get_tick();
    run->bad = registers_survive(run->seed, 2000000);
    run->ticks = quor_get_tick() - t0;
    return 0;
}

} // namespace

// Three threads of one priority fill the whole register file with their own
// values and spin while the tick switches between them many times: each
// finds its values again, the FPU's included (lazily stacked).
QTEST(Thread, PreemptionKeepsEveryRegisterOfEveryThread) {
    static RegisterRun runs[3] = {{0x1000, 99, 0}, {0x2000, 99, 0}, {0x3000, 99, 0}};
    QuorThread* t[3];
    for(int i = 0; i < 3; i++) t[i] = start("regs", register_thread, &runs[i], QuorThreadPriorityNormal);
    for(auto* x : t) finish(x);
    for(const auto& r : runs) {
        QCHECK_EQ(r.bad, 0);
        QCHECK(r.ticks > 20); // switched out many times while it spun
    }
}

QTEST(Thread, LifeCycleEndsOnTheReclaimerWithTheReturnCode) {
    static QuorThreadId stopped_on;
    static uint32_t states;
    stopped_on = nullptr;
    states = 0;
    auto body = [](void*) -> int32_t { return 42; };
    QuorThread* t = quor_thread_alloc_ex("cycle", 1024, body, nullptr);
    quor_thread_set_state_callback(t, [](QuorThread*, QuorThreadState state, void*) {
        states = states * 10 + (uint32_t)state;
        if(state == QuorThreadStateStopped) stopped_on = quor_thread_get_current_id();
    });
    quor_thread_start(t);
    QCHECK(quor_thread_join(t));
    QCHECK_EQ(quor_thread_get_return_code(t), 42);
    QCHECK_EQ(states, 2310); // Starting, Running, Stopping, Stopped
    QCHECK(stopped_on != quor_thread_get_id(t) && stopped_on != quor_thread_get_current_id());
    quor_thread_free(t);
}

QTEST(Thread, StackHighWaterMarkFollowsUse) {
    static uint32_t marks[2];
    auto idle = [](void*) -> int32_t {
        marks[0] = uxTaskGetStackHighWaterMark(nullptr);
        return 0;
    };
    auto deep = [](void*) -> int32_t {
        volatile uint8_t buffer[1500];
        for(auto& b : buffer) b = 1;
        marks[1] = uxTaskGetStackHighWaterMark(nullptr);
        return buffer[7];
    };
    finish(start("idle", idle, nullptr, QuorThreadPriorityNormal, 2048));
    finish(start("deep", deep, nullptr, QuorThreadPriorityNormal, 2048));
    // In words of 512: little used by the first, 1500 bytes more by the second.
    QCHECK(marks[0] > 400);
    QCHECK(marks[1] < marks[0] - 370);
}
