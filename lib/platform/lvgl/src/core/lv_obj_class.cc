/*
 * Builds objects in two steps and takes them apart again, driven by class descriptors chained
 * through base_class. lv_obj_class_create_obj allocates the memory and links the object to its
 * parent or display; lv_obj_class_init_obj must follow, since the theme and the constructors are
 * applied only there. While constructors or destructors run, obj->class_p moves along the chain,
 * so it names the class at work and not always the object's own.
 */
#include "../lv_internal.h"

namespace {

// A size of 0 is inherited: a class with 0 over a base with 120 gives 120 bytes, and a chain with
// no size at all falls back to the plain object.
uint32_t instance_size(const lv_obj_class_t * c) {
    while(c && c->instance_size == 0) c = c->base_class;
    return c ? c->instance_size : sizeof(lv_obj_t);
}

// Base classes first; while a base is constructed obj->class_p is that
// base, so that a derived class's handlers do not see a half-made object.
void construct(const lv_obj_class_t * class_p, lv_obj_t * obj) {
    if(obj->class_p->base_class) {
        const lv_obj_class_t * original = obj->class_p;
        obj->class_p = obj->class_p->base_class;
        construct(class_p, obj);
        obj->class_p = original;
    }
    if(obj->class_p->constructor_cb) obj->class_p->constructor_cb(class_p, obj);
}

}  // namespace

extern "C" {

lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent) {
    uint32_t s = instance_size(class_p);
    lv_obj_t * obj = static_cast<lv_obj_t *>(lv_malloc_zeroed(s));
    LV_ASSERT_MALLOC(obj);
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent == nullptr) {
        lv_display_t * disp = lv_display_get_default();
        LV_ASSERT_MSG(disp != nullptr, "no display to create a screen on");
        lv_display_add_screen(disp, obj);
        obj->coords.x1 = 0;
        obj->coords.y1 = 0;
        // Area ends are inclusive, so a display 480 wide gives x2 = 479.
        obj->coords.x2 = lv_display_get_horizontal_resolution(disp) - 1;
        obj->coords.y2 = lv_display_get_vertical_resolution(disp) - 1;
    }
    else {
        if(parent->spec_attr == nullptr) lv_obj_allocate_spec_attr(parent);
        lv_obj_spec_attr_t * a = parent->spec_attr;
        a->children = static_cast<lv_obj_t **>(lv_realloc(a->children, sizeof(lv_obj_t *) * (a->child_cnt + 1)));
        a->children[a->child_cnt++] = obj;
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t * obj) {
    if(obj == nullptr) return;
    lv_obj_mark_layout_as_dirty(obj);
    // Style refreshes are held back while the theme and constructors add styles; the one full
    // refresh after them takes their place.
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);

    lv_group_t * def_group = lv_group_get_default();
    if(def_group && lv_obj_is_group_def(obj)) lv_group_add_obj(def_group, obj);

    // The display hears of every object once it is complete: theme applied,
    // constructors run.
    lv_display_t * disp = lv_obj_get_display(obj);
    if(disp) {
        lv_result_t res = lv_display_send_event(disp, LV_EVENT_CREATE, obj);
        // A listener may have deleted obj, so it is not read again, not even for its parent, after
        // a failed result.
        if(res != LV_RESULT_OK) return;
    }

    lv_obj_t * parent = obj->parent;
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

// The most derived class first, down to the base object.
void lv_obj_destruct(lv_obj_t * obj) {
    // class_p steps down the chain, so each destructor is handed its own class; at the end
    // obj->class_p is left at the root class.
    if(obj->class_p->destructor_cb) obj->class_p->destructor_cb(obj->class_p, obj);
    if(obj->class_p->base_class) {
        obj->class_p = obj->class_p->base_class;
        lv_obj_destruct(obj);
    }
}

// The nearest class that does not inherit decides; when all of them inherit, the answer is false.
bool lv_obj_is_editable(lv_obj_t * obj) {
    const lv_obj_class_t * c = obj->class_p;
    while(c && c->editable == LV_OBJ_CLASS_EDITABLE_INHERIT) c = c->base_class;
    return c ? c->editable == LV_OBJ_CLASS_EDITABLE_TRUE : false;
}

bool lv_obj_is_group_def(lv_obj_t * obj) {
    const lv_obj_class_t * c = obj->class_p;
    while(c && c->group_def == LV_OBJ_CLASS_GROUP_DEF_INHERIT) c = c->base_class;
    return c ? c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE : false;
}

}  // extern "C"
