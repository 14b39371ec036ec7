/* For code that includes the private record headers: the records are in lvgl.h. */
#ifndef LV_OBJ_PRIVATE_H
#define LV_OBJ_PRIVATE_H
#include "../../lvgl.h"
#endif
