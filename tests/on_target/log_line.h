// One formatted line onto the log as it is, for the test programs on the
// real core (the runner's reports, the boot monitor's table).
#pragma once

#include <print/print.h>
#include <quor/core/log.h>

#include <cstdarg>

__attribute__((format(printf, 1, 2))) inline void log_line(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    quor_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    quor_log_puts(line);
}
