/*
 * Delivers events to objects and gives handlers typed access to what an event carries.
 * lv_obj_send_event builds the event on its stack and send_core passes it through the pre-process
 * callbacks, the class handler, the ordinary callbacks and then, if it bubbles, the parent.
 * current_target moves up with the bubbling while original_target stays at the first receiver.
 * LV_RESULT_INVALID means the object was deleted on the way, and neither this code nor a caller
 * may touch it afterwards.
 */
#include "../lv_internal.h"

namespace {

// The order of the tests matters: stop_bubbling beats everything, and child creation and deletion
// rise without any flag. Other codes need LV_OBJ_FLAG_EVENT_BUBBLE on the current target, so an
// ancestor without it ends the climb. The codes listed last stay with their object even when the
// flag is set.
bool is_bubbled(lv_event_t * e) {
    if(e->stop_bubbling) return false;
    switch(e->code) {
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED: return true;
        default: break;
    }
    lv_obj_t * obj = static_cast<lv_obj_t *>(e->current_target);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE)) return false;
    switch(e->code) {
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE: return false;
        default: return true;
    }
}

lv_result_t send_core(lv_event_t * e) {
    lv_obj_t * target = static_cast<lv_obj_t *>(e->current_target);
    lv_result_t res = LV_RESULT_OK;
    if(target->spec_attr) {
        res = lv_event_send(&target->spec_attr->event_list, e, true);
        if(res != LV_RESULT_OK) return res;
        // A pre-process callback that stops processing ends the whole delivery: class handler,
        // ordinary callbacks and parents are skipped, yet the result is still OK.
        if(e->stop_processing) return LV_RESULT_OK;
    }
    res = lv_obj_event_base(nullptr, e);
    // spec_attr is read again because the class handler may have created it, for example by adding
    // a callback. The result is tested first, since target may be gone.
    if(res == LV_RESULT_OK && !e->stop_processing && target->spec_attr) {
        res = lv_event_send(&target->spec_attr->event_list, e, false);
    }
    if(res == LV_RESULT_OK && target->parent && is_bubbled(e)) {
        e->current_target = target->parent;
        res = send_core(e);
    }
    return res;
}

}  // namespace

extern "C" {

lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param) {
    if(obj == nullptr) return LV_RESULT_OK;
    lv_event_t e;
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.user_data = nullptr;
    e.param = param;
    e.deleted = 0;
    e.stop_bubbling = 0;
    e.stop_processing = 0;
    // The event lives in this stack frame, so the pop must follow on the way out, whatever the
    // result.
    lv_event_push(&e);
    lv_result_t res = send_core(&e);
    lv_event_pop(&e);
    return res;
}

// The handler receives the class it was found in, not the object's class. By passing that class
// back here it reaches the next handler up the chain; classes without a handler are stepped over,
// and running out of classes counts as OK.
lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e) {
    const lv_obj_class_t * base;
    if(class_p == nullptr) base = static_cast<lv_obj_t *>(e->current_target)->class_p;
    else base = class_p->base_class;
    while(base && base->event_cb == nullptr) base = base->base_class;
    if(base == nullptr) return LV_RESULT_OK;
    // Clears any pointer left from a callback, as class handlers have no user data of their own
    // here.
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e) { return static_cast<lv_obj_t *>(e->current_target); }
lv_obj_t * lv_event_get_target_obj(lv_event_t * e) { return static_cast<lv_obj_t *>(e->original_target); }

lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data) {
    LV_ASSERT_NULL(obj);
    // The callback list lives in spec_attr, which objects without callbacks or children may lack;
    // hence the null tests in the functions below.
    lv_obj_allocate_spec_attr(obj);
    return lv_event_add(&obj->spec_attr->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t * obj) {
    return obj->spec_attr ? lv_event_get_count(&obj->spec_attr->event_list) : 0;
}

lv_event_dsc_t * lv_obj_get_event_dsc(lv_obj_t * obj, uint32_t index) {
    return obj->spec_attr ? lv_event_get_dsc(&obj->spec_attr->event_list, index) : nullptr;
}

bool lv_obj_remove_event(lv_obj_t * obj, uint32_t index) {
    if(obj->spec_attr == nullptr) return false;
    lv_event_dsc_t * d = lv_event_get_dsc(&obj->spec_attr->event_list, index);
    return d ? lv_event_remove_dsc(&obj->spec_attr->event_list, d) : false;
}

// Removes the first match only and returns at once, so the loop never runs on over a changed list.
// A callback added twice needs two calls.
bool lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb) {
    if(obj->spec_attr == nullptr) return false;
    lv_event_list_t * list = &obj->spec_attr->event_list;
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i]->cb && list->dsc[i]->cb == event_cb) return lv_event_remove(list, i);
    }
    return false;
}

bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc) {
    if(obj->spec_attr == nullptr) return false;
    return lv_event_remove_dsc(&obj->spec_attr->event_list, dsc);
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data) {
    if(obj->spec_attr == nullptr) return 0;
    return lv_event_remove_cb_with_user_data(&obj->spec_attr->event_list, event_cb, user_data);
}

lv_indev_t * lv_event_get_indev(lv_event_t * e) {
    (void)e;
    return nullptr;
}

// What param points to depends on the event code, so this and the getters below check the code
// before casting and return null or 0 for a different event.
lv_layer_t * lv_event_get_layer(lv_event_t * e) {
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END: return static_cast<lv_layer_t *>(e->param);
        default: return nullptr;
    }
}

const lv_area_t * lv_event_get_old_size(lv_event_t * e) {
    return e->code == LV_EVENT_SIZE_CHANGED ? static_cast<const lv_area_t *>(e->param) : nullptr;
}

// A result of 0 can also mean that the event is no key event or carries no key.
uint32_t lv_event_get_key(lv_event_t * e) {
    if(e->code == LV_EVENT_KEY && e->param) return *static_cast<uint32_t *>(e->param);
    return 0;
}

int32_t lv_event_get_rotary_diff(lv_event_t * e) {
    if(e->code == LV_EVENT_ROTARY && e->param) return *static_cast<int32_t *>(e->param);
    return 0;
}

lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t *>(e->param) : nullptr;
}

void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size) {
    if(e->code != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    int32_t * cur = static_cast<int32_t *>(e->param);
    // Requests can only raise the size: 4, then 9, then 6 leaves 9, so the order of handlers does
    // not matter.
    if(size > *cur) *cur = size;
}

lv_point_t * lv_event_get_self_size_info(lv_event_t * e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t *>(e->param) : nullptr;
}

const lv_area_t * lv_event_get_cover_area(lv_event_t * e) {
    if(e->code != LV_EVENT_COVER_CHECK) return nullptr;
    return static_cast<lv_cover_check_info_t *>(e->param)->area;
}

void lv_event_set_cover_res(lv_event_t * e, lv_cover_res_t res) {
    if(e->code != LV_EVENT_COVER_CHECK) return;
    lv_cover_check_info_t * p = static_cast<lv_cover_check_info_t *>(e->param);
    // Relies on the order of the enum: a later handler can go from cover to not cover to masked,
    // never back.
    if(res > p->res) p->res = res;
}

lv_draw_task_t * lv_event_get_draw_task(lv_event_t * e) {
    (void)e;
    return nullptr;
}

}  // extern "C"
