// The log: a level filter, the one line function every module uses, raw
// output for the crash path, and the list of handlers that receive the
// bytes (the serial control layer installs the one that feeds the log port).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum {
    QuorLogLevelDefault = 0,
    QuorLogLevelNone = 1,
    QuorLogLevelError = 2,
    QuorLogLevelWarn = 3,
    QuorLogLevelInfo = 4,
    QuorLogLevelDebug = 5,
    QuorLogLevelTrace = 6,
} QuorLogLevel;

typedef void (*QuorLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    QuorLogHandlerCallback callback;
    void* context;
} QuorLogHandler;

void quor_log_init(void);
void quor_log_set_level(QuorLogLevel level);
QuorLogLevel quor_log_get_level(void);
bool quor_log_add_handler(QuorLogHandler handler);
bool quor_log_remove_handler(QuorLogHandler handler);

void quor_log_tx(const uint8_t* data, size_t size);
void quor_log_puts(const char* text);
void quor_log_putu32(uint32_t value);
void quor_log_puthex32(uint32_t value);

void quor_log_print_format(QuorLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void quor_log_print_vformat(QuorLogLevel level, const char* tag, const char* format, va_list args);
}

#define QUOR_LOG_E(tag, format, ...) quor_log_print_format(QuorLogLevelError, tag, format, ##__VA_ARGS__)
#define QUOR_LOG_W(tag, format, ...) quor_log_print_format(QuorLogLevelWarn, tag, format, ##__VA_ARGS__)
#define QUOR_LOG_I(tag, format, ...) quor_log_print_format(QuorLogLevelInfo, tag, format, ##__VA_ARGS__)
#define QUOR_LOG_D(tag, format, ...) quor_log_print_format(QuorLogLevelDebug, tag, format, ##__VA_ARGS__)
#define QUOR_LOG_T(tag, format, ...) quor_log_print_format(QuorLogLevelTrace, tag, format, ##__VA_ARGS__)
