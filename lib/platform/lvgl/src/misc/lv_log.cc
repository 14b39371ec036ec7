/*
 * Formats log messages in fixed stack buffers and hands them to one registered callback, without
 * which messages are dropped.
 */
#include "lv_log.h"

#include "../stdlib/lv_sprintf.h"
#include "../tick/lv_tick.h"

#include <cstring>

namespace {
lv_log_print_g_cb_t custom_print_cb = nullptr;
// Indexed by level, so the order must match the LV_LOG_LEVEL_ values.
const char * const level_names[] = {"Trace", "Info", "Warn", "Error", "User"};
}  // namespace

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { custom_print_cb = print_cb; }

void lv_log_add(lv_log_level_t level, const char * file, int line, const char * func, const char * format, ...) {
    if(level < 0 || level >= LV_LOG_LEVEL_NONE || level < LV_LOG_LEVEL) return;
    if(custom_print_cb == nullptr) return;
    // Time of the last line printed; filtered messages return earlier and don't change the "+"
    // difference.
    static uint32_t last_log_time = 0;
    uint32_t t = lv_tick_get();
    // Only the file's own name, not its folders.
    const char * base = file;
    for(const char * p = file; *p; p++) {
        if(*p == '/' || *p == '\\') base = p + 1;
    }
    // Longer messages are cut to 191 characters before the line is built around them.
    char msg[192];
    va_list args;
    va_start(args, format);
    lv_vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    char buf[320];
    lv_snprintf(buf, sizeof(buf), "[%s]\t(%" LV_PRIu32 ".%03" LV_PRIu32 ", +%" LV_PRIu32 ")\t %s: %s \t(in %s line #%d)\n",
                level_names[level], t / 1000, t % 1000, t - last_log_time, func, msg, base, line);
    last_log_time = t;
    custom_print_cb(level, buf);
}

// Passes the text on as it is, with no prefix, level filter or added line end, cut to 255
// characters.
void lv_log(const char * format, ...) {
    if(custom_print_cb == nullptr) return;
    char buf[256];
    va_list args;
    va_start(args, format);
    lv_vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    custom_print_cb(LV_LOG_LEVEL_USER, buf);
}

}  // extern "C"
