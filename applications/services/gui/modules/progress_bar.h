// Progress bar: a track with a fill object whose width is the value in
// percent of the track's content width.
#pragma once

#include "widget.h"

extern "C" {

typedef struct {
    Widget base;
    lv_obj_t* bar; // the fill
} ProgressBar;

extern const lv_obj_class_t progress_bar_lvgl_class;
extern const lv_obj_class_t progress_bar_fill_lvgl_class;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
// Percent, not clamped.
void progress_bar_set_value(ProgressBar* bar, int32_t value);
}
