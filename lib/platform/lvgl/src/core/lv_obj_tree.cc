/*
 * Keeps the tree in which an object points to its parent and the parent's spec_attr holds an
 * ordered array of child pointers; a root has no parent and is found through a display's screen
 * list instead. Both links must change together, because an object's index is not stored but
 * searched for in its parent's array. Deletion, whether direct, delayed or from an animation, goes
 * through lv_obj_delete, which leaves the recursive teardown to delete_core and then notifies the
 * surviving parent. Operations that change the order or parent of children send child events once
 * the arrays are consistent again.
 */
#include "../lv_internal.h"

namespace {

// LV_EVENT_DELETE travels from the top down, while destructors run from the bottom up. The
// is_deleting flag makes a nested delete of the same object, for instance from its own delete
// handler, return at once.
void delete_core(lv_obj_t * obj) {
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    if(res == LV_RESULT_INVALID) {
        obj->is_deleting = 0;
        return;
    }
    lv_event_mark_deleted(obj);

    // Children first, so that each sees a live parent in its destructor.
    lv_obj_t * child = lv_obj_get_child(obj, 0);
    // Index 0 is fetched again on each pass because a deleted child leaves the array and the rest
    // move down.
    while(child) {
        delete_core(child);
        child = lv_obj_get_child(obj, 0);
    }
    if(lv_obj_get_group(obj)) lv_group_remove_obj(obj);
    lv_anim_delete(obj, nullptr);
    lv_obj_destruct(obj);

    if(obj->parent == nullptr) {
        lv_display_t * disp = lv_obj_get_display(obj);
        if(disp) lv_display_remove_screen(disp, obj);
    }
    else {
        // obj stays in its parent's array until its destructor has run. The gap is then closed:
        // removing index 1 from [A, B, C] copies C into slot 1 and the count drops to 2.
        lv_obj_spec_attr_t * a = obj->parent->spec_attr;
        int32_t idx = lv_obj_get_index(obj);
        for(uint32_t i = (uint32_t)idx; i + 1 < a->child_cnt; i++) a->children[i] = a->children[i + 1];
        a->child_cnt--;
        if(a->child_cnt == 0) {
            lv_free(a->children);
            // With a null pointer and a zero count, lv_realloc in lv_obj_set_parent can start a
            // new array later.
            a->children = nullptr;
        }
    }
    lv_free(obj);
}

void delete_async_cb(void * obj) { lv_obj_delete(static_cast<lv_obj_t *>(obj)); }

void async_timer_cb(lv_timer_t * t) {
    // The user data must be read before the timer is deleted.
    lv_obj_t * obj = static_cast<lv_obj_t *>(lv_timer_get_user_data(t));
    lv_timer_delete(t);
    // The object may have been deleted by another path while the timer was pending.
    if(lv_obj_is_valid(obj)) delete_async_cb(obj);
}

}  // namespace

extern "C" {

void lv_obj_delete(lv_obj_t * obj) {
    if(obj->is_deleting) return;
    lv_obj_invalidate(obj);
    // Parent and display are looked up first, since delete_core frees obj and takes a screen off
    // its display.
    lv_obj_t * par = obj->parent;
    lv_display_t * disp = nullptr;
    bool act_scr_del = false;
    if(par == nullptr) {
        disp = lv_obj_get_display(obj);
        if(disp && disp->act_scr == obj) act_scr_del = true;
    }
    delete_core(obj);
    // Only the parent of the topmost deleted object is notified; delete_core recurses directly, so
    // inner parents get no child events. A parent that is itself being deleted is left out.
    if(par && !par->is_deleting) {
        lv_obj_scrollbar_invalidate(par);
        lv_obj_send_event(par, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(par, LV_EVENT_CHILD_DELETED, nullptr);
    }
    if(act_scr_del) disp->act_scr = nullptr;
}

void lv_obj_clean(lv_obj_t * obj) {
    lv_obj_invalidate(obj);
    lv_obj_t * child = lv_obj_get_child(obj, 0);
    while(child) {
        lv_obj_delete(child);
        child = lv_obj_get_child(obj, 0);
    }
    // An object that never needed spec_attr has no scroll position to reset.
    if(obj->spec_attr) {
        obj->spec_attr->scroll.x = 0;
        obj->spec_attr->scroll.y = 0;
    }
}

void lv_obj_delete_delayed(lv_obj_t * obj, uint32_t delay_ms) {
    lv_timer_t * t = lv_timer_create(async_timer_cb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_delete_anim_completed_cb(lv_anim_t * a) {
    lv_obj_t * obj = static_cast<lv_obj_t *>(a->var);
    if(obj) lv_obj_delete(obj);
}

// Deletion waits for a later timer run, so a caller such as the object's own event handler can
// finish first.
void lv_obj_delete_async(lv_obj_t * obj) { lv_obj_delete_delayed(obj, 0); }

// Appends obj as the last child of the new parent. Screens cannot be moved this way, and a null or
// unchanged parent is ignored.
void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent) {
    if(obj->parent == nullptr || parent == nullptr || obj->parent == parent) return;
    lv_obj_invalidate(obj);
    // A parent without children may have no spec_attr yet, and its array is used below.
    lv_obj_allocate_spec_attr(parent);
    lv_obj_t * old = obj->parent;
    lv_obj_spec_attr_t * oa = old->spec_attr;
    // Must come before obj->parent changes, because the search uses the current parent.
    int32_t idx = lv_obj_get_index(obj);
    for(uint32_t i = (uint32_t)idx; i + 1 < oa->child_cnt; i++) oa->children[i] = oa->children[i + 1];
    oa->child_cnt--;
    lv_obj_spec_attr_t * na = parent->spec_attr;
    na->children = static_cast<lv_obj_t **>(lv_realloc(na->children, sizeof(lv_obj_t *) * (na->child_cnt + 1)));
    na->children[na->child_cnt++] = obj;
    obj->parent = parent;
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(old, LV_EVENT_CHILD_DELETED, nullptr);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_swap(lv_obj_t * obj1, lv_obj_t * obj2) {
    lv_obj_t * p1 = obj1->parent;
    lv_obj_t * p2 = obj2->parent;
    if(p1 == nullptr || p2 == nullptr) return;
    // Both indices are taken before either slot is written, which also makes the swap work within
    // one parent.
    int32_t i1 = lv_obj_get_index(obj1);
    int32_t i2 = lv_obj_get_index(obj2);
    p1->spec_attr->children[i1] = obj2;
    p2->spec_attr->children[i2] = obj1;
    obj1->parent = p2;
    obj2->parent = p1;
    lv_obj_send_event(p1, LV_EVENT_CHILD_CHANGED, obj2);
    if(p2 != p1) lv_obj_send_event(p2, LV_EVENT_CHILD_CHANGED, obj1);
    lv_obj_invalidate(p1);
    if(p2 != p1) lv_obj_invalidate(p2);
}

void lv_obj_move_to_index(lv_obj_t * obj, int32_t index) {
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return;
    int32_t cnt = (int32_t)parent->spec_attr->child_cnt;
    // With 4 children, -1 becomes 3, -7 becomes -3 and is clamped to 0, and 9 is clamped to 3.
    if(index < 0) index += cnt;
    if(index < 0) index = 0;
    if(index >= cnt) index = cnt - 1;
    int32_t old = lv_obj_get_index(obj);
    if(old == index) return;
    lv_obj_t ** ch = parent->spec_attr->children;
    // Only the entries between the two positions shift. Moving A to index 2 in [A, B, C, D] gives
    // [B, C, A, D].
    if(old < index) {
        for(int32_t i = old; i < index; i++) ch[i] = ch[i + 1];
    }
    else {
        for(int32_t i = old; i > index; i--) ch[i] = ch[i - 1];
    }
    ch[index] = obj;
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
    lv_obj_invalidate(parent);
}

lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj) {
    const lv_obj_t * p = obj;
    while(p && p->parent) p = p->parent;
    return const_cast<lv_obj_t *>(p);
}

// Returns null when the root is in no display's screen list.
lv_display_t * lv_obj_get_display(const lv_obj_t * obj) {
    const lv_obj_t * scr = lv_obj_get_screen(obj);
    for(lv_display_t * d = lv_display_get_first(); d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(d->screens[i] == scr) return d;
        }
    }
    return nullptr;
}

lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj) { return obj ? obj->parent : nullptr; }

lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx) {
    if(obj == nullptr || obj->spec_attr == nullptr) return nullptr;
    int32_t cnt = (int32_t)obj->spec_attr->child_cnt;
    if(idx < 0) idx += cnt;
    if(idx < 0 || idx >= cnt) return nullptr;
    return obj->spec_attr->children[idx];
}

lv_obj_t * lv_obj_get_child_by_type(const lv_obj_t * obj, int32_t idx, const lv_obj_class_t * class_p) {
    uint32_t n = lv_obj_get_child_count(obj);
    if(idx >= 0) {
        for(uint32_t i = 0; i < n; i++) {
            lv_obj_t * c = obj->spec_attr->children[i];
            if(c->class_p == class_p) {
                if(idx == 0) return c;
                idx--;
            }
        }
    }
    else {
        // Turns a negative index into a count of matches to pass over from the end: -1 becomes 0,
        // -2 becomes 1.
        idx = -idx - 1;
        for(uint32_t i = n; i > 0; i--) {
            lv_obj_t * c = obj->spec_attr->children[i - 1];
            if(c->class_p == class_p) {
                if(idx == 0) return c;
                idx--;
            }
        }
    }
    return nullptr;
}

lv_obj_t * lv_obj_get_sibling(const lv_obj_t * obj, int32_t idx) {
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return nullptr;
    // lv_obj_get_child would count a negative sum from the end, so stepping back from the first
    // child would wrap to the last. INT32_MAX is out of range and yields null.
    return lv_obj_get_child(parent, lv_obj_get_index(obj) + idx < 0 ? INT32_MAX : lv_obj_get_index(obj) + idx);
}

uint32_t lv_obj_get_child_count(const lv_obj_t * obj) {
    return obj && obj->spec_attr ? obj->spec_attr->child_cnt : 0;
}

uint32_t lv_obj_get_child_count_by_type(const lv_obj_t * obj, const lv_obj_class_t * class_p) {
    uint32_t n = lv_obj_get_child_count(obj);
    uint32_t cnt = 0;
    for(uint32_t i = 0; i < n; i++) {
        if(obj->spec_attr->children[i]->class_p == class_p) cnt++;
    }
    return cnt;
}

// Returns -1 for a screen. The search is linear in the number of siblings.
int32_t lv_obj_get_index(const lv_obj_t * obj) {
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return -1;
    for(uint32_t i = 0; i < parent->spec_attr->child_cnt; i++) {
        if(parent->spec_attr->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

static lv_obj_tree_walk_res_t walk_core(lv_obj_t * obj, lv_obj_tree_walk_cb_t cb, void * user_data) {
    lv_obj_tree_walk_res_t res = cb(obj, user_data);
    if(res == LV_OBJ_TREE_WALK_END) return res;
    if(res != LV_OBJ_TREE_WALK_SKIP_CHILDREN) {
        // The count is read again on each pass, so children that cb appends to obj are visited
        // too.
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
            if(walk_core(obj->spec_attr->children[i], cb, user_data) == LV_OBJ_TREE_WALK_END)
                return LV_OBJ_TREE_WALK_END;
        }
    }
    // SKIP_CHILDREN ends here as NEXT, so siblings are still visited; only END passes up through
    // the recursion.
    return LV_OBJ_TREE_WALK_NEXT;
}

void lv_obj_tree_walk(lv_obj_t * start_obj, lv_obj_tree_walk_cb_t cb, void * user_data) {
    if(start_obj) {
        walk_core(start_obj, cb, user_data);
        return;
    }
    // A null start walks the screens of every display, and END stops the whole walk.
    for(lv_display_t * d = lv_display_get_first(); d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(walk_core(d->screens[i], cb, user_data) == LV_OBJ_TREE_WALK_END) return;
        }
    }
}

}  // extern "C"
