// Kernel helpers used everywhere: ticks, delays, interrupt context and
// critical sections.
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __QuorCriticalInfo;

bool quor_kernel_is_irq_or_masked(void);
bool quor_kernel_is_running(void);
uint32_t quor_get_tick(void);
uint32_t quor_ms_to_ticks(uint32_t milliseconds);
void quor_delay_tick(uint32_t ticks);
void quor_delay_ms(uint32_t milliseconds);
void quor_delay_us(uint32_t microseconds);

__QuorCriticalInfo __quor_critical_enter(void);
void __quor_critical_exit(__QuorCriticalInfo info);
}

// Scoped critical section: QUOR_CRITICAL_ENTER(); ... QUOR_CRITICAL_EXIT();
#define QUOR_CRITICAL_ENTER() __QuorCriticalInfo __quor_critical_info = __quor_critical_enter()
#define QUOR_CRITICAL_EXIT() __quor_critical_exit(__quor_critical_info)

#ifdef __cplusplus
namespace quor {
// RAII form of the critical section for C++ code inside modules.
class CriticalSection {
public:
    CriticalSection()
        : info_(__quor_critical_enter()) {
    }
    ~CriticalSection() { __quor_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __QuorCriticalInfo info_;
};
} // namespace quor
#endif
