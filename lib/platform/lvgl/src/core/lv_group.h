/* Focus groups: an ordered set of objects of which one is focused. */
#ifndef LV_GROUP_H
#define LV_GROUP_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Key codes travel in the same uint32_t as characters given to lv_group_send_data. They all lie
   below 32 or at 127, so none of them collides with a printable ASCII character. */
#define LV_KEY_UP 17
#define LV_KEY_DOWN 18
#define LV_KEY_RIGHT 19
#define LV_KEY_LEFT 20
#define LV_KEY_ESC 27
#define LV_KEY_DEL 127
#define LV_KEY_BACKSPACE 8
#define LV_KEY_ENTER 10
#define LV_KEY_NEXT 9
#define LV_KEY_PREV 11
#define LV_KEY_HOME 2
#define LV_KEY_END 3

typedef void (*lv_group_focus_cb_t)(lv_group_t *);
/* Called when a step runs off an end of a group that does not wrap; the bool is true at the last
   object going forward, false at the first going back. */
typedef void (*lv_group_edge_cb_t)(lv_group_t *, bool);

/* Which neighbour gets the focus when the focused object is removed. The values must fit the
   one-bit refocus_policy field below. */
typedef enum {
    LV_GROUP_REFOCUS_POLICY_NEXT = 0,
    LV_GROUP_REFOCUS_POLICY_PREV = 1,
} lv_group_refocus_policy_t;

struct _lv_group_t {
    /* Heap array in focus order, owned by the group; null while the group is empty. */
    lv_obj_t ** objs;
    uint32_t obj_cnt;
    lv_obj_t ** obj_focus; /* points into objs */
    lv_group_focus_cb_t focus_cb;
    lv_group_edge_cb_t edge_cb;
    void * user_data;
    /* Blocks stepping and lv_group_focus_obj. Removing the focused object still hands the focus to
       a neighbour, and the first object added still gets it. */
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    /* Set by lv_group_create, so groups wrap around unless told otherwise. */
    uint8_t wrap : 1;
};

lv_group_t * lv_group_create(void);
void lv_group_delete(lv_group_t * group);
void lv_group_set_default(lv_group_t * group);
lv_group_t * lv_group_get_default(void);
void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj);
void lv_group_swap_obj(lv_obj_t * obj1, lv_obj_t * obj2);
void lv_group_remove_obj(lv_obj_t * obj);
void lv_group_remove_all_objs(lv_group_t * group);
void lv_group_focus_obj(lv_obj_t * obj);
void lv_group_focus_next(lv_group_t * group);
void lv_group_focus_prev(lv_group_t * group);
void lv_group_focus_freeze(lv_group_t * group, bool en);
lv_result_t lv_group_send_data(lv_group_t * group, uint32_t c);
void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb);
void lv_group_set_edge_cb(lv_group_t * group, lv_group_edge_cb_t edge_cb);
void lv_group_set_refocus_policy(lv_group_t * group, lv_group_refocus_policy_t policy);
void lv_group_set_editing(lv_group_t * group, bool edit);
void lv_group_set_wrap(lv_group_t * group, bool en);
lv_obj_t * lv_group_get_focused(const lv_group_t * group);
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t * group);
lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t * group);
bool lv_group_get_editing(const lv_group_t * group);
bool lv_group_get_wrap(lv_group_t * group);
uint32_t lv_group_get_obj_count(lv_group_t * group);
lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index);
uint32_t lv_group_get_count(void);
lv_group_t * lv_group_by_index(uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
