// What our Cortex-M33 kernel offers beyond the kernel interface, for
// diagnostics of a board: a snapshot of every live task.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct {
    char name[32];
    uint32_t stack_words;
    uint32_t free_words_min; // stack words never touched since the task was created
    uint8_t priority;
} Cm33TaskInfo;

// Fills at most `max` entries, newest task first; returns how many.
size_t cm33_kernel_task_info(Cm33TaskInfo* out, size_t max);
}
