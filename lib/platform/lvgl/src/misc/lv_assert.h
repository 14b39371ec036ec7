/* Assertions. A failure calls LV_ASSERT_HANDLER, i.e. lv_assert_handler(),
 * which the program defines and which must not return. */
#ifndef LV_ASSERT_H
#define LV_ASSERT_H

#include "lv_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defined by the program. */
#ifdef __cplusplus
[[noreturn]]
#endif
void lv_assert_handler(void);

/* The do/while wrapper makes the macro one statement, usable in an if with an else. The expression
   is evaluated once and its source text goes to the log. No semicolon follows LV_ASSERT_HANDLER
   here, so its definition has to supply what it needs. */
#define LV_ASSERT(expr)                                        \
    do {                                                       \
        if(!(expr)) {                                          \
            LV_LOG_ERROR("Asserted at expression: %s", #expr); \
            LV_ASSERT_HANDLER                                  \
        }                                                      \
    } while(0)

#define LV_ASSERT_MSG(expr, msg)                                         \
    do {                                                                 \
        if(!(expr)) {                                                    \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg); \
            LV_ASSERT_HANDLER                                            \
        }                                                                \
    } while(0)

#if LV_USE_ASSERT_NULL
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG(p != NULL, "NULL pointer")
#else
/* The argument vanishes with the check, so it must not contain a side effect the program relies
   on. */
#define LV_ASSERT_NULL(p)
#endif

#if LV_USE_ASSERT_MALLOC
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG(p != NULL, "Out of memory")
#else
#define LV_ASSERT_MALLOC(p)
#endif

/* Expands to nothing, as does the style check below. */
#define LV_ASSERT_MEM_INTEGRITY()
#define LV_ASSERT_STYLE(style_p)
/* The format and its arguments are dropped unevaluated; only the expression is checked and logged. */
#define LV_ASSERT_FORMAT_MSG(expr, format, ...) LV_ASSERT(expr)

#ifdef __cplusplus
}
#endif

#endif
