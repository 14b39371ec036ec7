/* Build configuration of the graphics toolkit for this device.
 *
 * One configuration serves the firmware and the host: the firmware links
 * the OS interface of lib/lvgl_addons (Core threads, mutexes and thread
 * flags) and the Core heap; host programs without the kernel link a small
 * port of their own (tests/lvgl). */
#ifndef LV_CONF_H
#define LV_CONF_H

/* Colour depth of LV_COLOR_FORMAT_NATIVE. Each display sets its own format. */
#define LV_COLOR_DEPTH 24

/* Memory comes from lv_malloc_core / lv_realloc_core / lv_free_core, which
 * the program defines (the firmware routes them to the Core heap). */
#define LV_USE_STDLIB_MALLOC LV_STDLIB_CUSTOM
#define LV_USE_STDLIB_STRING LV_STDLIB_CLIB
#define LV_USE_STDLIB_SPRINTF LV_STDLIB_CLIB

/* Threads, mutexes and thread syncs: lv_os_custom.h has the records, the
 * program defines the lv_thread_* / lv_mutex_* / lv_thread_sync_* calls. */
#define LV_USE_OS LV_OS_CUSTOM
#define LV_OS_CUSTOM_INCLUDE "lv_os_custom.h"

/* The software renderer has one render thread. */
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH

#define LV_DEF_REFR_PERIOD 16
#define LV_DPI_DEF 130
#define LV_INV_BUF_SIZE 16
#define LV_GRADIENT_MAX_STOPS 4

/* Paths without a drive letter go to this drive. */
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'

#define LV_USE_LOG 1
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#define LV_LOG_PRINTF 0

#define LV_USE_ASSERT_NULL 1
#define LV_USE_ASSERT_MALLOC 1
#define LV_USE_ASSERT_OBJ 0
/* A failed assertion ends in lv_assert_handler(), defined by the program
 * (the firmware's crashes with "LVGL Assert"). */
#define LV_ASSERT_HANDLER lv_assert_handler();

#define LV_USE_FONT_PLACEHOLDER 1
#define LV_FONT_DEFAULT (&lv_font_dejavu_10)

#define LV_USE_LABEL 1
#define LV_LABEL_TEXT_SELECTION 0
#define LV_LABEL_WAIT_CHAR_COUNT 3
#define LV_USE_IMAGE 1
#define LV_USE_CANVAS 1
#define LV_USE_BAR 1
#define LV_USE_QRCODE 1
#define LV_USE_FLEX 1
#define LV_USE_GRID 0

#endif
