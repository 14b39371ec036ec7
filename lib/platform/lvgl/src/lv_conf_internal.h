/* The configuration with its constants and defaults. Every toolkit header
 * includes this first. */
#ifndef LV_CONF_INTERNAL_H
#define LV_CONF_INTERNAL_H

/* These constants come before lv_conf.h so that its conditionals can already test them. */
#define LV_OS_NONE 0
#define LV_OS_PTHREAD 1
#define LV_OS_FREERTOS 2
#define LV_OS_CMSIS_RTOS2 3
#define LV_OS_RTTHREAD 4
#define LV_OS_WINDOWS 5
#define LV_OS_MQX 6
#define LV_OS_SDL2 7
#define LV_OS_CUSTOM 255

#define LV_STDLIB_BUILTIN 0
#define LV_STDLIB_CLIB 1
#define LV_STDLIB_MICROPYTHON 2
#define LV_STDLIB_RTTHREAD 3
#define LV_STDLIB_CUSTOM 255

#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
#define LV_LOG_LEVEL_NUM 6

#include "../lv_conf.h"

#ifndef LV_INV_BUF_SIZE
/* The defaults from here on must follow the include of lv_conf.h, since they fill in only what it
   left undefined. */
#define LV_INV_BUF_SIZE 32
#endif
#ifndef LV_GRADIENT_MAX_STOPS
#define LV_GRADIENT_MAX_STOPS 2
#endif
#ifndef LV_DEF_REFR_PERIOD
/* In milliseconds; also the period of the animation timer. */
#define LV_DEF_REFR_PERIOD 33
#endif
#ifndef LV_DPI_DEF
/* Also the starting side of a QR code, in pixels. */
#define LV_DPI_DEF 130
#endif
#ifndef LV_LABEL_WAIT_CHAR_COUNT
#define LV_LABEL_WAIT_CHAR_COUNT 3
#endif

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 2
#define LVGL_VERSION_PATCH 0
#define LVGL_VERSION_INFO ""
/* True for the same major version at x.y.z or later: with 9.2.0, (9, 1, 5) passes, (9, 3, 0) and
   (8, 0, 0) do not. */
#define LV_VERSION_CHECK(x, y, z) \
    (x == LVGL_VERSION_MAJOR && (y < LVGL_VERSION_MINOR || (y == LVGL_VERSION_MINOR && z <= LVGL_VERSION_PATCH)))

#endif
