/* The records are public in lvgl.h already; code written for versions
 * that hide them includes this. */
#ifndef LVGL_PRIVATE_H
#define LVGL_PRIVATE_H
#include "lvgl.h"
#endif
