/* The base object: its record, flags, states and parts. */
#ifndef LV_OBJ_H
#define LV_OBJ_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "../misc/lv_event.h"
#include "../misc/lv_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Single bits that can be combined, all within the low 16 bits, which keeps them clear of the part
   numbers below. */
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};

/* Parts start at bit 16, so a part and states fit in one selector: the scrollbar while pressed is
   0x010000 | 0x0020 = 0x010020. Parts are numbers, not bits: KNOB equals SCROLLBAR | INDICATOR, so
   mask with LV_PART_ANY and compare for equality. */
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

/* One bit each, except SCROLL_CHAIN, which joins its HOR and VER bits (0x100 | 0x200 = 0x300). */
typedef enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
} lv_obj_flag_t;

/* Data that many objects can do without, allocated by lv_obj_allocate_spec_attr and freed by the
   base destructor. */
typedef struct {
    /* Array of child_cnt pointers; its memory belongs to this record. */
    lv_obj_t ** children;
    /* The group that lists this object, or null. The group code keeps it in step with the group's
       own array. */
    lv_group_t * group_p;
    lv_event_list_t event_list;
    lv_point_t scroll; /* the children's offset: negative when scrolled down/right */
    int32_t ext_click_pad;
    int32_t ext_draw_size;
    uint16_t child_cnt;
    uint16_t scrollbar_mode : 2;
    uint16_t scroll_snap_x : 2;
    uint16_t scroll_snap_y : 2;
    /* Four bits, one for each direction, so LV_DIR_ALL just fits. */
    uint16_t scroll_dir : 4;
    uint16_t layer_type : 2;
} lv_obj_spec_attr_t;

struct _lv_obj_t {
    const lv_obj_class_t * class_p;
    lv_obj_t * parent;
    /* Null until something needs it, so check it before reading; lv_obj_get_group does this for
       the group. */
    lv_obj_spec_attr_t * spec_attr;
    void * styles;                           /* lv_obj_style_t[style_cnt] */
    void * user_data;
    /* Position on the display, not relative to the parent, with both end coordinates included: the
       width is x2 - x1 + 1. */
    lv_area_t coords;
    uint32_t flags;
    /* Change it through lv_obj_add_state and lv_obj_remove_state; a direct write skips the redraw,
       the style refresh and the passing of DISABLED to the children. */
    lv_state_t state;
    uint16_t layout_inv : 1;
    /* Set when a child is deleted, as a request to correct the scroll position after the next
       layout. */
    uint16_t readjust_scroll_after_layout : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    /* Six bits, so an object can hold at most 63 style entries. */
    uint16_t style_cnt : 6;
    uint16_t h_layout : 1; /* a layout sets the height (flex grow) */
    uint16_t w_layout : 1; /* a layout sets the width */
    /* Read by lv_group_remove_obj, which sends no DEFOCUSED to an object that is being deleted. */
    uint16_t is_deleting : 1;
};

extern const lv_obj_class_t lv_obj_class;

lv_obj_t * lv_obj_create(lv_obj_t * parent);
void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v);
static inline void lv_obj_clear_flag(lv_obj_t * obj, lv_obj_flag_t f) { lv_obj_remove_flag(obj, f); }
void lv_obj_add_state(lv_obj_t * obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v);
static inline void lv_obj_clear_state(lv_obj_t * obj, lv_state_t state) { lv_obj_remove_state(obj, state); }
/* The pointer is only stored; the base destructor does not free what it points to, so that stays
   with the caller. */
static inline void lv_obj_set_user_data(lv_obj_t * obj, void * user_data) { obj->user_data = user_data; }
bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f);
lv_state_t lv_obj_get_state(const lv_obj_t * obj);
bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state);
lv_group_t * lv_obj_get_group(const lv_obj_t * obj);
static inline void * lv_obj_get_user_data(lv_obj_t * obj) { return obj->user_data; }
void lv_obj_allocate_spec_attr(lv_obj_t * obj);
/* Whether obj's class is exactly class_p. */
bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p);
/* Whether class_p is obj's class or one of its bases. */
bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p);
const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj);
bool lv_obj_is_valid(const lv_obj_t * obj);
void lv_obj_null_on_delete(lv_obj_t ** obj_ptr);

#ifdef __cplusplus
}
#endif

#include "lv_obj_class.h"
#include "lv_obj_event.h"
#include "lv_obj_tree.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_obj_draw.h"
#include "lv_group.h"

#endif
