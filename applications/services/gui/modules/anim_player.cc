/*
 * Plays animation files in a widget: an LVGL timer pulls frames from a decoder, which writes them
 * into a pixel buffer shared with a canvas. Setting a source opens the decoder, sizes the buffer,
 * selects the looping default section and starts the timer; each tick then decodes, invalidates
 * the canvas and calls the frame callback. The timer may run only while a file is loaded, so code
 * that drops the file pauses or deletes the timer first.
 */
#include "anim_player.h"

#include "builtin_images.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>

#include <cstring>

namespace {

// A timer that waits for ever until it is made ready.
constexpr uint32_t kIdlePeriod = 0xFFFFFFFF;

// Relies on the LVGL object standing at the very start of the player, so base has to stay the
// first member.
AnimPlayer* of(lv_obj_t* obj) { return reinterpret_cast<AnimPlayer*>(obj); }

AnimPlayer* checked(AnimPlayer* player) {
    quor_assert(player);
    return player;
}

// The canvas gets what it can show, between one pixel and the animation's
// own size; the decoder then renders into the canvas's buffer directly.
void resize_canvas(AnimPlayer* p, int32_t width, int32_t height, bool force) {
    if(p->file == nullptr) return;
    const AnimFileInfo info = anim_file_info(p->file);
    // The test for less than 1 comes before the cast, which would turn a negative size into a huge
    // one. A 72x16 animation laid out at 100x10 gets a 72x10 canvas.
    const uint32_t w = width < 1 ? 1 : ((uint32_t)width > info.width ? info.width : (uint32_t)width);
    const uint32_t h = height < 1 ? 1 : ((uint32_t)height > info.height ? info.height : (uint32_t)height);
    // A new decoder has no buffer yet, so loading forces its way past this even at an unchanged
    // size. Size events that change nothing after clamping stop here.
    if(!force && w == p->canvas_w && h == p->canvas_h) return;
    // Reallocation can move the pixels, so decoder and canvas both need the new address before
    // anything draws again. 72x10 pixels take 2880 bytes.
    p->canvas_buf = static_cast<uint8_t*>(quor_realloc(p->canvas_buf, (size_t)w * h * 4));
    p->canvas_w = w;
    p->canvas_h = h;
    anim_file_set_out_buf(p->file, w, h, p->canvas_buf);
    lv_canvas_set_buffer(p->canvas, p->canvas_buf, (int32_t)w, (int32_t)h, LV_COLOR_FORMAT_ARGB8888);
}

void size_changed(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    if(w > 0 && h > 0) resize_canvas(of(obj), w, h, false);
}

void frame_step(lv_timer_t* timer) {
    AnimPlayer* p = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    quor_check(p->file, "anim player frame without a file");
    const AnimFileFrameInfo info = anim_file_frame(p->file);
    lv_obj_invalidate(p->canvas);
    // Paused before the callback runs, so that a callback which starts the player again is not
    // overruled.
    if(info.flags & AnimFileFrameFlagFinished) lv_timer_pause(p->timer);
    if(p->frame_cb) p->frame_cb(p, &info, p->frame_cb_context);
}

void anim_player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* p = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    p->canvas = lv_canvas_create(obj);
    lv_obj_set_size(p->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    p->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    p->timer = lv_timer_create(frame_step, kIdlePeriod, p);
    lv_timer_set_repeat_count(p->timer, -1);
    // Stays paused until a file is loaded, since frame_step insists on one.
    lv_timer_pause(p->timer);
    // In the constructor rather than the allocator, so that classes derived
    // from the player follow their size too.
    lv_obj_add_event_cb(obj, size_changed, LV_EVENT_SIZE_CHANGED, nullptr);
}

void anim_player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* p = of(obj);
    // The timer goes first so that no frame is decoded into what is released next, and the decoder
    // goes before the buffer it writes to. LVGL has deleted the children by now, so the canvas no
    // longer reads that buffer either.
    lv_timer_delete(p->timer);
    p->timer = nullptr;
    if(p->file) anim_file_free(p->file);
    p->file = nullptr;
    quor_free(p->file_path);
    p->file_path = nullptr;
    quor_free(p->canvas_buf);
    p->canvas_buf = nullptr;
    quor_record_close(RECORD_STORAGE);
}

// The error icon's 1-bit pixels behind its palette, shown as they are.
void show_error_icon(AnimPlayer* p) {
    const lv_image_dsc_t& icon = I_load_error_9x9;
    // canvas_buf stays allocated meanwhile; the next successful load forces a resize, which points
    // the canvas back at it.
    lv_canvas_set_buffer(p->canvas, const_cast<uint8_t*>(icon.data), (int32_t)icon.header.w, (int32_t)icon.header.h,
                         LV_COLOR_FORMAT_I1);
    lv_obj_invalidate(p->canvas);
}

} // namespace

extern "C" {

const lv_obj_class_t anim_player_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_player_constructor,
    .destructor_cb = anim_player_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimPlayer),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimPlayer* anim_player_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_player_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return of(obj);
}

void anim_player_free(AnimPlayer* player) { widget_free(anim_player_get_base(player)); }

Widget* anim_player_get_base(AnimPlayer* player) { return &checked(player)->base; }

AnimFile* anim_player_get_file(AnimPlayer* player) { return checked(player)->file; }

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    return anim_player_set_source_ex(player, path, AnimPlayerOptionNone);
}

// Only the path is compared, so new options for the same path have no effect until another source,
// or NULL, has been set. A path that failed is remembered too: setting it again shows the icon
// without a new attempt to load.
bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption options) {
    AnimPlayer* p = checked(player);
    quor_assert(options < AnimPlayerOptionMAX);
    // The same path again: the file is neither reloaded nor restarted.
    if(!(p->file_path && path && strcmp(p->file_path, path) == 0)) {
        quor_free(p->file_path);
        p->file_path = nullptr;
        lv_timer_pause(p->timer);
        if(p->file) anim_file_free(p->file);
        p->file = nullptr;
        if(path) {
            p->file_path = quor_strdup(path);
            p->file = anim_file_alloc(p->storage, path, options);
            if(p->file) {
                const AnimFileInfo info = anim_file_info(p->file);
                resize_canvas(p, (int32_t)info.width, (int32_t)info.height, true);
                anim_file_set_section(p->file, AnimFilePlayFlagLoop, "default");
                // Whole milliseconds, rounded down: 30 frames a second give 33. A rate of 0 gives
                // period 0, a frame at each pass of the timer handler.
                lv_timer_set_period(p->timer, info.fps ? 1000 / info.fps : 0);
                anim_player_start(p);
            }
        }
    }
    if(p->file) return true;
    if(path == nullptr) return false;
    show_error_icon(p);
    return false;
}

// Leaves the timer alone: once a section has finished, anim_player_start is needed to play the new
// one.
bool anim_player_set_section(AnimPlayer* player, uint32_t flags, const char* name) {
    AnimPlayer* p = checked(player);
    quor_assert(name);
    if(p->file == nullptr) return false;
    return anim_file_set_section(p->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    AnimPlayer* p = checked(player);
    if(p->file == nullptr) return false;
    lv_timer_resume(p->timer);
    lv_timer_ready(p->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    AnimPlayer* p = checked(player);
    if(p->file == nullptr) return false;
    lv_timer_pause(p->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    AnimPlayer* p = checked(player);
    quor_assert(callback || context == nullptr, "anim player: a context without a callback");
    p->frame_cb = callback;
    p->frame_cb_context = context;
}

bool anim_player_set_offset(AnimPlayer* player, float x, float y) {
    AnimPlayer* p = checked(player);
    if(p->file == nullptr) return false;
    anim_file_set_offset(p->file, x, y);
    return true;
}
}
