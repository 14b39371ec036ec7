// The host kernel on its own: scheduling, blocking with time-outs in virtual
// time, interrupts from device events, and ending a run with tasks blocked.
#include <host_kernel.h>
#include <kernel/cpu.h>
#include <kernel/rtos.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace host_kernel;

namespace {

// These tests boot the host kernel with a few tasks in static memory and check the order and time
// of what they do. boot clears the shared trace, runs the setup as reset code and starts the
// scheduler; tasks add lines stamped with the tick, and the run ends when one calls stop or the
// kernel finds its own reason. The test then compares the whole trace, so a wrong order and a
// wrong time both fail. Task bodies become plain function pointers and cannot capture, which is
// why the objects they share are static.
struct TaskSlot {
    StaticTask_t tcb;
    StackType_t stack[256];
};

std::vector<std::string> g_trace;

// The tick is part of the text, so "timeout" at tick 10 is stored as "10:timeout".
void trace(const std::string& s) { g_trace.push_back(std::to_string(xTaskGetTickCount()) + ":" + s); }

// The depth of 256 counts StackType_t elements, not bytes, and must match the array in TaskSlot. A
// larger priority number is more urgent.
TaskHandle_t spawn(TaskSlot& slot, const char* name, UBaseType_t prio, TaskFunction_t fn, void* arg = nullptr) {
    return xTaskCreateStatic(fn, name, 256, arg, prio, slot.stack, &slot.tcb);
}

// Runs `setup` as the reset context, then the scheduler.
RunResult boot(const std::function<void()>& setup, Config cfg = {}) {
    g_trace.clear();
    // Capturing by reference works because run returns before setup goes out of scope.
    return run(cfg, [&] {
        setup();
        vTaskStartScheduler();
    });
}

} // namespace

TEST(HostKernel, HigherPriorityRunsFirstAndPreemptsOnCreate) {
    static TaskSlot a, b;
    auto r = boot([] {
        spawn(a, "low", 3, [](void*) {
            trace("low start");
            // Static because the new task goes on using this memory after the creating code has
            // moved on.
            static TaskSlot c;
            // Priority 5 beats the creator's 3, so the new task runs inside this call until it
            // delays, and its line comes before "low after create".
            spawn(c, "high", 5, [](void*) {
                trace("high runs at once");
                vTaskDelay(10);
                trace("high again");
                stop(StopReason::Requested, 7);
            });
            trace("low after create");
            // A FreeRTOS task function must not return, so tasks that are done sleep in a loop.
            for(;;) vTaskDelay(1000);
        });
        // Ready from the start but of lower priority, so it waits until "low" sleeps.
        spawn(b, "lower", 2, [](void*) {
            trace("lower");
            for(;;) vTaskDelay(1000);
        });
    });
    EXPECT_EQ(r.reason, StopReason::Requested);
    EXPECT_EQ(r.code, 7);
    std::vector<std::string> want = {"0:low start", "0:high runs at once", "0:low after create", "0:lower",
                                     "10:high again"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, EqualPrioritiesShareAtTickBoundaries) {
    static TaskSlot a, b;
    boot([] {
        auto body = [](void* arg) {
            const char* n = static_cast<const char*>(arg);
            for(int i = 0; i < 3; i++) {
                trace(n);
                // Spin for one tick on the cycle counter: a scheduling point
                // that lets time pass.
                busy_wait_until(now_cycles() + kCyclesPerTick);
            }
            // b goes second, so by the time it finishes its three rounds a has traced all of its
            // own.
            if(n[0] == 'b') stop(StopReason::Requested);
            for(;;) vTaskDelay(1000);
        };
        spawn(a, "a", 4, body, (void*)"a");
        spawn(b, "b", 4, body, (void*)"b");
    });
    // a spins from tick 0 to tick 1, where b gets its turn; b's spin ends at tick 2, where a
    // resumes with its target already reached. The two therefore alternate, one line per tick.
    std::vector<std::string> want = {"0:a", "1:b", "2:a", "3:b", "4:a", "5:b"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, QueueTimeoutsAndHandOver) {
    static TaskSlot a, b;
    static StaticQueue_t qs;
    // Room for four items of the size given to the create call; the queue copies items into it.
    static uint8_t storage[4 * sizeof(int)];
    static QueueHandle_t q;
    boot([] {
        q = xQueueGenericCreateStatic(4, sizeof(int), storage, &qs, queueQUEUE_TYPE_BASE);
        spawn(a, "rx", 5, [](void*) {
            int v = 0;
            // A timeout of 0 returns at once without blocking, so the next wait still starts at
            // tick 0 and ends at 10.
            EXPECT_EQ(xQueueReceive(q, &v, 0), errQUEUE_EMPTY);
            EXPECT_EQ(xQueueReceive(q, &v, 10), errQUEUE_EMPTY);
            trace("timeout");
            EXPECT_EQ(xQueueReceive(q, &v, portMAX_DELAY), pdPASS);
            trace("got " + std::to_string(v));
            stop(StopReason::Requested);
        });
        spawn(b, "tx", 4, [](void*) {
            vTaskDelay(25);
            int v = 42;
            // The receiver has the higher priority and is blocked on the queue, so it takes over
            // within this call, at tick 25, and ends the run.
            xQueueSend(q, &v, 0);
            trace("never: receiver preempts and stops");
            for(;;) vTaskDelay(1000);
        });
    });
    std::vector<std::string> want = {"10:timeout", "25:got 42"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, InterruptFromDeviceEventWakesTaskAtItsTime) {
    static TaskSlot a;
    static StaticSemaphore_t ss;
    static SemaphoreHandle_t sem;
    static uint32_t seen_exception;
    boot([] {
        sem = xSemaphoreCreateBinaryStatic(&ss);
        irq_set_handler(40, [] {
            seen_exception = cpu_active_exception();
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(sem, &woken);
            // Asks for a task switch on leaving the handler if the give woke a more urgent task.
            portYIELD_FROM_ISR(woken);
        });
        irq_enable(40);
        irq_set_priority(40, 10);
        spawn(a, "waiter", 5, [](void*) {
            // The extra 5 cycles put the event between two ticks. The task must see exactly this
            // time on waking, which shows that the wake-up does not wait for the next tick.
            schedule_in(kCyclesPerTick * 7 + 5, [] { irq_set_pending(40); });
            EXPECT_EQ(xSemaphoreTake(sem, portMAX_DELAY), pdPASS);
            trace("woken");
            EXPECT_EQ(now_cycles(), kCyclesPerTick * 7 + 5);
            stop(StopReason::Requested);
        });
    });
    // Exception numbers on the Cortex-M count 16 system exceptions before the first interrupt, so
    // interrupt 40 is 40 + 16 = 56.
    EXPECT_EQ(seen_exception, 56u);
    std::vector<std::string> want = {"7:woken"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, MaskedInterruptWaitsForUnmask) {
    static TaskSlot a;
    static int fired;
    // Static variables keep their value between runs in one process, so the count is set back
    // here.
    fired = 0;
    boot([] {
        irq_set_handler(3, [] { fired++; });
        irq_enable(3);
        irq_set_priority(3, 10);
        spawn(a, "t", 5, [](void*) {
            taskENTER_CRITICAL();
            irq_set_pending(3);
            // Gives a pending interrupt the chance to run; inside the critical section it must
            // stay pending.
            poll_point();
            EXPECT_EQ(fired, 0);
            taskEXIT_CRITICAL();
            // The held interrupt is delivered as the critical section ends, before this line runs.
            // The second round shows the same for the processor's own interrupt mask.
            EXPECT_EQ(fired, 1);
            cpu_irq_disable();
            irq_set_pending(3);
            poll_point();
            EXPECT_EQ(fired, 1);
            cpu_irq_enable();
            EXPECT_EQ(fired, 2);
            stop(StopReason::Requested);
        });
    });
}

// lo takes the mutex at tick 0 and sleeps. hi wakes at 1 and blocks on it, which lifts lo from 2
// to 9; mid wakes at 2 and spins towards 12. At tick 5 lo wakes, preempts mid thanks to its raised
// priority and releases, so hi gets the mutex at 5 and not after 12.
TEST(HostKernel, MutexPriorityInheritance) {
    static TaskSlot lo, mid, hi;
    static StaticSemaphore_t ms;
    static SemaphoreHandle_t m;
    boot([] {
        m = xSemaphoreCreateMutexStatic(&ms);
        spawn(lo, "lo", 2, [](void*) {
            xSemaphoreTake(m, portMAX_DELAY);
            vTaskDelay(5); // hi and mid wake meanwhile
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 9u) << "inherits the waiter's priority";
            trace("lo releases");
            xSemaphoreGive(m);
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 2u);
            for(;;) vTaskDelay(1000);
        });
        spawn(mid, "mid", 5, [](void*) {
            vTaskDelay(2);
            trace("mid spins");
            // Spins without blocking, so a task of lower priority gets no time until it ends.
            busy_wait_until(now_cycles() + 10 * kCyclesPerTick);
            trace("mid done");
            for(;;) vTaskDelay(1000);
        });
        spawn(hi, "hi", 9, [](void*) {
            vTaskDelay(1);
            xSemaphoreTake(m, portMAX_DELAY);
            trace("hi got mutex");
            stop(StopReason::Requested);
        });
    });
    // Without inheritance mid's spin would keep lo (and so hi) waiting.
    std::vector<std::string> want = {"2:mid spins", "5:lo releases", "5:hi got mutex"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, EventGroupFromIsrIsDeferredAndFailsWhenQueueFull) {
    static TaskSlot a;
    static StaticEventGroup_t gs;
    static EventGroupHandle_t g;
    boot([] {
        g = xEventGroupCreateStatic(&gs);
        spawn(a, "t", 5, [](void*) {
            int ok = 0, fail = 0;
            // Setting bits from an interrupt posts a command to the timer task's queue. That task
            // cannot run during the loop, so the queue fills and the last three attempts are
            // refused.
            run_in_interrupt(10, [&] {
                for(unsigned i = 0; i < configTIMER_QUEUE_LENGTH + 3; i++) {
                    // An event group has 24 usable bits, and the modulo keeps the shift within
                    // them.
                    if(xEventGroupSetBitsFromISR(g, 1u << (i % 24), nullptr) == pdPASS)
                        ok++;
                    else
                        fail++;
                }
            });
            EXPECT_EQ(ok, (int)configTIMER_QUEUE_LENGTH);
            EXPECT_EQ(fail, 3);
            EXPECT_EQ(xEventGroupGetBits(g), 0u) << "not applied until the timer task runs";
            // Bit 15 is the last one queued, so when it arrives the others have been applied. The
            // expected values match a queue length of 16: bits 0 to 15 get through.
            EventBits_t r = xEventGroupWaitBits(g, 1u << 15, pdTRUE, pdFALSE, 100);
            EXPECT_EQ(r, 0xFFFFu);
            // The wait clears on exit just the bit it waited for, 0xFFFF without 0x8000, while its
            // return value shows the bits before that.
            EXPECT_EQ(xEventGroupGetBits(g), 0x7FFFu);
            stop(StopReason::Requested);
        });
    });
}

TEST(HostKernel, StreamBufferTriggerLevel) {
    static TaskSlot rx, tx;
    static StaticStreamBuffer_t sbs;
    static uint8_t storage[17];
    static StreamBufferHandle_t sb;
    boot([] {
        // The trigger level of 4 is how many bytes must be present before a blocked reader wakes.
        sb = xStreamBufferCreateStatic(16, 4, storage, &sbs);
        spawn(rx, "rx", 6, [](void*) {
            uint8_t buf[16];
            size_t n = xStreamBufferReceive(sb, buf, sizeof(buf), portMAX_DELAY);
            trace("got " + std::to_string(n));
            stop(StopReason::Requested);
        });
        spawn(tx, "tx", 5, [](void*) {
            uint8_t b[3] = {1, 2, 3};
            vTaskDelay(1);
            // Three bytes stay below the trigger level, so the reader sleeps on although it has
            // the higher priority, and "3 sent" is traced.
            xStreamBufferSend(sb, b, 3, 0);
            trace("3 sent");
            vTaskDelay(1);
            // The fourth byte reaches the level, and the reader wakes at tick 2 with 3 + 1 = 4
            // bytes, well short of the 16 it asked for.
            xStreamBufferSend(sb, b, 1, 0);
            for(;;) vTaskDelay(1000);
        });
    });
    std::vector<std::string> want = {"1:3 sent", "2:got 4"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, SoftwareTimersRunOnTimerTask) {
    static TaskSlot a;
    static StaticTimer_t ts;
    static TimerHandle_t t;
    boot([] {
        spawn(a, "t", 5, [](void*) {
            t = xTimerCreateStatic("p", 100, pdTRUE, nullptr, [](TimerHandle_t) {
                // With a null handle the name is that of the calling task, which shows that
                // callbacks run on the timer task and not on the one that started the timer.
                trace(std::string("tick on ") + pcTaskGetName(nullptr));
                if(xTaskGetTickCount() >= 300) stop(StopReason::Requested);
            }, &ts);
            // Started at tick 0 with reload on, so it expires at 100, 200 and 300 without being
            // started again.
            xTimerStart(t, portMAX_DELAY);
            for(;;) vTaskDelay(1000);
        });
    });
    std::vector<std::string> want = {"100:tick on TimersSrv", "200:tick on TimersSrv", "300:tick on TimersSrv"};
    EXPECT_EQ(g_trace, want);
}

TEST(HostKernel, IdleForeverEndsVirtualRun) {
    static TaskSlot a;
    auto r = boot([] {
        spawn(a, "t", 5, [](void*) {
            static StaticSemaphore_t ss;
            SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&ss);
            // Nobody gives this semaphore and the wait has no timeout. No delay or device event is
            // pending either, so virtual time has nothing to advance to and the kernel ends the
            // run itself.
            xSemaphoreTake(s, portMAX_DELAY);
        });
    });
    EXPECT_EQ(r.reason, StopReason::IdleForever);
}

TEST(HostKernel, TimeLimitStopsAndRunsAreRepeatable) {
    auto once = [] {
        static TaskSlot a, b;
        Config cfg;
        // Neither task calls stop; the limit of 50 ticks ends the run.
        cfg.time_limit_cycles = 50 * kCyclesPerTick;
        boot(
            [] {
                spawn(a, "a", 5, [](void*) {
                    for(;;) {
                        vTaskDelay(7);
                        trace("a");
                    }
                });
                spawn(b, "b", 5, [](void*) {
                    for(;;) {
                        vTaskDelay(3);
                        trace("b");
                    }
                });
            },
            cfg);
        // Returned as a copy, since the next boot clears the trace.
        return g_trace;
    };
    auto first = once();
    auto second = once();
    EXPECT_EQ(first, second);
    // a wakes at 7, 14 up to 49, which is 7 times; b at 3, 6 up to 48, which is 16 times. Both
    // wake at 21 and 42, so repeatability covers the order of ties as well.
    EXPECT_EQ(first.size(), 7u + 16u);
}

TEST(HostKernel, NotificationWaitClearsOnExit) {
    static TaskSlot a, b;
    static TaskHandle_t waiter;
    boot([] {
        // The handle is stored before the scheduler starts, so the notifying task finds it set.
        waiter = spawn(a, "w", 5, [](void*) {
            uint32_t v = 0;
            EXPECT_EQ(xTaskGenericNotifyWait(1, 0, 0, &v, 0), pdFALSE);
            // The value is handed over before the exit mask applies: v is 0x7, and clearing 0x3
            // leaves 0x4.
            EXPECT_EQ(xTaskGenericNotifyWait(1, 0, 0x3, &v, portMAX_DELAY), pdTRUE);
            EXPECT_EQ(v, 0x7u);
            // With a mask of 0 this clears nothing and just reads the value.
            EXPECT_EQ(ulTaskGenericNotifyValueClear(nullptr, 1, 0), 0x4u);
            // Index 2 is separate from index 1, so the earlier notification does not satisfy it.
            // The wait starts at tick 3 and times out at 3 + 5 = 8.
            EXPECT_EQ(xTaskGenericNotifyWait(2, 0, 0, &v, 5), pdFALSE);
            EXPECT_EQ(xTaskGetTickCount(), 8u);
            stop(StopReason::Requested);
        });
        spawn(b, "n", 4, [](void*) {
            vTaskDelay(3);
            xTaskGenericNotify(waiter, 1, 0x7, eSetBits, nullptr);
            for(;;) vTaskDelay(1000);
        });
    });
}

TEST(HostKernel, RealTimeFollowsTheHostClock) {
    // Only a lower bound: the host may be slower, never faster.
    static TaskSlot a;
    Config cfg;
    cfg.mode = TimeMode::Real;
    auto t0 = std::chrono::steady_clock::now();
    auto r = boot(
        [] {
            spawn(a, "t", 5, [](void*) {
                vTaskDelay(30);
                trace("woke");
                stop(StopReason::Requested);
            });
        },
        cfg);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.reason, StopReason::Requested);
    // 30 ticks are about 30 ms; the bound leaves one tick of slack, as a delay may begin partway
    // through a tick.
    EXPECT_GE(ms, 29.0);
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_GE(r.end_cycles, 30 * kCyclesPerTick);
}

TEST(HostKernel, RealTimeInputEndsTheIdleWait) {
    // The only task sleeps for a minute; input from another host thread
    // arrives at once and ends the run from a device event.
    static TaskSlot a;
    Config cfg;
    cfg.mode = TimeMode::Real;
    // Atomic because the input thread reads it while the kernel's run sets it.
    static std::atomic<bool> seen{false};
    seen = false;
    // Posted until seen: input queued before the run begins is dropped.
    std::thread input([] {
        while(!seen) {
            post_external([] {
                seen = true;
                stop(StopReason::Requested, 3);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto r = boot(
        [] {
            spawn(a, "sleeper", 5, [](void*) {
                vTaskDelay(60'000);
                trace("woke");
            });
        },
        cfg);
    // The thread ends once seen is true. It must be joined before its object is destroyed, or the
    // C++ library terminates the program.
    input.join();
    EXPECT_EQ(r.reason, StopReason::Requested);
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(g_trace.empty());
    // Ending well before tick 60000 shows that the input cut the idle wait short.
    EXPECT_LT(r.end_cycles, 30'000 * kCyclesPerTick);
}

TEST(HostKernel, RealTimeKeepsTheTimelineOfVirtualTime) {
    // Busy waits, polls and sleeps: in real time the clock shows what it
    // shows in virtual time, however late the host wakes, and the run takes
    // at least that long on the host.
    auto once = [](TimeMode mode) {
        static TaskSlot a;
        static std::vector<uint64_t> seen;
        seen.clear();
        Config cfg;
        cfg.mode = mode;
        auto t0 = std::chrono::steady_clock::now();
        auto r = boot(
            [] {
                spawn(a, "t", 5, [](void*) {
                    for(int i = 0; i < 40; i++) {
                        // Leaves the tick boundary by 300 us, so the delay that follows covers the
                        // rest of a tick, not a whole one.
                        busy_wait_until(now_cycles() + 300 * kCyclesPerUs);
                        for(int j = 0; j < 50; j++) poll_point();
                        seen.push_back(now_cycles());
                        vTaskDelay(1);
                        seen.push_back(now_cycles());
                    }
                    stop(StopReason::Requested);
                });
            },
            cfg);
        double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.reason, StopReason::Requested);
        // The pair holds a copy, because the second run clears the static vector.
        return std::make_pair(seen, host_ms);
    };
    auto [virtual_seen, virtual_ms] = once(TimeMode::Virtual);
    auto [real_seen, real_ms] = once(TimeMode::Real);
    (void)virtual_ms;
    // Exact equality over 80 time stamps, two for each of the 40 rounds: lateness of the host must
    // not leak into the kernel's clock.
    EXPECT_EQ(real_seen, virtual_seen);
    ASSERT_FALSE(real_seen.empty());
    EXPECT_GE(real_ms + 1.0, (double)real_seen.back() / kCyclesPerTick) << "never ahead of the host by more than a tick";
}
