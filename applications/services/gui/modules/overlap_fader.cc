/*
 * Draws a strip whose black background gradient fades along one axis, and keeps it beside a target
 * object. overlap_fader_align_to picks the side, builds the gradient and places the strip at once,
 * then waits for one layout pass to place it again, since the target's coordinates may not be
 * final yet. After that the strip does not follow the target until overlap_fader_realign is
 * called, which needs a target set beforehand. The fader owns its gradient and its pending layout
 * callback, and its destructor gives up both.
 */
#include "overlap_fader.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {

struct SideConfiguration {
    lv_align_t alignment;
    lv_grad_dir_t direction;
    lv_opa_t start_opa;
    lv_opa_t end_opa;
};

// Indexed by OverlapFaderSide, so the rows keep the order of the enum. The start is the left or
// top end of the gradient: a fader on the left side touches the target with its right edge and so
// runs from transparent to opaque.
constexpr SideConfiguration side_configurations[OverlapFaderSidesCount] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

OverlapFader* of(lv_obj_t* obj) { return reinterpret_cast<OverlapFader*>(obj); }

void layout_changed(lv_event_t* e);

void unsubscribe(OverlapFader* f) {
    // Matching the user data as well leaves the callbacks of other faders on the same ancestor in
    // place.
    if(f->layout_parent) lv_obj_remove_event_cb_with_user_data(f->layout_parent, layout_changed, f);
    f->layout_parent = nullptr;
}

// LVGL works out a position from the present coordinates here and keeps no link to the target, so
// a later move needs another call.
void align(OverlapFader* f) { lv_obj_align_to(&f->base.obj, f->target, f->alignment, 0, 0); }

// One correction, once the layout has placed the target.
void layout_changed(lv_event_t* e) {
    OverlapFader* f = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    align(f);
    unsubscribe(f);
}

void overlap_fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Floating keeps the strip out of its parent's layout and scrolling, either of which would
    // shift it.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // The background is transparent by default, and then the gradient would not be drawn.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

void overlap_fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverlapFader* f = of(obj);
    // A layout event after this point would otherwise reach a freed fader.
    unsubscribe(f);
    quor_free(f->gradient_dscriptor);
    f->gradient_dscriptor = nullptr;
}

} // namespace

extern "C" {

const lv_obj_class_t overlap_fader_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = overlap_fader_constructor,
    .destructor_cb = overlap_fader_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "overlap-fader",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverlapFader),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

OverlapFader* overlap_fader_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&overlap_fader_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return of(obj);
}

void overlap_fader_free(OverlapFader* fader) { widget_free(overlap_fader_get_base(fader)); }

Widget* overlap_fader_get_base(OverlapFader* fader) {
    quor_assert(fader);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    quor_assert(fader);
    quor_assert(target);
    quor_assert(side < OverlapFaderSidesCount);
    // Drops a callback still pending for an earlier target, so that at most one is registered.
    unsubscribe(fader);
    fader->target = &target->obj;
    const SideConfiguration& c = side_configurations[side];
    fader->alignment = c.alignment;

    // Allocated at the first call and refilled later. The style keeps a pointer to it, so it has
    // to live as long as the fader.
    if(fader->gradient_dscriptor == nullptr)
        fader->gradient_dscriptor = static_cast<lv_grad_dsc_t*>(quor_malloc(sizeof(lv_grad_dsc_t)));
    const lv_color_t colors[2] = {lv_color_black(), lv_color_black()};
    const lv_opa_t opas[2] = {c.start_opa, c.end_opa};
    const uint8_t fracs[2] = {0, 255};
    lv_grad_init_stops(fader->gradient_dscriptor, colors, opas, fracs, 2);
    fader->gradient_dscriptor->dir = c.direction;
    lv_obj_set_style_bg_grad(&fader->base.obj, fader->gradient_dscriptor, LV_PART_MAIN);

    align(fader);
    // Climbs from the target's parent to the first ancestor that has a layout. If there is none,
    // no callback is registered and the placement above stands.
    for(lv_obj_t* a = lv_obj_get_parent(fader->target); a; a = lv_obj_get_parent(a)) {
        if(lv_obj_get_style_layout(a, LV_PART_MAIN) == LV_LAYOUT_NONE) continue;
        fader->layout_parent = a;
        lv_obj_add_event_cb(a, layout_changed, LV_EVENT_LAYOUT_CHANGED, fader);
        break;
    }
}

void overlap_fader_realign(OverlapFader* fader) {
    quor_assert(fader);
    quor_assert(fader->target);
    align(fader);
}
}
