/* Object classes: a base class, constructor, destructor, event handler
 * and defaults per class; objects are created and initialised through
 * their class. */
#ifndef LV_OBJ_CLASS_H
#define LV_OBJ_CLASS_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE, /* the theme is applied for this class only */
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,  /* the theme is applied for the base class first */
} lv_obj_class_theme_inheritable_t;

typedef void (*lv_obj_class_cb_t)(const lv_obj_class_t * class_p, lv_obj_t * obj);

struct _lv_obj_class_t {
    const lv_obj_class_t * base_class;
    /* class_p is the class being created; obj->class_p the one being constructed */
    void (*constructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    void (*destructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    void (*event_cb)(const lv_obj_class_t * class_p, lv_event_t * e);
    void * user_data;
    const char * name;
    int32_t width_def;  /* 0: the base class's */
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16; /* 0: the base class's */
    uint32_t theme_inheritable : 1;
};

/* Allocates an object of class_p under parent (a screen when NULL);
 * lv_obj_class_init_obj then applies the theme and runs the constructors. */
lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent);
void lv_obj_class_init_obj(lv_obj_t * obj);
void lv_obj_destruct(lv_obj_t * obj);
bool lv_obj_is_editable(lv_obj_t * obj);
bool lv_obj_is_group_def(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
