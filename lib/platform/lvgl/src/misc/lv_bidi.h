/* Base directions. Right-to-left text is not laid out here; the values
 * exist so that styles can carry them. */
#ifndef LV_BIDI_H
#define LV_BIDI_H

#include "lv_types.h"

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
    LV_BASE_DIR_NEUTRAL = 0x20,
    LV_BASE_DIR_WEAK = 0x21,
} lv_base_dir_t;

#endif
