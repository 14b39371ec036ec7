// Overlap fader: a black gradient placed against one side of a target, so
// that content running under it fades out before it reaches the target.
// Opaque at the edge that touches the target, transparent at the far one.
#pragma once

#include "widget.h"

extern "C" {

typedef enum : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSide;

typedef struct {
    Widget base;
    lv_obj_t* target;
    lv_obj_t* layout_parent; // whose next layout pass realigns, or NULL
    lv_grad_dsc_t* gradient_dscriptor; // owned
    lv_align_t alignment;
} OverlapFader;

extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);
// Realigns by itself once, after the next layout pass of the target's
// nearest ancestor with a layout.
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
// After the target changed its size.
void overlap_fader_realign(OverlapFader* fader);
}
