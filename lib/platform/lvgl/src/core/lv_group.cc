/*
 * Keeps ordered lists of objects and moves the focus along them, telling the objects through
 * DEFOCUSED and FOCUSED events. Each group owns a heap array of object pointers, and obj_focus
 * points at a slot of that array, so code that reallocates or shifts the array has to repair the
 * pointer. Members point back at their group through spec_attr->group_p, and adding and removing
 * keep both sides in step. Stepping and direct focusing both end in focus_to, which sends the
 * events. A static table lists the groups for lookup by index and for teardown.
 */
#include "../lv_internal.h"

namespace {

lv_group_t * default_group = nullptr;

// The table only serves enumeration and teardown; a group created when it is full is returned to
// the caller without being listed.
constexpr uint32_t MAX_GROUPS = 16;
lv_group_t * groups[MAX_GROUPS];
uint32_t group_cnt = 0;

int32_t index_of(const lv_group_t * g, const lv_obj_t * obj) {
    for(uint32_t i = 0; i < g->obj_cnt; i++) {
        if(g->objs[i] == obj) return (int32_t)i;
    }
    return -1;
}

bool focusable(const lv_obj_t * obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) && !lv_obj_has_state(obj, LV_STATE_DISABLED);
}

// Sends DEFOCUSED while obj_focus still names the old object, then moves obj_focus and sends
// FOCUSED, so a handler that asks for the focused object gets the one its event is about. Focusing
// the object that already has the focus sends nothing and skips focus_cb.
void focus_to(lv_group_t * g, int32_t idx) {
    lv_obj_t * old = g->obj_focus ? *g->obj_focus : nullptr;
    lv_obj_t * neu = g->objs[idx];
    if(old == neu) return;
    if(old) {
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    }
    // The old object's handler may have changed the group.
    idx = index_of(g, neu);
    // The handler took neu out of the group, so there is no slot left to focus.
    if(idx < 0) return;
    g->obj_focus = &g->objs[idx];
    lv_obj_send_event(neu, LV_EVENT_FOCUSED, nullptr);
    if(g->focus_cb) g->focus_cb(g);
}

// Steps from the focused object in dir to the next focusable one; at an
// end the group wraps around or stays (and reports the edge).
void focus_step(lv_group_t * g, int32_t dir) {
    if(g->frozen || g->obj_cnt == 0) return;
    // Without a focus, start lies just outside the array, so the first step lands on index 0 going
    // forward or on the last index going back.
    int32_t start = g->obj_focus ? (int32_t)(g->obj_focus - g->objs) : (dir > 0 ? -1 : (int32_t)g->obj_cnt);
    int32_t i = start;
    for(uint32_t tries = 0; tries < g->obj_cnt; tries++) {
        i += dir;
        if(i < 0 || i >= (int32_t)g->obj_cnt) {
            if(!g->wrap) {
                if(g->edge_cb) g->edge_cb(g, dir > 0);
                return;
            }
            // With three objects and the focus on index 2, a forward step gives 3, which wraps to
            // 0.
            i = dir > 0 ? 0 : (int32_t)g->obj_cnt - 1;
        }
        // Back at the focused object, so no other one can take the focus. If nothing was focused,
        // start is never reached and the tries count ends the loop.
        if(i == start) return;
        if(focusable(g->objs[i])) {
            focus_to(g, i);
            return;
        }
    }
}

}  // namespace

extern "C" {

void lv_group_init(void) {
    default_group = nullptr;
    group_cnt = 0;
}

void lv_group_deinit(void) {
    while(group_cnt) lv_group_delete(groups[group_cnt - 1]);
}

lv_group_t * lv_group_create(void) {
    lv_group_t * g = static_cast<lv_group_t *>(lv_malloc_zeroed(sizeof(lv_group_t)));
    LV_ASSERT_MALLOC(g);
    g->wrap = 1;
    g->refocus_policy = LV_GROUP_REFOCUS_POLICY_PREV;
    if(group_cnt < MAX_GROUPS) groups[group_cnt++] = g;
    return g;
}

// The focused object hears DEFOCUSED while the group is still whole. The members outlive the
// group, so their back pointers are cleared before it is freed.
void lv_group_delete(lv_group_t * group) {
    if(group->obj_focus) lv_obj_send_event(*group->obj_focus, LV_EVENT_DEFOCUSED, nullptr);
    for(uint32_t i = 0; i < group->obj_cnt; i++) {
        if(group->objs[i]->spec_attr) group->objs[i]->spec_attr->group_p = nullptr;
    }
    lv_free(group->objs);
    if(default_group == group) default_group = nullptr;
    for(uint32_t i = 0; i < group_cnt; i++) {
        if(groups[i] == group) {
            // The last entry fills the gap, so indices change: deleting entry 0 of 3 puts the
            // former entry 2 at 0.
            groups[i] = groups[--group_cnt];
            break;
        }
    }
    lv_free(group);
}

void lv_group_set_default(lv_group_t * group) { default_group = group; }
lv_group_t * lv_group_get_default(void) { return default_group; }

// An object is in one group at a time, so it leaves its old group first. Adding it to the group it
// is already in changes nothing, not even its position.
void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj) {
    if(group == nullptr) return;
    lv_group_t * old = lv_obj_get_group(obj);
    if(old == group) return;
    if(old) lv_group_remove_obj(obj);
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->group_p = group;
    // Keep obj_focus valid across the reallocation.
    int32_t focus_idx = group->obj_focus ? (int32_t)(group->obj_focus - group->objs) : -1;
    group->objs = static_cast<lv_obj_t **>(lv_realloc(group->objs, sizeof(lv_obj_t *) * (group->obj_cnt + 1)));
    group->objs[group->obj_cnt++] = obj;
    group->obj_focus = focus_idx >= 0 ? &group->objs[focus_idx] : nullptr;
    // The first object is focused at once.
    if(group->obj_cnt == 1) focus_to(group, 0);
}

void lv_group_swap_obj(lv_obj_t * obj1, lv_obj_t * obj2) {
    lv_group_t * g1 = lv_obj_get_group(obj1);
    lv_group_t * g2 = lv_obj_get_group(obj2);
    if(g1 != g2 || g1 == nullptr) return;
    int32_t i1 = index_of(g1, obj1);
    int32_t i2 = index_of(g1, obj2);
    g1->objs[i1] = obj2;
    g1->objs[i2] = obj1;
}

void lv_group_remove_obj(lv_obj_t * obj) {
    lv_group_t * g = lv_obj_get_group(obj);
    if(g == nullptr) return;
    int32_t idx = index_of(g, obj);
    if(idx < 0) return;
    // Both focus values are taken before the shift, because afterwards the focused slot may hold
    // another object.
    bool was_focused = g->obj_focus && *g->obj_focus == obj;
    int32_t focus_idx = g->obj_focus ? (int32_t)(g->obj_focus - g->objs) : -1;
    for(uint32_t i = (uint32_t)idx; i + 1 < g->obj_cnt; i++) g->objs[i] = g->objs[i + 1];
    g->obj_cnt--;
    obj->spec_attr->group_p = nullptr;
    if(was_focused) {
        // Cleared so that focus_to sees no old object; otherwise the neighbour that slid into the
        // slot would pass for the focused one.
        g->obj_focus = nullptr;
        if(!obj->is_deleting) lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr);
        if(g->obj_cnt) {
            // With PREV, removing index 2 focuses index 1, and removing index 0 gives -1, which is
            // raised to 0. With NEXT, removing index 3 of four gives 3, which is lowered to 2, the
            // new last slot.
            int32_t next = g->refocus_policy == LV_GROUP_REFOCUS_POLICY_NEXT ? idx : idx - 1;
            if(next < 0) next = 0;
            if(next >= (int32_t)g->obj_cnt) next = (int32_t)g->obj_cnt - 1;
            focus_to(g, next);
        }
    }
    else if(focus_idx > idx) {
        // The shift moved the focused object down one slot: with the focus on 3, removing 1 leaves
        // it in 2. The object keeps the focus, so no event is sent.
        g->obj_focus = &g->objs[focus_idx - 1];
    }
    if(g->obj_cnt == 0) {
        lv_free(g->objs);
        g->objs = nullptr;
        g->obj_focus = nullptr;
    }
}

void lv_group_remove_all_objs(lv_group_t * group) {
    if(group->obj_focus) lv_obj_send_event(*group->obj_focus, LV_EVENT_DEFOCUSED, nullptr);
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->spec_attr->group_p = nullptr;
    lv_free(group->objs);
    group->objs = nullptr;
    group->obj_cnt = 0;
    group->obj_focus = nullptr;
}

// Ends edit mode before the focus moves, so that the object losing the focus is the one that drops
// LV_STATE_EDITED. A frozen group keeps both its mode and its focus.
void lv_group_focus_obj(lv_obj_t * obj) {
    lv_group_t * g = lv_obj_get_group(obj);
    if(g == nullptr || g->frozen) return;
    lv_group_set_editing(g, false);
    int32_t idx = index_of(g, obj);
    if(idx >= 0) focus_to(g, idx);
}

void lv_group_focus_next(lv_group_t * group) { focus_step(group, 1); }
void lv_group_focus_prev(lv_group_t * group) { focus_step(group, -1); }
void lv_group_focus_freeze(lv_group_t * group, bool en) { group->frozen = en ? 1 : 0; }

// The handlers get a pointer to the parameter c, which is valid only while the event runs. With no
// focused object, or a disabled one, the key is dropped and the result is still LV_RESULT_OK.
lv_result_t lv_group_send_data(lv_group_t * group, uint32_t c) {
    lv_obj_t * act = lv_group_get_focused(group);
    if(act == nullptr) return LV_RESULT_OK;
    if(lv_obj_has_state(act, LV_STATE_DISABLED)) return LV_RESULT_OK;
    return lv_obj_send_event(act, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb) { group->focus_cb = focus_cb; }
void lv_group_set_edge_cb(lv_group_t * group, lv_group_edge_cb_t edge_cb) { group->edge_cb = edge_cb; }
void lv_group_set_refocus_policy(lv_group_t * group, lv_group_refocus_policy_t policy) { group->refocus_policy = policy; }

// The mode belongs to the group, the EDITED state to its focused object. When the focus moves
// later, the FOCUSED handling of the base object reads the mode and sets the state on the new
// object.
void lv_group_set_editing(lv_group_t * group, bool edit) {
    if(group == nullptr) return;
    uint8_t en = edit ? 1 : 0;
    if(en == group->editing) return;
    group->editing = en;
    lv_obj_t * focused = lv_group_get_focused(group);
    if(focused) {
        if(edit) lv_obj_add_state(focused, LV_STATE_EDITED);
        else lv_obj_remove_state(focused, LV_STATE_EDITED);
        lv_obj_invalidate(focused);
    }
}

void lv_group_set_wrap(lv_group_t * group, bool en) { group->wrap = en ? 1 : 0; }
lv_obj_t * lv_group_get_focused(const lv_group_t * group) {
    return group && group->obj_focus ? *group->obj_focus : nullptr;
}
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t * group) { return group ? group->focus_cb : nullptr; }
lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t * group) { return group ? group->edge_cb : nullptr; }
bool lv_group_get_editing(const lv_group_t * group) { return group ? group->editing : false; }
bool lv_group_get_wrap(lv_group_t * group) { return group ? group->wrap : false; }
uint32_t lv_group_get_obj_count(lv_group_t * group) { return group ? group->obj_cnt : 0; }
lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index) {
    return group && index < group->obj_cnt ? group->objs[index] : nullptr;
}
uint32_t lv_group_get_count(void) { return group_cnt; }
lv_group_t * lv_group_by_index(uint32_t index) { return index < group_cnt ? groups[index] : nullptr; }

}  // extern "C"
