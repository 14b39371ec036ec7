// Refreshing a display in direct mode: the invalid areas are merged, the
// layers are drawn into the frame buffer clipped to each area, the renderer
// executes what was recorded, and the whole buffer is handed to the flush
// callback once per refresh.
#include "../lv_internal.h"

namespace {

// Set for the duration of refr_display and null otherwise, so lv_refr_get_disp_refreshing reports
// a display only while one is being refreshed.
lv_display_t * disp_refr = nullptr;
// current_obj and current_opa form a pair: the opacity applies to that one object, already
// combined with the opacity of its parents. Whoever changes one must change both.
const lv_obj_t * current_obj = nullptr;
lv_opa_t current_opa = LV_OPA_COVER;

// Merges areas that overlap or touch, so that nothing is drawn twice.
void join_areas(lv_display_t * disp) {
    // A merged area can reach others that were apart before, so each merge restarts the search
    // from the first pair. The loop ends because each merge removes one entry.
    bool merged = true;
    while(merged) {
        merged = false;
        for(uint32_t i = 0; i < disp->inv_p && !merged; i++) {
            for(uint32_t j = i + 1; j < disp->inv_p; j++) {
                lv_area_t a = disp->inv_areas[i];
                // Growing a copy by one pixel makes neighbours count as overlapping: columns 0..9
                // become -1..10, which meets 10..19, and the stored result is 0..19.
                lv_area_increase(&a, 1, 1);
                if(!lv_area_is_on(&a, &disp->inv_areas[j])) continue;
                lv_area_join(&disp->inv_areas[i], &disp->inv_areas[i], &disp->inv_areas[j]);
                // The last entry fills the gap, so the order of the areas is not kept.
                disp->inv_areas[j] = disp->inv_areas[disp->inv_p - 1];
                disp->inv_p--;
                merged = true;
                break;
            }
        }
    }
}

// Returns once the running flush is over. With a wait callback, the callback does the blocking and
// the flag is cleared here; without one, the loop polls until lv_display_flush_ready clears it.
void wait_for_flushing(lv_display_t * disp) {
    if(!disp->flushing) return;
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_START, nullptr);
    if(disp->flush_wait_cb) {
        disp->flush_wait_cb(disp);
        disp->flushing = 0;
    }
    else {
        while(disp->flushing) lv_delay_ms(1);
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_FINISH, nullptr);
}

// A screen that fully covers its area with an opaque plain background hides
// what lies below; otherwise the area starts black.
bool screen_covers(lv_obj_t * scr) {
    return lv_obj_get_style_bg_opa(scr, LV_PART_MAIN) >= LV_OPA_MAX &&
           lv_obj_get_style_opa(scr, LV_PART_MAIN) >= LV_OPA_MAX && lv_obj_get_style_radius(scr, LV_PART_MAIN) == 0 &&
           lv_obj_get_style_blend_mode(scr, LV_PART_MAIN) == LV_BLEND_MODE_NORMAL &&
           lv_obj_get_style_bg_grad_dir(scr, LV_PART_MAIN) == LV_GRAD_DIR_NONE &&
           lv_obj_get_style_bg_grad(scr, LV_PART_MAIN) == nullptr;
}

// The black fill is recorded as a task like the others, so it stays below whatever is recorded
// after it.
void clear_area(lv_layer_t * layer, const lv_area_t * area) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_color_black();
    dsc.bg_opa = LV_OPA_COVER;
    lv_draw_rect(layer, &dsc, area);
}

// Records obj and then its children, depth first. The clip area, blend mode, current object and
// opacity are saved on entry and restored on exit, so siblings don't influence each other. A
// hidden or practically transparent object drops its whole subtree.
void refr_obj(lv_layer_t * layer, lv_obj_t * obj, lv_opa_t parent_opa) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_opa_t own = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    if(own <= LV_OPA_MIN) return;
    lv_opa_t opa = own >= LV_OPA_MAX ? parent_opa : (lv_opa_t)LV_OPA_MIX2(parent_opa, own);
    if(opa <= LV_OPA_MIN) return;

    uint8_t blend_saved = layer->blend_mode;
    lv_blend_mode_t bm = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    // A normal blend mode leaves the parent's mode in force, so a special mode set on a parent
    // also reaches its children.
    if(bm != LV_BLEND_MODE_NORMAL) layer->blend_mode = bm;

    lv_area_t clip_ori = layer->_clip_area;
    lv_area_t coords_ext = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    // Shadows, outlines and the like may reach beyond the coordinates, so the visibility test uses
    // the extended area.
    lv_area_increase(&coords_ext, ext, ext);
    lv_area_t clip_obj;
    if(lv_area_intersect(&clip_obj, &clip_ori, &coords_ext)) {
        layer->_clip_area = clip_obj;
        const lv_obj_t * saved_obj = current_obj;
        lv_opa_t saved_opa = current_opa;
        current_obj = obj;
        current_opa = opa >= LV_OPA_MAX ? (lv_opa_t)LV_OPA_COVER : opa;
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);

        lv_area_t clip_children;
        bool refr_children = true;
        // Children are normally cut at the object's own coordinates, without the extension. With
        // overflow visible they get the clip area the object itself was given.
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_children = clip_ori;
        else refr_children = lv_area_intersect(&clip_children, &clip_ori, &obj->coords);
        if(refr_children) {
            uint32_t n = lv_obj_get_child_count(obj);
            if(n) {
                layer->_clip_area = clip_children;
                for(uint32_t i = 0; i < n; i++) refr_obj(layer, obj->spec_attr->children[i], current_opa);
            }
            // The children ran with another clip area, and event handlers may have called
            // lv_refr_set_current, so the object's own state is set again before the post events
            // draw over the children.
            current_obj = obj;
            current_opa = opa >= LV_OPA_MAX ? (lv_opa_t)LV_OPA_COVER : opa;
            layer->_clip_area = clip_obj;
            lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
            lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
            lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
        }
        current_obj = saved_obj;
        current_opa = saved_opa;
    }
    layer->_clip_area = clip_ori;
    layer->blend_mode = blend_saved;
}

void refr_invalid_areas(lv_display_t * disp) {
    if(disp->inv_p == 0) return;
    // Without a frame buffer the marked areas are dropped, not kept for later;
    // lv_display_set_buffers invalidates the active screen again.
    if(disp->buf_act == nullptr || disp->buf_act->data == nullptr) {
        disp->inv_p = 0;
        return;
    }
    join_areas(disp);
    wait_for_flushing(disp);

    lv_layer_t * layer = &disp->layer;
    layer->draw_buf = disp->buf_act;
    layer->color_format = disp->color_format;
    // Area ends are inclusive: a 320 x 240 display gives 0..319 and 0..239.
    lv_area_set(&layer->buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    layer->opa = LV_OPA_COVER;
    layer->blend_mode = LV_BLEND_MODE_NORMAL;

    // While this is set, lv_inv_area refuses new areas, so the list can't change under the loop
    // below.
    disp->rendering_in_progress = 1;
    lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
    lv_area_t joined = disp->inv_areas[0];
    bool covers = disp->act_scr && screen_covers(disp->act_scr);
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        lv_area_t * area = &disp->inv_areas[i];
        // Collects the bounding box of the areas for the single flush: (0,0)-(9,9) and
        // (100,50)-(119,59) give (0,0)-(119,59).
        lv_area_join(&joined, &joined, area);
        layer->_clip_area = *area;
        if(!covers) clear_area(layer, area);
        if(!covers && disp->bottom_layer) refr_obj(layer, disp->bottom_layer, LV_OPA_COVER);
        if(disp->act_scr) refr_obj(layer, disp->act_scr, LV_OPA_COVER);
        if(disp->top_layer) refr_obj(layer, disp->top_layer, LV_OPA_COVER);
        if(disp->sys_layer) refr_obj(layer, disp->sys_layer, LV_OPA_COVER);
    }
    // Up to here the drawing was only recorded; the pixels are written by this call, for all areas
    // together.
    lv_draw_dispatch_layer(layer);
    disp->rendering_in_progress = 0;
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);

    // Must be set before the callback runs, because the callback may report completion before it
    // returns; set afterwards, it would make the wait below endless.
    disp->flushing = 1;
    disp->flushing_last = 1;
    lv_display_send_event(disp, LV_EVENT_FLUSH_START, &joined);
    if(disp->flush_cb) disp->flush_cb(disp, &joined, disp->buf_act->data);
    else lv_display_flush_ready(disp);
    wait_for_flushing(disp);
    lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, &joined);
    disp->inv_p = 0;
}

void refr_display(lv_display_t * disp) {
    disp_refr = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, nullptr);
    // Layouts come first, since moving or resizing objects can mark further areas that belong to
    // this refresh.
    if(disp->act_scr) lv_obj_update_layout(disp->act_scr);
    if(disp->bottom_layer) lv_obj_update_layout(disp->bottom_layer);
    if(disp->top_layer) lv_obj_update_layout(disp->top_layer);
    if(disp->sys_layer) lv_obj_update_layout(disp->sys_layer);
    if(disp->act_scr == nullptr) {
        disp->inv_p = 0;
    }
    else {
        refr_invalid_areas(disp);
    }
    lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
    disp_refr = nullptr;
}

}  // namespace

extern "C" {

void lv_refr_set_current(const lv_obj_t * obj, lv_opa_t opa) {
    current_obj = obj;
    current_opa = opa;
}

// Fails for a null object and for any object other than the one being drawn, leaving *opa
// untouched.
bool lv_refr_get_current_opa(const lv_obj_t * obj, lv_opa_t * opa) {
    if(obj != current_obj || obj == nullptr) return false;
    *opa = current_opa;
    return true;
}

// Animations are advanced first, so their new values are part of the frame drawn here.
void lv_refr_now(lv_display_t * disp) {
    lv_anim_refr_now();
    if(disp) {
        refr_display(disp);
        return;
    }
    for(lv_display_t * d = lv_display_get_first(); d; d = d->next) refr_display(d);
}

void lv_display_refr_timer(lv_timer_t * timer) {
    lv_display_t * disp = static_cast<lv_display_t *>(lv_timer_get_user_data(timer));
    refr_display(disp);
}

// Clips the area to the display and adds it to the list that the next refresh consumes. Nothing is
// drawn here; a newly stored area is announced with LV_EVENT_REFR_REQUEST.
void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p) {
    if(disp == nullptr) disp = lv_display_get_default();
    if(disp == nullptr) return;
    if(!lv_display_is_invalidation_enabled(disp)) return;
    if(disp->rendering_in_progress) {
        LV_LOG_ERROR("an area was invalidated while the display was drawn");
        return;
    }
    if(area_p == nullptr) {
        disp->inv_p = 0;
        return;
    }
    lv_area_t scr_area = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t com;
    if(!lv_area_intersect(&com, area_p, &scr_area)) return;
    if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        disp->inv_areas[0] = scr_area;
        disp->inv_p = 1;
        lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, nullptr);
        return;
    }
    // Handlers get a pointer to the clipped copy and can alter it, for example to round it to what
    // the panel accepts. The altered area is what gets stored.
    lv_result_t res = lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &com);
    if(res != LV_RESULT_OK) return;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        // Already covered by a stored area, for which a refresh was requested before.
        if(lv_area_is_in(&com, &disp->inv_areas[i], 0)) return;
    }
    if(disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = com;
    }
    else {
        // When the list is full, one area for the whole display replaces it, so no change is lost
        // at the cost of more drawing.
        disp->inv_p = 1;
        disp->inv_areas[0] = scr_area;
    }
    lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, nullptr);
}

lv_display_t * lv_refr_get_disp_refreshing(void) { return disp_refr; }

// Starts at full opacity: the opacity of obj's parents is not taken into account.
void lv_obj_redraw(lv_layer_t * layer, lv_obj_t * obj) { refr_obj(layer, obj, LV_OPA_COVER); }

}  // extern "C"
