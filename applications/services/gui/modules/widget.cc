/*
 * Wraps LVGL objects as widgets, adding key input, styling by display, a self-drawn fading
 * scrollbar and two flex containers. create() builds each kind from a class record; the records
 * chain through base_class, and user_data may carry a WidgetClassData with handlers. A key passed
 * to widget_input goes to the widget's own handler, then down to its children, and last to
 * scrolling. LVGL events reach widget_event, which starts the bar's fade and draws it while
 * is_scrollbar_enabled is set. A flex box needs its flow before its alignment or spacing.
 */
#include "widget.h"

#include "flex_box.h"
#include "flex_layout.h"

#include <quor/core/check.h>

namespace {

// The cast is unchecked, so a class derived from the widget class must keep user_data either null
// or pointing to a WidgetClassData. Callers test the result for null, since the three classes
// defined below carry none.
const WidgetClassData* class_data(const lv_obj_class_t* c) {
    return c ? static_cast<const WidgetClassData*>(c->user_data) : nullptr;
}

// The scrollbar part's background opacity, as the fade animation steps it.
void scrollbar_opa_step(void* object, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(object), (lv_opa_t)value, LV_PART_SCROLLBAR);
}

// Full at once, fading out 2 s after the last scroll.
void show_scrollbar(lv_obj_t* obj) {
    // This local style is the one value the fade steps down, and draw_scrollbar reads it for both
    // track and thumb, so the two fade together.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, scrollbar_opa_step);
    lv_anim_set_values(&a, LV_OPA_COVER, LV_OPA_TRANSP);
    // The bar stays full for 2000 ms and then fades over 350 ms, so it is gone about 2.35 s after
    // the last scroll.
    lv_anim_set_delay(&a, 2000);
    lv_anim_set_duration(&a, 350);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
}

// Draws the track along the right edge, then the thumb, which the widget's class may draw itself.
// The scrollbar part's styles are reused: the outline colour and opacity belong to the track, the
// background ones to the thumb, and length is the thumb's least height.
void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    int32_t scroll_top = lv_obj_get_scroll_top(obj);
    int32_t scroll_bottom = lv_obj_get_scroll_bottom(obj);
    if(scroll_top < 1 && scroll_bottom < 1) return;
    // Scrolled past an end, one of the distances is negative; counted as 0, it keeps the thumb
    // inside the track. At least one is positive here, so their sum s below is 1 or more.
    if(scroll_top < 0) scroll_top = 0;
    if(scroll_bottom < 0) scroll_bottom = 0;
    const lv_part_t part = LV_PART_SCROLLBAR;
    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, part);
    // LVGL areas include both edges, hence the + 1: a width of 3 ending at x2 = 127 starts at 125.
    track.x1 = track.x2 - lv_obj_get_style_width(obj, part) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, part);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, part);
    lv_opa_t bg_opa = lv_obj_get_style_bg_opa(obj, part);

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_outline_color(obj, part);
    // Scales the track's own opacity by the fading one. Full times full gives 255 * 255 / 256 =
    // 254, and the track vanishes when the fade reaches 0.
    dsc.bg_opa = (lv_opa_t)((bg_opa * lv_obj_get_style_outline_opa(obj, part)) / 256);
    lv_draw_rect(layer, &dsc, &track);

    // Looks from the widget's class upwards for the nearest thumb drawer. Only that one is asked:
    // true means it drew the thumb, false leaves the default thumb below to be drawn, without
    // trying classes further up.
    for(const lv_obj_class_t* c = obj->class_p; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* d = class_data(c);
        if(d && d->draw_scrollbar_thumb) {
            if(d->draw_scrollbar_thumb(obj, layer, &track)) return;
            break;
        }
    }

    int32_t h = lv_obj_get_height(obj);
    int32_t t = lv_area_get_height(&track);
    int32_t s = scroll_top + scroll_bottom;
    // The thumb takes the share of the track that the visible height has in the whole content.
    // With h = 64, s = 64 and t = 60 it is 64 * 60 / 128 = 30 pixels.
    int32_t thumb_h = h * t / (h + s);
    int32_t length = lv_obj_get_style_length(obj, part);
    if(thumb_h <= length) thumb_h = length;
    lv_area_t thumb = track;
    if(s > 0) {
        // Rounds up, so the smallest scroll already moves a thumb that has room. With t = 60,
        // thumb_h = 30 and s = 64, a scroll_top of 1 gives (30 + 63) / 64 = 1, and 64 gives 30,
        // which puts the thumb's end exactly on the track's end.
        thumb.y1 = track.y1 + (scroll_top * (t - thumb_h) + s - 1) / s;
        thumb.y2 = thumb.y1 + thumb_h - 1;
    }
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc.bg_opa = bg_opa;
    dsc.radius = lv_obj_get_style_radius(obj, part);
    lv_draw_rect(layer, &dsc, &thumb);
}

// Turns LVGL's own scrollbar off, as draw_scrollbar paints one instead. LVGL runs base
// constructors for derived classes too, so flex boxes and layouts also start with the bar
// disabled.
void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

void widget_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* w = reinterpret_cast<Widget*>(obj);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_SCROLL_BEGIN:
    case LV_EVENT_SCROLL:
        if(w->is_scrollbar_enabled) show_scrollbar(obj);
        break;
    // LVGL sends this after the children are drawn, so the bar lies on top of them.
    case LV_EVENT_DRAW_POST:
        if(w->is_scrollbar_enabled) draw_scrollbar(obj, lv_event_get_layer(e));
        break;
    case LV_EVENT_CHILD_CHANGED:
    case LV_EVENT_CHILD_DELETED:
    case LV_EVENT_SIZE_CHANGED:
        // What there is to scroll changed: so may the bar at the edge.
        if(w->is_scrollbar_enabled) lv_obj_invalidate(obj);
        break;
    default: break;
    }
    // Names this class rather than the object's: the base handler is looked up from here. With the
    // object's own class, a derived widget would be led back into this handler.
    lv_obj_event_base(&widget_lvgl_class, e);
}

// The last resort for a key that no handler took. Up and Down count as consumed even when the
// content can't move further, so they don't reach the parent's own scrolling.
bool default_input(Widget* w, const InputEvent* event) {
    if(!w->is_scrollbar_enabled || event->type != InputTypeShort) return false;
    lv_display_t* d = lv_obj_get_display(&w->obj);
    // An eighth of the display's height per press: 8 pixels on a display 64 high.
    int32_t step = lv_display_get_vertical_resolution(d) / 8;
    if(event->key == InputKeyUp) lv_obj_scroll_by_bounded(&w->obj, 0, -step, LV_ANIM_OFF);
    else if(event->key == InputKeyDown) lv_obj_scroll_by_bounded(&w->obj, 0, step, LV_ANIM_OFF);
    else return false;
    return true;
}

lv_obj_t* create(const lv_obj_class_t* c, Widget* parent) {
    // LVGL takes a null parent as a request for a new screen, so it is refused here.
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(c, &parent->obj);
    // Runs the constructors and then tells the parent of its new child; flex_layout_event relies
    // on that event to size it.
    lv_obj_class_init_obj(obj);
    return obj;
}

bool has_flex_layout(const lv_obj_t* obj) { return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX; }

// Stretches each new direct child across the flow: full width in a column, full height in a row.
// This happens once, at creation, so a size set on the child afterwards wins, and a later change
// of flow doesn't resize existing children.
void flex_layout_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base handler goes first; any result but OK means the object may be gone or processing
    // was stopped, so nothing more is touched.
    if(lv_obj_event_base(&flex_layout_lvgl_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* layout = lv_event_get_current_target_obj(e);
    if(lv_event_get_target_obj(e) != layout) return; // a grandchild's, bubbling
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(child == nullptr || child->parent != layout) return;
    if(lv_obj_get_style_flex_flow(layout, LV_PART_MAIN) & LV_FLEX_COLUMN) lv_obj_set_width(child, lv_pct(100));
    else lv_obj_set_height(child, lv_pct(100));
}

} // namespace

extern "C" {

// Root of the widget classes. A derived class needs an instance_size of at least sizeof(Widget),
// because the constructor and event handler above cast the object to Widget.
const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = widget_event,
    .user_data = nullptr,
    .name = "widget",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Shrinks to its content, unlike a plain widget, which fills its parent. Without an event handler
// of its own it gets widget_event through the base class.
const lv_obj_class_t flex_box_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-box",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

bool widget_is_widget(const lv_obj_t* object) { return lv_obj_has_class(object, &widget_lvgl_class); }

Widget* widget_alloc(Widget* parent) { return reinterpret_cast<Widget*>(create(&widget_lvgl_class, parent)); }

// Deletes the children along with the widget, so pointers to them are dead afterwards too. A
// context set on it is not freed.
void widget_free(Widget* instance) {
    quor_assert(instance);
    lv_obj_delete(&instance->obj);
}

void widget_set_width(Widget* instance, int32_t width) {
    quor_assert(instance);
    lv_obj_set_width(&instance->obj, width);
}

void widget_set_height(Widget* instance, int32_t height) {
    quor_assert(instance);
    lv_obj_set_height(&instance->obj, height);
}

void widget_set_size(Widget* instance, int32_t width, int32_t height) {
    quor_assert(instance);
    lv_obj_set_size(&instance->obj, width, height);
}

void widget_set_size_content(Widget* instance) { widget_set_size(instance, LV_SIZE_CONTENT, LV_SIZE_CONTENT); }
void widget_set_width_content(Widget* instance) { widget_set_width(instance, LV_SIZE_CONTENT); }
void widget_set_height_content(Widget* instance) { widget_set_height(instance, LV_SIZE_CONTENT); }

void widget_set_max_width(Widget* instance, int32_t width) {
    quor_assert(instance);
    lv_obj_set_style_max_width(&instance->obj, width, LV_PART_MAIN);
}

void widget_set_max_height(Widget* instance, int32_t height) {
    quor_assert(instance);
    lv_obj_set_style_max_height(&instance->obj, height, LV_PART_MAIN);
}

void widget_set_max_size(Widget* instance, int32_t width, int32_t height) {
    widget_set_max_width(instance, width);
    widget_set_max_height(instance, height);
}

// LVGL computes sizes lazily. Without the layout update, a size set just before, or one that
// depends on content, would be read back stale.
int32_t widget_get_width(Widget* instance) {
    quor_assert(instance);
    lv_obj_update_layout(&instance->obj);
    return lv_obj_get_width(&instance->obj);
}

int32_t widget_get_height(Widget* instance) {
    quor_assert(instance);
    lv_obj_update_layout(&instance->obj);
    return lv_obj_get_height(&instance->obj);
}

int32_t widget_get_max_width(Widget* instance) {
    quor_assert(instance);
    return lv_obj_get_style_max_width(&instance->obj, LV_PART_MAIN);
}

int32_t widget_get_max_height(Widget* instance) {
    quor_assert(instance);
    return lv_obj_get_style_max_height(&instance->obj, LV_PART_MAIN);
}

void widget_set_pos(Widget* instance, int32_t x, int32_t y) {
    quor_assert(instance);
    lv_obj_set_pos(&instance->obj, x, y);
}

void widget_set_pos_x(Widget* instance, int32_t x) {
    quor_assert(instance);
    lv_obj_set_x(&instance->obj, x);
}

void widget_set_pos_y(Widget* instance, int32_t y) {
    quor_assert(instance);
    lv_obj_set_y(&instance->obj, y);
}

// The value is cast straight to LVGL's type, so Align must keep the same numbering as lv_align_t.
void widget_set_align(Widget* instance, Align align) {
    quor_assert(instance);
    quor_assert(align < AlignMax);
    lv_obj_set_align(&instance->obj, (lv_align_t)align);
}

void widget_align_to_bitmask(Widget* instance, uint8_t m) {
    quor_assert(instance);
    // Rows: top, centre, bottom; columns: left, centre, right.
    static const Align table[3][3] = {{AlignTopLeft, AlignTopMid, AlignTopRight},
                                      {AlignLeftMid, AlignCenter, AlignRightMid},
                                      {AlignBottomLeft, AlignBottomMid, AlignBottomRight}};
    // Right beats centre, and no horizontal bit means left; rows work alike with bottom, centre
    // and top. So 0 gives AlignTopLeft, and AlignBitmaskRight with AlignBitmaskVerCenter gives
    // column 2, row 1: AlignRightMid.
    int col = (m & AlignBitmaskRight) ? 2 : (m & AlignBitmaskHorCenter) ? 1 : 0;
    int row = (m & AlignBitmaskBottom) ? 2 : (m & AlignBitmaskVerCenter) ? 1 : 0;
    widget_set_align(instance, table[row][col]);
}

void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    quor_assert(instance);
    lv_obj_t* o = &instance->obj;
    lv_obj_set_style_pad_left(o, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(o, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(o, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(o, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    quor_assert(instance);
    lv_obj_t* o = &instance->obj;
    lv_obj_set_style_margin_left(o, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(o, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(o, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(o, bottom, LV_PART_MAIN);
}

void widget_set_ignore_layout(Widget* instance, bool ignore) {
    quor_assert(instance);
    lv_obj_update_flag(&instance->obj, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(Widget* instance) {
    quor_assert(instance);
    return lv_obj_has_flag(&instance->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_visible(Widget* instance, bool visible) {
    quor_assert(instance);
    lv_obj_update_flag(&instance->obj, LV_OBJ_FLAG_HIDDEN, !visible);
}

// Reads only the widget's own flag: it is true for a widget inside a hidden parent.
bool widget_is_visible(Widget* instance) {
    quor_assert(instance);
    return !lv_obj_has_flag(&instance->obj, LV_OBJ_FLAG_HIDDEN);
}

// Makes it the last child of its parent. Besides being drawn on top, it then comes last in a flex
// flow and is the last sibling to get keys from widget_input.
void widget_move_to_foreground(Widget* instance) {
    quor_assert(instance);
    lv_obj_move_foreground(&instance->obj);
}

void widget_move_to_background(Widget* instance) {
    quor_assert(instance);
    lv_obj_move_background(&instance->obj);
}

void widget_set_background_color(Widget* instance, Color color) {
    quor_assert(instance);
    lv_obj_set_style_bg_color(&instance->obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(&instance->obj, color.a, LV_PART_MAIN);
}

// Fades the widget together with its children, whereas the alpha in widget_set_background_color
// affects the background alone.
void widget_set_opacity(Widget* instance, uint8_t opacity) {
    quor_assert(instance);
    lv_obj_set_style_opa(&instance->obj, opacity, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* instance, WidgetBlendMode mode) {
    quor_assert(instance);
    quor_assert(mode <= WidgetBlendModeDifference);
    lv_obj_set_style_blend_mode(&instance->obj, (lv_blend_mode_t)mode, LV_PART_MAIN);
}

WidgetBlendMode widget_get_blend_mode(Widget* instance) {
    quor_assert(instance);
    return (WidgetBlendMode)lv_obj_get_style_blend_mode(&instance->obj, LV_PART_MAIN);
}

void widget_set_context(Widget* instance, void* context) {
    quor_assert(instance);
    lv_obj_set_user_data(&instance->obj, context);
}

void* widget_get_context(Widget* instance) {
    quor_assert(instance);
    return lv_obj_get_user_data(&instance->obj);
}

// Also decides whether Up and Down scroll the widget in default_input. The redraw makes the bar
// appear or vanish without waiting for a scroll.
void widget_set_scrollbar_enabled(Widget* instance, bool enabled) {
    quor_assert(instance);
    instance->is_scrollbar_enabled = enabled;
    lv_obj_invalidate(&instance->obj);
}

// Returns true if the widget or anything below it consumed the event. A hidden widget blocks its
// whole subtree.
bool widget_input(Widget* instance, const InputEvent* event) {
    quor_assert(instance);
    quor_assert(event);
    lv_obj_t* obj = &instance->obj;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    const WidgetClassData* d = class_data(obj->class_p);
    // Only the object's exact class is asked; an input callback of a base class is not inherited,
    // unlike styles. A callback returning false must leave the widget alive, since its children
    // are read next.
    if(d && d->input_callback && d->input_callback(instance, event)) return true;
    bool consumed = false;
    // A child's handler may delete later children: count afresh each time.
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
        // The call stands before the || on purpose: every widget child still gets the event after
        // a sibling has consumed it. Swapped, the first true would cut off the rest.
        if(widget_is_widget(child)) consumed = widget_input(reinterpret_cast<Widget*>(child), event) || consumed;
    }
    if(consumed) return true;
    return default_input(instance, event);
}

// Runs the nearest style callback for the widget's display and stops. With a null class the search
// starts at the object's own class; a callback passes the class it was given to continue with the
// one above, so base styles apply only if it makes that call.
void widget_style(const lv_obj_class_t* lvgl_class, Widget* instance) {
    quor_assert(instance);
    GuiDisplayId id = gui_get_display_id(instance);
    const lv_obj_class_t* c = lvgl_class ? lvgl_class->base_class : instance->obj.class_p;
    for(; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* d = class_data(c);
        if(d && d->style_callbacks[id]) {
            d->style_callbacks[id](c, instance);
            return;
        }
    }
}

FlexBox* flex_box_alloc(Widget* parent) { return reinterpret_cast<FlexBox*>(create(&flex_box_lvgl_class, parent)); }

void flex_box_free(FlexBox* box) { widget_free(box); }

Widget* flex_box_get_base(FlexBox* box) {
    quor_assert(box);
    return box;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    quor_assert(box);
    quor_assert(flow < FlexBoxFlowMax);
    lv_obj_set_flex_flow(&box->obj, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

// Setting a flow is what turns the flex layout on in LVGL, and the assert checks for it.
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    quor_assert(box);
    quor_assert(main < FlexBoxAlignMax && cross < FlexBoxAlignMax);
    quor_assert(has_flex_layout(&box->obj), "FlexBox: set the flow first");
    lv_obj_set_style_flex_main_place(&box->obj, (lv_flex_align_t)main, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(&box->obj, (lv_flex_align_t)cross, LV_PART_MAIN);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    quor_assert(box);
    quor_assert(has_flex_layout(&box->obj), "FlexBox: set the flow first");
    // The gap belongs to the current direction: between rows in a column, between columns in a
    // row. After a change of flow it must be set again, as the old value stays on the other axis.
    if(lv_obj_get_style_flex_flow(&box->obj, LV_PART_MAIN) & LV_FLEX_COLUMN)
        lv_obj_set_style_pad_row(&box->obj, spacing, LV_PART_MAIN);
    else
        lv_obj_set_style_pad_column(&box->obj, spacing, LV_PART_MAIN);
}

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    quor_assert(type < FlexLayoutTypeMax);
    FlexLayout* l = reinterpret_cast<FlexLayout*>(create(&flex_layout_lvgl_class, parent));
    lv_obj_set_flex_flow(&l->obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return l;
}

void flex_layout_free(FlexLayout* layout) { widget_free(layout); }

Widget* flex_layout_get_base(FlexLayout* layout) {
    quor_assert(layout);
    return layout;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    quor_assert(layout);
    if(lv_obj_get_style_flex_flow(&layout->obj, LV_PART_MAIN) & LV_FLEX_COLUMN)
        lv_obj_set_style_pad_row(&layout->obj, spacing, LV_PART_MAIN);
    else
        lv_obj_set_style_pad_column(&layout->obj, spacing, LV_PART_MAIN);
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross) {
    quor_assert(layout);
    quor_assert(main <= FlexLayoutAlignSpaceBetween && track_cross <= FlexLayoutAlignSpaceBetween);
    // Within a track an item can only sit at the start, end or centre; the space-sharing values
    // make sense just for the main axis and for the tracks.
    quor_assert(cross <= FlexLayoutAlignCenter, "FlexLayout: cross placement is start, end or center");
    lv_obj_set_flex_align(&layout->obj, (lv_flex_align_t)main, (lv_flex_align_t)cross, (lv_flex_align_t)track_cross);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    quor_assert(layout);
    quor_assert(child);
    // A widget that isn't a direct child is silently left alone. Among direct children, grow
    // values of 1 and 2 split the free space 1 to 2, and 0 stops growing.
    if(lv_obj_get_parent(&child->obj) != &layout->obj) return;
    lv_obj_set_flex_grow(&child->obj, grow);
}

// Changes one bit and writes the rest back, so direction, wrap and reverse can be set in any
// order. Turning wrap on for a column gives LV_FLEX_FLOW_COLUMN_WRAP, and reverse can then be
// added without losing it.
static void set_flow_bit(FlexLayout* layout, uint32_t bit, bool on) {
    quor_assert(layout);
    uint32_t flow = lv_obj_get_style_flex_flow(&layout->obj, LV_PART_MAIN);
    flow = on ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(&layout->obj, (lv_flex_flow_t)flow);
}

void flex_layout_set_wrap(FlexLayout* layout, bool wrap) { set_flow_bit(layout, LV_FLEX_WRAP, wrap); }
void flex_layout_set_reverse(FlexLayout* layout, bool reverse) { set_flow_bit(layout, LV_FLEX_REVERSE, reverse); }
}
