/* Formatted printing over the C library. */
#ifndef LV_SPRINTF_H
#define LV_SPRINTF_H

#include "../misc/lv_types.h"

#include <inttypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* String literals to join into a format, as in "%" LV_PRIu32, to match the platform's type. */
#define LV_PRId32 PRId32
#define LV_PRIu32 PRIu32
#define LV_PRIx32 PRIx32
#define LV_PRIX32 PRIX32

int lv_snprintf(char * buffer, size_t count, const char * format, ...) LV_FORMAT_ATTRIBUTE(3, 4);
/* The 0 means only the format is checked, since a va_list hides its arguments. */
int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va) LV_FORMAT_ATTRIBUTE(3, 0);

#ifdef __cplusplus
}
#endif

#endif
