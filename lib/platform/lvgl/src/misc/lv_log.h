/* Log lines through a print callback. A line looks like
 * "[Warn]\t(12.345, +3)\t func: text \t(in file line #12)\n"; the callback
 * gets it with the line end. */
#ifndef LV_LOG_H
#define LV_LOG_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signed, which is why lv_log_add also tests for levels below 0. */
typedef int8_t lv_log_level_t;

/* Both senders pass a buffer on their own stack, so a callback that needs the text later must copy
   it. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char * buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log(const char * format, ...) LV_FORMAT_ATTRIBUTE(1, 2);
void lv_log_add(lv_log_level_t level, const char * file, int line, const char * func, const char * format, ...)
    LV_FORMAT_ATTRIBUTE(5, 6);

#if LV_USE_LOG
/* Expands where the log macro is used, so file and line are those of the caller. */
#define LV_LOG_FILE __FILE__
#define LV_LOG_LINE __LINE__
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_TRACE
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, LV_LOG_FILE, LV_LOG_LINE, __func__, __VA_ARGS__)
#else
/* A level below LV_LOG_LEVEL vanishes at compile time: its arguments aren't evaluated, so they
   must not have side effects the program needs. The empty loop keeps the macro a single statement,
   usable in an if without braces. */
#define LV_LOG_TRACE(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_INFO
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, LV_LOG_FILE, LV_LOG_LINE, __func__, __VA_ARGS__)
#else
#define LV_LOG_INFO(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_WARN
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, LV_LOG_FILE, LV_LOG_LINE, __func__, __VA_ARGS__)
#else
#define LV_LOG_WARN(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_ERROR
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, LV_LOG_FILE, LV_LOG_LINE, __func__, __VA_ARGS__)
#else
#define LV_LOG_ERROR(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_USER
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, LV_LOG_FILE, LV_LOG_LINE, __func__, __VA_ARGS__)
#else
#define LV_LOG_USER(...) do {} while(0)
#endif
/* Has no level of its own and so depends on LV_USE_LOG alone. */
#define LV_LOG(...) lv_log(__VA_ARGS__)
#else
/* With logging off, the macros still accept the same calls. */
#define LV_LOG_TRACE(...) do {} while(0)
#define LV_LOG_INFO(...) do {} while(0)
#define LV_LOG_WARN(...) do {} while(0)
#define LV_LOG_ERROR(...) do {} while(0)
#define LV_LOG_USER(...) do {} while(0)
#define LV_LOG(...) do {} while(0)
#endif

#ifdef __cplusplus
}
#endif

#endif
