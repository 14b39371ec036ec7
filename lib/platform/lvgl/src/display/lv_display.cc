/*
 * Keeps the displays in a linked list with one default, and holds the state that a refresh works
 * on: buffer, screens, layers, callbacks and events. Many functions accept a null display and then
 * use the default one. Creating a display also creates its refresh timer and four root objects:
 * the active screen and the bottom, top and system layers. Before anything can be shown,
 * lv_display_set_buffers has to supply a frame buffer; changes to screens, resolution or buffer
 * then invalidate the active screen, which the refresh code redraws and flushes.
 */
#include "../lv_internal.h"

namespace {

lv_display_t * disp_head = nullptr;
lv_display_t * disp_default = nullptr;

// Gives null when no display exists yet. Some callers check for that; the others need an existing
// display.
lv_display_t * or_default(lv_display_t * disp) { return disp ? disp : disp_default; }

// lv_obj_create(nullptr) has no argument for the display, so the default is switched for the
// duration of the call and then put back.
lv_obj_t * new_screen(lv_display_t * disp) {
    lv_display_t * saved = disp_default;
    disp_default = disp;
    lv_obj_t * scr = lv_obj_create(nullptr);
    disp_default = saved;
    return scr;
}

}  // namespace

extern "C" {

lv_display_t * lv_display_get_first(void) { return disp_head; }

// The array holds the layers as well as the ordinary screens, since all of them are objects
// without a parent. The display owns the array, not the order of drawing.
void lv_display_add_screen(lv_display_t * disp, lv_obj_t * scr) {
    disp->screens = static_cast<lv_obj_t **>(lv_realloc(disp->screens, sizeof(lv_obj_t *) * (disp->screen_cnt + 1)));
    disp->screens[disp->screen_cnt++] = scr;
}

// Closes the gap so that the remaining screens keep their order, then clears each pointer that
// still refers to the screen. The array is not shrunk; the next lv_display_add_screen resizes it.
void lv_display_remove_screen(lv_display_t * disp, lv_obj_t * scr) {
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] != scr) continue;
        for(uint32_t j = i + 1; j < disp->screen_cnt; j++) disp->screens[j - 1] = disp->screens[j];
        disp->screen_cnt--;
        break;
    }
    // Without this the refresh or a getter would use a deleted object. A display without an active
    // screen is not drawn until another one is loaded.
    if(disp->act_scr == scr) disp->act_scr = nullptr;
    if(disp->prev_scr == scr) disp->prev_scr = nullptr;
    if(disp->bottom_layer == scr) disp->bottom_layer = nullptr;
    if(disp->top_layer == scr) disp->top_layer = nullptr;
    if(disp->sys_layer == scr) disp->sys_layer = nullptr;
}

// Builds a display that is ready except for buffer and flush callback. The zeroed memory matters:
// it means no buffer, no callbacks, no marked areas and an invalidation counter of 0, which counts
// as enabled.
lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res) {
    lv_display_t * disp = static_cast<lv_display_t *>(lv_malloc_zeroed(sizeof(lv_display_t)));
    LV_ASSERT_MALLOC(disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->dpi = LV_DPI_DEF;
    disp->color_format = LV_COLOR_FORMAT_NATIVE;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    // Appended, so that displays are refreshed in creation order.
    lv_display_t ** pp = &disp_head;
    while(*pp) pp = &(*pp)->next;
    *pp = disp;
    // The first display becomes the default; later ones have to be chosen with
    // lv_display_set_default.
    if(disp_default == nullptr) disp_default = disp;

    // The display is passed as user data, which is where lv_display_refr_timer looks for it.
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);

    disp->bottom_layer = new_screen(disp);
    disp->act_scr = new_screen(disp);
    disp->top_layer = new_screen(disp);
    disp->sys_layer = new_screen(disp);
    // The layers lose their styles so that they are transparent and don't hide the screen; the
    // active screen keeps its own.
    lv_obj_remove_style_all(disp->bottom_layer);
    lv_obj_remove_style_all(disp->top_layer);
    lv_obj_remove_style_all(disp->sys_layer);
    // Both layers lie above the screen and span the display, so as clickable objects they would
    // catch presses meant for what is below.
    lv_obj_remove_flag(disp->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(disp->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(disp->bottom_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_scrollbar_mode(disp->top_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_scrollbar_mode(disp->sys_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_invalidate(disp->act_scr);
    return disp;
}

// Tears down in order: the handlers are told and removed, then the screens, draw memory and timer
// go, and only then the display is unlinked and freed. The loop over the screens relies on each
// deletion taking the screen out of the array, through lv_display_remove_screen. The frame buffer
// memory is not freed here.
void lv_display_delete(lv_display_t * disp) {
    lv_display_send_event(disp, LV_EVENT_DELETE, nullptr);
    lv_event_remove_all(&disp->event_list);
    while(disp->screen_cnt) lv_obj_delete(disp->screens[0]);
    lv_draw_layer_deinit(&disp->layer);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    lv_display_t ** pp = &disp_head;
    while(*pp && *pp != disp) pp = &(*pp)->next;
    if(*pp) *pp = disp->next;
    // Runs after unlinking, so the head is another display, or null when this was the last one.
    if(disp_default == disp) disp_default = disp_head;
    lv_free(disp->screens);
    lv_free(disp);
}

void lv_display_set_default(lv_display_t * disp) { disp_default = disp; }
lv_display_t * lv_display_get_default(void) { return disp_default; }
lv_display_t * lv_display_get_next(lv_display_t * disp) { return disp ? disp->next : disp_head; }

// Root objects have no parent to size them, so their coordinates are set directly, with inclusive
// ends: 320 x 240 gives (0,0)-(319,239). The event and the dirty mark then let their children
// follow. An unchanged size does nothing.
void lv_display_set_resolution(lv_display_t * disp, int32_t hor_res, int32_t ver_res) {
    disp = or_default(disp);
    if(disp->hor_res == hor_res && disp->ver_res == ver_res) return;
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        lv_obj_t * s = disp->screens[i];
        lv_area_set(&s->coords, 0, 0, hor_res - 1, ver_res - 1);
        lv_obj_send_event(s, LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_mark_layout_as_dirty(s);
    }
    lv_display_send_event(disp, LV_EVENT_RESOLUTION_CHANGED, nullptr);
    lv_obj_invalidate(disp->act_scr);
}

// Gives 0 when there is no display at all.
int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp) {
    const lv_display_t * d = disp ? disp : disp_default;
    return d ? d->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t * disp) {
    const lv_display_t * d = disp ? disp : disp_default;
    return d ? d->ver_res : 0;
}

// Falls back to the configured default density when no display exists, so that size calculations
// still work.
int32_t lv_display_get_dpi(const lv_display_t * disp) {
    const lv_display_t * d = disp ? disp : disp_default;
    return d ? (int32_t)d->dpi : LV_DPI_DEF;
}

void lv_display_set_dpi(lv_display_t * disp, int32_t dpi) { or_default(disp)->dpi = (uint32_t)dpi; }

void lv_display_set_rotation(lv_display_t * disp, lv_display_rotation_t rotation) {
    // Only the unrotated frame is rendered.
    or_default(disp)->rotation = rotation == LV_DISPLAY_ROTATION_0 ? 0 : 0;
}

lv_display_rotation_t lv_display_get_rotation(lv_display_t * disp) {
    return (lv_display_rotation_t)or_default(disp)->rotation;
}

// Wraps the caller's memory as the frame buffer; it is not copied and must stay valid as long as
// the display draws. Resolution and colour format should be set before, as the stride and the
// required size are derived from them.
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    disp = or_default(disp);
    LV_ASSERT_MSG(buf2 == nullptr, "one frame buffer only");
    LV_ASSERT_MSG(render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL, "direct or full render mode only");
    (void)buf2;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    // The whole frame must fit: with a stride of 640 bytes and 240 rows that is 153600 bytes.
    LV_ASSERT_MSG(buf_size >= stride * (uint32_t)disp->ver_res, "the buffer must hold the whole frame");
    lv_draw_buf_init(&disp->_static_buf1, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format, stride,
                     buf1, buf_size);
    disp->buf_1 = &disp->_static_buf1;
    disp->buf_2 = nullptr;
    disp->buf_act = disp->buf_1;
    disp->render_mode = render_mode;
    // The new buffer holds no picture yet, so the whole screen has to be drawn.
    lv_obj_invalidate(disp->act_scr);
}

void lv_display_set_render_mode(lv_display_t * disp, lv_display_render_mode_t render_mode) {
    or_default(disp)->render_mode = render_mode;
}

void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb) { or_default(disp)->flush_cb = flush_cb; }

void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb) {
    or_default(disp)->flush_wait_cb = wait_cb;
}

void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format) {
    disp = or_default(disp);
    disp->color_format = color_format;
    // The buffer description must match the format, because the renderer finds rows by the stride.
    // Only the header is rewritten; the pixels already in memory are not converted.
    if(disp->buf_1) {
        uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, color_format);
        disp->buf_1->header.cf = color_format;
        disp->buf_1->header.stride = stride;
    }
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t * disp) { return or_default(disp)->color_format; }

// Ends the wait in the refresh code, which is blocked until flushing becomes 0 unless a wait
// callback is set. It takes the display as given, without falling back to the default.
void lv_display_flush_ready(lv_display_t * disp) {
    disp->flushing = 0;
    disp->flushing_last = 0;
}

// A refresh makes one flush only, so this is true from the start of the flush callback until
// lv_display_flush_ready.
bool lv_display_flush_is_last(lv_display_t * disp) { return disp->flushing_last; }
bool lv_display_is_double_buffered(lv_display_t * disp) { return disp->buf_2 != nullptr; }
lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp) { return or_default(disp)->buf_act; }

lv_obj_t * lv_display_get_screen_active(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->act_scr : nullptr;
}
lv_obj_t * lv_display_get_screen_prev(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->prev_scr : nullptr;
}
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->top_layer : nullptr;
}
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->sys_layer : nullptr;
}
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->bottom_layer : nullptr;
}

void lv_screen_load(lv_obj_t * scr) { lv_screen_load_anim(scr, LV_SCR_LOAD_ANIM_NONE, 0, 0, false); }

// Switches at once: the animation type and both times are not used. Loading the screen that is
// already active does nothing and sends no events.
void lv_screen_load_anim(lv_obj_t * scr, lv_screen_load_anim_t, uint32_t, uint32_t, bool auto_del) {
    lv_display_t * d = lv_obj_get_display(scr);
    if(d == nullptr || d->act_scr == scr) return;
    lv_obj_t * old = d->act_scr;
    // The start events are sent while the old screen is still active, the finished ones after the
    // switch, so handlers can rely on act_scr in both cases.
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    d->act_scr = scr;
    d->prev_scr = nullptr;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) {
        lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
        // Comes last, because the old screen still has to receive its unloaded event.
        if(auto_del) lv_obj_delete(old);
    }
    lv_obj_invalidate(scr);
}

lv_obj_t * lv_screen_active(void) { return lv_display_get_screen_active(nullptr); }
lv_obj_t * lv_layer_top(void) { return lv_display_get_layer_top(nullptr); }
lv_obj_t * lv_layer_sys(void) { return lv_display_get_layer_sys(nullptr); }
lv_obj_t * lv_layer_bottom(void) { return lv_display_get_layer_bottom(nullptr); }

void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data) {
    lv_event_add(&or_default(disp)->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_get_event_count(lv_display_t * disp) { return lv_event_get_count(&or_default(disp)->event_list); }

lv_event_dsc_t * lv_display_get_event_dsc(lv_display_t * disp, uint32_t index) {
    return lv_event_get_dsc(&or_default(disp)->event_list, index);
}

// An index without a handler gives false.
bool lv_display_delete_event(lv_display_t * disp, uint32_t index) {
    lv_event_list_t * list = &or_default(disp)->event_list;
    lv_event_dsc_t * d = lv_event_get_dsc(list, index);
    return d ? lv_event_remove_dsc(list, d) : false;
}

uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data) {
    return lv_event_remove_cb_with_user_data(&or_default(disp)->event_list, event_cb, user_data);
}

// Runs the handlers in two passes, the preprocessing ones first; the second pass is skipped if the
// first didn't end with LV_RESULT_OK. The result goes back to the sender, and lv_inv_area uses it
// to drop an area.
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param) {
    lv_event_t e;
    e.code = code;
    e.current_target = disp;
    e.original_target = disp;
    e.param = param;
    e.user_data = nullptr;
    e.deleted = 0;
    e.stop_bubbling = 0;
    e.stop_processing = 0;
    // The event lives on this function's stack, so it must be popped again before returning.
    lv_event_push(&e);
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if(res == LV_RESULT_OK) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th) {
    disp = or_default(disp);
    disp->theme = th;
    // The first screen is made before there is a theme: give it one while
    // it is still empty.
    if(disp->act_scr && lv_obj_get_child_count(disp->act_scr) == 0) lv_theme_apply(disp->act_scr);
}

lv_theme_t * lv_display_get_theme(lv_display_t * disp) {
    disp = or_default(disp);
    return disp ? disp->theme : nullptr;
}

// Milliseconds since lv_display_trigger_activity was last called, or 0 without a display.
uint32_t lv_display_get_inactive_time(const lv_display_t * disp) {
    const lv_display_t * d = disp ? disp : disp_default;
    return d ? lv_tick_elaps(d->last_activity_time) : 0;
}

void lv_display_trigger_activity(lv_display_t * disp) { or_default(disp)->last_activity_time = lv_tick_get(); }

// A counter rather than a switch, so that disabling can be nested: two disables give -2, and only
// the second enable brings it back to 0, where areas are accepted again. Calls should therefore
// come in pairs.
void lv_display_enable_invalidation(lv_display_t * disp, bool en) {
    disp = or_default(disp);
    disp->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t * disp) { return or_default(disp)->inv_en_cnt >= 0; }
lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp) { return or_default(disp)->refr_timer; }

void lv_display_delete_refr_timer(lv_display_t * disp) {
    disp = or_default(disp);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    // Cleared so that lv_display_delete doesn't delete the timer a second time. From here on the
    // display is refreshed only by explicit calls such as lv_refr_now.
    disp->refr_timer = nullptr;
}

void lv_display_set_user_data(lv_display_t * disp, void * user_data) { or_default(disp)->user_data = user_data; }
void lv_display_set_driver_data(lv_display_t * disp, void * driver_data) { or_default(disp)->driver_data = driver_data; }
void * lv_display_get_user_data(lv_display_t * disp) { return or_default(disp)->user_data; }
void * lv_display_get_driver_data(lv_display_t * disp) { return or_default(disp)->driver_data; }

// Scales n by the density of this display, while lv_dpx uses the default display.
int32_t lv_display_dpx(const lv_display_t * disp, int32_t n) { return LV_DPX_CALC(lv_display_get_dpi(disp), n); }
int32_t lv_dpx(int32_t n) { return LV_DPX(n); }

}  // extern "C"
