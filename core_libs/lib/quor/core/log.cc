/*
 * Filters and formats log lines and hands raw bytes to a linked list of handlers. Level, mutex and
 * list head sit in one static record, which quor_log_init must set up before a handler is added. A
 * formatted line passes the level filter, takes the mutex, is built in a temporary string and
 * leaves through quor_log_puts and quor_log_tx, which takes the same mutex again; that is why the
 * mutex is recursive. Raw output skips the level filter.
 */
#include "log.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"
#include "quor_string.h"

#include <cstring>

namespace {

struct HandlerNode {
    HandlerNode* next;
    QuorLogHandler handler;
};

struct QuorLog {
    QuorLogLevel log_level;
    // Null until quor_log_init; until then the output functions return without printing.
    QuorMutex* mutex;
    HandlerNode* tx_handlers;
};

QuorLog quor_log = {QuorLogLevelInfo, nullptr, nullptr};

struct LevelStyle {
    const char* letter;
    const char* color;
};

LevelStyle style_of(QuorLogLevel level) {
    switch(level) {
    case QuorLogLevelError: return {"E", "\033[0;31m"};
    case QuorLogLevelWarn: return {"W", "\033[0;33m"};
    case QuorLogLevelInfo: return {"I", "\033[0;32m"};
    case QuorLogLevelDebug: return {"D", "\033[0;34m"};
    case QuorLogLevelTrace: return {"T", "\033[0;35m"};
    default: return {" ", "\033[0m"};
    }
}

// The caller either holds the mutex or has seen that no thread does, so the list stays stable
// during the walk. Callbacks may therefore run in interrupt context.
void deliver(const uint8_t* data, size_t size) {
    for(HandlerNode* n = quor_log.tx_handlers; n; n = n->next) n->handler.callback(data, size, n->handler.context);
}

} // namespace

extern "C" void quor_log_init(void) {
    quor_log.log_level = QuorLogLevelInfo;
    quor_log.mutex = quor_mutex_alloc(QuorMutexTypeRecursive);
    quor_log.tx_handlers = nullptr;
}

extern "C" void quor_log_set_level(QuorLogLevel level) {
    quor_check(level <= QuorLogLevelTrace);
    // Default is only an alias and is not stored, so the comparison in quor_log_print_vformat
    // works on a real level.
    if(level == QuorLogLevelDefault) level = QuorLogLevelInfo;
    quor_log.log_level = level;
}

extern "C" QuorLogLevel quor_log_get_level(void) { return quor_log.log_level; }

// A handler is identified by callback and context together: the same callback with another context
// counts as a second handler, while an exact duplicate returns false.
extern "C" bool quor_log_add_handler(QuorLogHandler handler) {
    quor_check(handler.callback);
    quor_check(quor_mutex_acquire(quor_log.mutex, QuorWaitForever) == QuorStatusOk);
    bool added = true;
    for(HandlerNode* n = quor_log.tx_handlers; n; n = n->next)
        if(n->handler.callback == handler.callback && n->handler.context == handler.context) added = false;
    if(added) {
        auto* node = static_cast<HandlerNode*>(quor_malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = quor_log.tx_handlers;
        quor_log.tx_handlers = node;
    }
    quor_mutex_release(quor_log.mutex);
    return added;
}

extern "C" bool quor_log_remove_handler(QuorLogHandler handler) {
    quor_check(quor_mutex_acquire(quor_log.mutex, QuorWaitForever) == QuorStatusOk);
    bool removed = false;
    // pn points at the link leading to the current node, so removing the first node needs no
    // special case. After a removal pn stays put, because its link already names the next node.
    for(HandlerNode** pn = &quor_log.tx_handlers; *pn;) {
        HandlerNode* n = *pn;
        if(n->handler.callback == handler.callback && n->handler.context == handler.context) {
            *pn = n->next;
            quor_free(n);
            removed = true;
        } else {
            pn = &n->next;
        }
    }
    quor_mutex_release(quor_log.mutex);
    return removed;
}

extern "C" void quor_log_tx(const uint8_t* data, size_t size) {
    if(!quor_log.mutex) return;
    if(!quor_kernel_is_irq_or_masked()) {
        quor_check(quor_mutex_acquire(quor_log.mutex, QuorWaitForever) == QuorStatusOk);
        deliver(data, size);
        quor_mutex_release(quor_log.mutex);
    } else if(quor_mutex_get_owner(quor_log.mutex) == nullptr) {
        // Interrupts and the crash path never wait: they print only while no
        // thread holds the log.
        deliver(data, size);
    }
}

extern "C" void quor_log_puts(const char* text) {
    quor_check(text);
    quor_log_tx(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

extern "C" void quor_log_putu32(uint32_t value) {
    char buf[11];
    // Digits are written backwards from the terminator. The largest value, 4294967295, has ten
    // digits and fills all 11 bytes; the do-while makes 0 print as "0".
    int n = 10;
    buf[n] = '\0';
    do {
        buf[--n] = (char)('0' + value % 10);
        value /= 10;
    } while(value);
    quor_log_puts(&buf[n]);
}

extern "C" void quor_log_puthex32(uint32_t value) {
    char buf[9];
    // Eight digits cover 32 bits. Leading zeros are not printed, so 0x1F gives "1f".
    int n = 8;
    buf[n] = '\0';
    do {
        buf[--n] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while(value);
    quor_log_puts(&buf[n]);
}

extern "C" void quor_log_print_vformat(QuorLogLevel level, const char* tag, const char* format, va_list args) {
    // With the filter at Info (4) a Debug line (5) is dropped; at None (1) even an Error line (2)
    // is.
    if(level > quor_log.log_level) return;
    if(!quor_log.mutex) return;
    // Before the log port is up nobody would read the line: early start-up
    // runs on the 1 KB main stack and is spared the formatting.
    if(!quor_log.tx_handlers) return;
    uint32_t wait = quor_kernel_is_running() ? (uint32_t)QuorWaitForever : 0U;
    // In an interrupt handler the acquire fails with QuorStatusErrorISR, so formatted lines are
    // dropped there. Otherwise the mutex is held to the end, which keeps prefix, text and line
    // ending together when several threads log.
    if(quor_mutex_acquire(quor_log.mutex, wait) != QuorStatusOk) return;
    LevelStyle style = style_of(level);
    QuorString* line = quor_string_alloc();
    quor_string_printf(line, "%lu %s[%s][%s] \033[0m", (unsigned long)quor_get_tick(), style.color, style.letter, tag);
    quor_log_puts(quor_string_get_cstr(line));
    quor_string_vprintf(line, format, args);
    quor_log_puts(quor_string_get_cstr(line));
    quor_string_free(line);
    quor_log_puts("\r\n");
    quor_mutex_release(quor_log.mutex);
}

extern "C" void quor_log_print_format(QuorLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quor_log_print_vformat(level, tag, format, args);
    va_end(args);
}
