// The crash routine: every fatal check, assertion, explicit crash, kernel
// assertion and processor fault ends here.
#include "check.h"

#include "log.h"
#include "memmgr_heap.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>
#include <quor_hal/quor_hal_cortex.h>
#include <quor_hal/quor_hal_flash.h>
#include <quor_hal/quor_hal_interrupt.h>
#include <quor_hal/quor_hal_memory.h>
#include <quor_hal/quor_hal_nvm.h>
#include <quor_hal/quor_hal_power.h>

extern "C" {

// Volatile, so the stores are kept even where no code reads them back.
const char* volatile __quor_check_message = nullptr;
volatile uint32_t __quor_check_registers[13] = {};

static const char* const kCheckSerialLogs = "Check serial logs";

// Halts when a debugger is attached or the stored debug flag is set, so that the state can be
// inspected; otherwise the device resets.
bool quor_crash_handler(bool debugger_attached) {
    if(debugger_attached) return false;
    if(quor_hal_nvm_is_flag_set(QuorHalNvmFlagDebug)) return false;
    return true;
}

// Saves the state, prints the report through the log's direct output calls, then either halts or
// stores a note for the next start and resets. It runs with interrupts disabled from its first
// step.
void __quor_crash_implementation(const char* message) {
    cpu_irq_disable();
    __quor_check_message = message;
    uint32_t registers[13];
    quor_hal_cortex_save_registers(registers);
    // The last slot holds the address this routine returns to, printed as lr, and not r12. It
    // points to the place that raised the crash.
    registers[12] = (uint32_t)(uintptr_t)__builtin_return_address(0);
    for(int i = 0; i < 13; i++) __quor_check_registers[i] = registers[i];
    uint32_t exception = cpu_active_exception();
    bool in_isr = exception != 0;

    if(message == QUOR_CRASH_MESSAGE_NONE)
        message = "Fatal Error";
    else if(message == QUOR_CRASH_MESSAGE_ASSERT)
        message = "quor_assert failed";
    else if(message == QUOR_CRASH_MESSAGE_CHECK)
        message = "quor_check failed";
    // The codes 0 to 2 are not addresses of text, so they are replaced before anything is printed,
    // and the debugger copy now holds the readable text too.
    __quor_check_message = message;

    quor_log_puts("\r\n\033[0;31m[CRASH]");
    if(in_isr) {
        quor_log_puts("[ISR ");
        const char* name = quor_hal_interrupt_get_name(exception);
        if(name)
            quor_log_puts(name);
        else
            quor_log_putu32(exception);
        quor_log_puts("] ");
    } else {
        // Before the scheduler starts there is no task to name, and the report says "main".
        const char* task = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED ?
                               pcTaskGetName(xTaskGetCurrentTaskHandle()) :
                               nullptr;
        quor_log_puts("[");
        quor_log_puts(task ? task : "main");
        quor_log_puts("] ");
    }
    quor_log_puts(message);

    for(uint32_t i = 0; i < 12; i++) {
        quor_log_puts("\r\n\tr");
        quor_log_putu32(i);
        quor_log_puts(" : ");
        quor_log_puthex32(__quor_check_registers[i]);
    }
    quor_log_puts("\r\n\tlr : ");
    quor_log_puthex32(__quor_check_registers[12]);

    if(!in_isr) {
        quor_log_puts("\r\n\tstack watermark: ");
        TaskHandle_t task = xTaskGetCurrentTaskHandle();
        // FreeRTOS counts the watermark in stack words; times four gives bytes, so 50 words print
        // as 200.
        quor_log_putu32(task ? (uint32_t)uxTaskGetStackHighWaterMark(task) * 4U : 0U);
    }
    quor_log_puts("\r\n\t     heap total: ");
    quor_log_putu32((uint32_t)xPortGetTotalHeapSize());
    quor_log_puts("\r\n\t      heap free: ");
    quor_log_putu32((uint32_t)xPortGetFreeHeapSize());
    quor_log_puts("\r\n\t heap watermark: ");
    quor_log_putu32((uint32_t)xPortGetMinimumEverFreeHeapSize());
    quor_log_puts("\r\n\n");

    bool debugger = cpu_debugger_attached();
    if(!quor_crash_handler(debugger)) {
        quor_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
        quor_log_puts("\033[0m\r\n");
        quor_hal_debug_enable();
        // Puts the saved values back just before halting, since the report has overwritten the
        // working registers.
        quor_hal_cortex_restore_registers(registers);
        cpu_halt(debugger);
    }

    // Only text that is still in flash after the reset makes a useful note.
    uintptr_t p = (uintptr_t)message;
    // Only the address of the note is stored, not its characters. Text in RAM would be gone after
    // the reset, so a fixed string replaces it.
    const char* note = (p >= quor_hal_flash_get_base() && p <= quor_hal_flash_get_free_end_address()) ?
                           message :
                           kCheckSerialLogs;
    quor_hal_nvm_set_fault_data(quor_hal_memory_device_address(note));
    quor_log_puts("\r\nRebooting system.\r\n");
    quor_log_puts("\033[0m\r\n");
    quor_hal_power_reset();
}

// Only the expression text goes on as the crash message; file, line and function are dropped.
void __wrap___assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    __quor_crash_implementation(expression);
}

void vApplicationKernelAssert(const char* file, int line) {
    (void)file;
    (void)line;
    __quor_crash_implementation("FreeRTOS Assert");
}
}
