/*
 * Shows text and fits it to the label's box by wrapping, clipping, cutting with dots or scrolling.
 * The setters change the text or the mode and end in refr_text, which measures the text, caches
 * its size and prepares the dotted copy or the scroll animation. Style and size changes take the
 * same path. The animations only move offset and invalidate the label; draw_main then draws from
 * text or dot_text using the cached size and that offset. static_txt records who owns text: when
 * it is set, the string is the caller's and is not freed here.
 */
#include "../../lv_internal.h"

#define MY_CLASS (&lv_label_class)

namespace {

lv_label_t * as_label(const lv_obj_t * obj) { return reinterpret_cast<lv_label_t *>(const_cast<lv_obj_t *>(obj)); }

// Gathers the flags for measuring in refr_text and for drawing, so that both treat the text alike.
lv_text_flag_t label_flags(const lv_label_t * label) {
    uint32_t flag = LV_TEXT_FLAG_NONE;
    if(label->recolor) flag |= LV_TEXT_FLAG_RECOLOR;
    if(label->expand) flag |= LV_TEXT_FLAG_EXPAND;
    // The width follows the text only if the style asks for it and no layout has imposed another
    // width.
    if(lv_obj_get_style_width(&label->obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !label->obj.w_layout)
        flag |= LV_TEXT_FLAG_FIT;
    return static_cast<lv_text_flag_t>(flag);
}

// Gap between the two copies of a circularly scrolling text. start_scroll and draw_main must both
// use it, or the text would jump at each repeat.
int32_t space_width(const lv_font_t * font) { return lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT; }

// Besides moving the text, this function's address identifies the horizontal animation for
// lv_anim_get and lv_anim_delete, which is why each axis has its own.
void set_ofs_x_anim(void * obj, int32_t v) {
    lv_label_t * label = static_cast<lv_label_t *>(obj);
    label->offset.x = v;
    lv_obj_invalidate(&label->obj);
}

void set_ofs_y_anim(void * obj, int32_t v) {
    lv_label_t * label = static_cast<lv_label_t *>(obj);
    label->offset.y = v;
    lv_obj_invalidate(&label->obj);
}

// The template of the label's anim style decides the start delay, the
// repeats, their pause and the completed callback.
void overwrite_anim_property(lv_anim_t * dest, const lv_anim_t * src, lv_label_long_mode_t mode) {
    // A positive act_time means an animation is being continued, and its progress is kept.
    // Otherwise the template's value, negative for a delay, is taken.
    if(dest->act_time <= 0) dest->act_time = src->act_time;
    dest->repeat_cnt = src->repeat_cnt;
    dest->repeat_delay = src->repeat_delay;
    dest->completed_cb = src->completed_cb;
    if(mode == LV_LABEL_LONG_SCROLL) dest->playback_delay = src->playback_delay;
}

// A null dot_text makes draw_main fall back to the full text.
void free_dots(lv_label_t * label) {
    lv_free(label->dot_text);
    label->dot_text = nullptr;
}

// DOTS: the lines that fit, the last of them cut where it and "..." fit.
void make_dots(lv_label_t * label, const lv_area_t & txt, const lv_font_t * font, int32_t letter_space, int32_t line_space,
               lv_point_t size) {
    // Goes first so that text which now fits no longer shows an old cut copy.
    free_dots(label);
    int32_t h = lv_area_get_height(&txt);
    int32_t max_w = lv_area_get_width(&txt);
    if(size.y <= h) return;
    int32_t line_h = font->line_height + line_space;
    // The last line needs no spacing below it, so one spacing is added to the height. With h = 50,
    // a 20 high font and spacing 5, this gives 55 / 25 = 2 lines.
    int32_t fit = line_h > 0 ? (h + line_space) / line_h : 1;
    if(fit < 1) fit = 1;
    const char * text = label->text;
    uint32_t start = 0;
    // Skips the lines that stay whole, wrapped at max_w, and leaves start at the beginning of the
    // line to be cut.
    for(int32_t i = 0; i < fit - 1 && text[start]; i++) {
        start += lv_text_get_next_line(&text[start], LV_TEXT_LEN_MAX, font, letter_space, max_w, nullptr,
                                       LV_TEXT_FLAG_NONE);
    }
    int32_t dots_w = lv_text_get_width("...", 3, font, letter_space) + letter_space;
    uint32_t end = start;
    int32_t w = 0;
    // The last line is filled letter by letter, so it can break inside a word. A line break in the
    // text ends it early.
    while(text[end] && text[end] != '\n' && text[end] != '\r') {
        uint32_t next = end;
        uint32_t letter = lv_text_encoded_next(text, &next);
        int32_t cw = lv_font_get_glyph_width(font, letter, 0) + letter_space;
        // Room for the dots is reserved all along: with max_w 100, dots_w 18 and w 75, a letter of
        // width 8 makes 101 and is left out.
        if(w + cw + dots_w > max_w) break;
        w += cw;
        end = next;
    }
    // LV_LABEL_DOT_NUM must equal the number of dots in the literal; the extra byte is the
    // terminator, copied along with them.
    label->dot_text = static_cast<char *>(lv_malloc(end + LV_LABEL_DOT_NUM + 1));
    lv_memcpy(label->dot_text, text, end);
    lv_memcpy(label->dot_text + end, "...", LV_LABEL_DOT_NUM + 1);
}

// Starts, continues or stops the scroll animation to match the measured size. Back-and-forth
// scrolling pauses at both ends, while circular scrolling repeats in one direction.
void start_scroll(lv_label_t * label, const lv_area_t & txt, const lv_font_t * font, lv_point_t size, bool circular) {
    lv_obj_t * obj = &label->obj;
    const lv_anim_t * anim_template = lv_obj_get_style_anim(obj, LV_PART_MAIN);
    uint32_t anim_time = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(anim_time == 0) anim_time = LV_LABEL_DEF_SCROLL_SPEED;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    if(!circular) {
        lv_anim_set_playback_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
    }
    // One axis scrolls at a time, and width takes precedence: height counts only when the text is
    // not too wide.
    bool hor = size.x > lv_area_get_width(&txt);
    bool ver = !hor && size.y > lv_area_get_height(&txt);
    if(hor || ver) {
        int32_t end;
        // Circular scrolling runs for the text plus the gap: with text 200 and gap 12 it ends at
        // -212, where the second copy stands exactly where the first began. Otherwise it stops
        // when the end of the text meets the edge, so an 80 wide box gives 80 - 200 = -120.
        if(circular) end = hor ? -size.x - space_width(font) : -size.y - font->line_height;
        else end = hor ? lv_area_get_width(&txt) - size.x : lv_area_get_height(&txt) - size.y;
        lv_anim_exec_xcb_t exec = hor ? set_ofs_x_anim : set_ofs_y_anim;
        lv_anim_set_values(&a, 0, end);
        lv_anim_set_exec_cb(&a, exec);
        // Restarted (a style or size changed): continue where it was.
        lv_anim_t * cur = lv_anim_get(label, exec);
        if(cur) {
            bool playing_back = cur->playback_now;
            a.act_time = cur->act_time;
            // Keeps the start from applying the start value at once, which would make the text
            // jump back for a moment.
            a.early_apply = 0;
            // A text on its way back must continue in that direction, so the two end values are
            // swapped along with the flag.
            if(playing_back && !circular) {
                a.playback_now = 1;
                a.start_value = end;
                a.end_value = 0;
            }
        }
        lv_anim_set_duration(&a, anim_time);
        if(!circular) lv_anim_set_playback_duration(&a, anim_time);
        // Follows the defaults so that the template can override them.
        if(anim_template) overwrite_anim_property(&a, anim_template, label->long_mode);
        // Replaces a running animation with the same label and callback, so repeated refreshes do
        // not pile up.
        lv_anim_start(&a);
    }
    // Clears the axis that does not scroll, and both axes when the text fits, so no old offset
    // remains.
    if(!hor) {
        lv_anim_delete(label, set_ofs_x_anim);
        label->offset.x = 0;
    }
    if(!ver) {
        lv_anim_delete(label, set_ofs_y_anim);
        label->offset.y = 0;
    }
}

// The common last step after changes to text, mode, style or size. Without text it returns at
// once, which the constructor relies on when it sets the mode before any text exists.
void refr_text(lv_obj_t * obj) {
    lv_label_t * label = as_label(obj);
    if(label->text == nullptr) return;
    label->invalid_size_cache = 1;
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    const lv_font_t * font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, letter_space, line_space, lv_area_get_width(&txt), label_flags(label));
    label->size_cache = size;
    // Lets a content-sized label adopt the new measurement.
    lv_obj_refresh_self_size(obj);

    if(label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        free_dots(label);
        start_scroll(label, txt, font, size, label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR);
    }
    else {
        lv_anim_delete(label, set_ofs_x_anim);
        lv_anim_delete(label, set_ofs_y_anim);
        label->offset.x = 0;
        label->offset.y = 0;
        // Dots need a fixed height; a height that follows the content grows with the text, leaving
        // nothing to cut.
        if(label->long_mode == LV_LABEL_LONG_DOT && lv_obj_get_style_height(obj, LV_PART_MAIN) != LV_SIZE_CONTENT)
            make_dots(label, txt, font, letter_space, line_space, size);
        else free_dots(label);
    }
    lv_obj_invalidate(obj);
}

void draw_main(lv_obj_t * obj, lv_layer_t * layer) {
    lv_label_t * label = as_label(obj);
    if(label->text == nullptr) return;
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    // The dotted copy is for display alone; lv_label_get_text still returns the full text.
    dsc.text = label->dot_text ? label->dot_text : label->text;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    dsc.flag = label_flags(label);
    bool scrolling = label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    lv_point_t size = label->size_cache;
    // Text wider than the label scrolls from its start.
    if(scrolling && (dsc.align == LV_TEXT_ALIGN_CENTER || dsc.align == LV_TEXT_ALIGN_RIGHT) &&
       size.x > lv_area_get_width(&txt))
        dsc.align = LV_TEXT_ALIGN_LEFT;
    lv_area_t txt_clip;
    if(!lv_area_intersect(&txt_clip, &txt, &layer->_clip_area)) return;
    // A wrapped label can be scrolled like other objects, so the text moves up by the scroll
    // position. Its bottom is then set to the object's edge, or the area would end too early by
    // the same distance.
    if(label->long_mode == LV_LABEL_LONG_WRAP) {
        int32_t s = lv_obj_get_scroll_top(obj);
        lv_area_move(&txt, 0, -s);
        txt.y2 = obj->coords.y2;
    }
    lv_area_t clip_ori = layer->_clip_area;
    // Moving text must not show in the padding, so scrolling modes clip to the content box.
    if(scrolling) layer->_clip_area = txt_clip;
    lv_draw_label(layer, &dsc, &txt);
    if(label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        layer->_clip_area = txt_clip;
        // Draws the following copy behind the gap, testing width before height as start_scroll
        // does. At offset -50 with text 200 and gap 12 it starts at 162.
        if(size.x > lv_area_get_width(&txt)) {
            dsc.ofs_x = label->offset.x + size.x + space_width(dsc.font);
            dsc.ofs_y = label->offset.y;
            lv_draw_label(layer, &dsc, &txt);
        }
        else if(size.y > lv_area_get_height(&txt)) {
            dsc.ofs_x = label->offset.x;
            dsc.ofs_y = label->offset.y + size.y + lv_font_get_line_height(dsc.font);
            lv_draw_label(layer, &dsc, &txt);
        }
    }
    layer->_clip_area = clip_ori;
}

void label_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_label_t * label = as_label(obj);
    label->text = nullptr;
    label->dot_text = nullptr;
    label->static_txt = 0;
    label->recolor = 0;
    label->long_mode = LV_LABEL_LONG_WRAP;
    label->offset.x = 0;
    label->offset.y = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // Also sets expand to match the mode; text must already be null here, since the call ends in
    // refr_text.
    lv_label_set_long_mode(obj, LV_LABEL_LONG_WRAP);
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

void label_destructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_label_t * label = as_label(obj);
    free_dots(label);
    // Static text belongs to the caller and is left alone.
    if(!label->static_txt) lv_free(label->text);
    label->text = nullptr;
}

void label_event(const lv_obj_class_t *, lv_event_t * e) {
    lv_result_t res = lv_obj_event_base(MY_CLASS, e);
    if(res != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_label_t * label = as_label(obj);
    switch(code) {
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_SIZE_CHANGED: refr_text(obj); break;
        // Reports the size the text wants. With content width, lines may grow up to the style's
        // maximum width; otherwise they wrap at the present width unless expand is set.
        case LV_EVENT_GET_SELF_SIZE: {
            const lv_font_t * font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
            int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
            int32_t w;
            if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) {
                w = LV_COORD_MAX;
                int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
                if(max_w != LV_COORD_MAX) {
                    // A percentage refers to the parent's content width: 50% of 200 is 100, and 10
                    // of padding on each side leaves 80 for the text. The result is held at 0 or
                    // above.
                    if(LV_COORD_IS_PCT(max_w) && obj->parent)
                        max_w = LV_COORD_GET_PCT(max_w) * lv_obj_get_content_width(obj->parent) / 100;
                    max_w -= lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN);
                    w = LV_MAX(max_w, 0);
                }
            }
            else {
                w = lv_obj_get_content_width(obj);
            }
            lv_point_t size;
            uint32_t flag = label->expand ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
            lv_text_get_size(&size, label->text, font, letter_space, line_space, w, (lv_text_flag_t)flag);
            lv_point_t * p = static_cast<lv_point_t *>(lv_event_get_param(e));
            p->x = LV_MAX(p->x, size.x);
            p->y = LV_MAX(p->y, size.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_main(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    &lv_obj_class,   label_constructor, label_destructor,
    label_event,     nullptr,           "label",
    LV_SIZE_CONTENT, LV_SIZE_CONTENT,   LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,     sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_label_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t * obj, const char * text) {
    lv_label_t * label = as_label(obj);
    lv_obj_invalidate(obj);
    // Null means the current text again, which turns a static text into an owned copy.
    if(text == nullptr) text = label->text;
    if(text == nullptr) text = "";
    // Passing back the label's own buffer, perhaps edited in place, just measures it again; no
    // copy is needed.
    if(label->text == text && !label->static_txt) {
        refr_text(obj);
        return;
    }
    // Copied before the old text is freed, because the argument may point into it.
    char * copy = lv_strdup(text);
    if(label->text && !label->static_txt) lv_free(label->text);
    label->text = copy;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...) {
    LV_ASSERT_NULL(fmt);
    lv_label_t * label = as_label(obj);
    lv_obj_invalidate(obj);
    va_list args;
    va_start(args, fmt);
    // Formatted while the old text still exists, so the arguments may refer to it.
    char * text = lv_text_set_text_vfmt(fmt, args);
    va_end(args);
    if(label->text && !label->static_txt) lv_free(label->text);
    label->text = text;
    label->static_txt = 0;
    refr_text(obj);
}

// Stores the pointer without copying, so the string must stay valid while the label uses it. Null
// drops an owned text but leaves a static one in place.
void lv_label_set_text_static(lv_obj_t * obj, const char * text) {
    lv_label_t * label = as_label(obj);
    if(!label->static_txt && label->text) {
        lv_free(label->text);
        label->text = nullptr;
    }
    if(text) {
        label->static_txt = 1;
        label->text = const_cast<char *>(text);
    }
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode) {
    lv_label_t * label = as_label(obj);
    // Stops both animations so that the new mode starts from offset 0 instead of continuing an
    // earlier scroll.
    lv_anim_delete(label, set_ofs_x_anim);
    lv_anim_delete(label, set_ofs_y_anim);
    label->offset.x = 0;
    label->offset.y = 0;
    label->long_mode = long_mode;
    // Scrolling and clipping need lines that run past the box instead of wrapping at its width.
    label->expand = (long_mode == LV_LABEL_LONG_SCROLL || long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR ||
                     long_mode == LV_LABEL_LONG_CLIP)
                        ? 1
                        : 0;
    label->invalid_size_cache = 1;
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t * obj, bool en) {
    as_label(obj)->recolor = en ? 1 : 0;
    refr_text(obj);
}

void lv_label_set_text_selection_start(lv_obj_t * obj, uint32_t index) { (void)obj, (void)index; }
void lv_label_set_text_selection_end(lv_obj_t * obj, uint32_t index) { (void)obj, (void)index; }
// Returns the internal pointer, not a copy; it can become invalid with the next change of text.
char * lv_label_get_text(const lv_obj_t * obj) { return as_label(obj)->text; }
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj) { return as_label(obj)->long_mode; }
bool lv_label_get_recolor(const lv_obj_t * obj) { return as_label(obj)->recolor; }

void lv_label_ins_text(lv_obj_t * obj, uint32_t pos, const char * txt) {
    lv_label_t * label = as_label(obj);
    const char * old = label->text ? label->text : "";
    size_t old_len = lv_strlen(old);
    // pos counts letters, which may take several bytes each in UTF-8, so it is converted to a byte
    // position.
    uint32_t byte_pos = pos == LV_LABEL_POS_LAST ? (uint32_t)old_len : lv_text_encoded_get_byte_id(old, pos);
    size_t ins = lv_strlen(txt);
    char * text = static_cast<char *>(lv_malloc(old_len + ins + 1));
    lv_memcpy(text, old, byte_pos);
    lv_memcpy(text + byte_pos, txt, ins);
    // Moves the rest with its terminator: inserting "XY" at 2 in "abcd" copies 2 bytes, then 2,
    // then 4 - 2 + 1 = 3, giving "abXYcd".
    lv_memcpy(text + byte_pos + ins, old + byte_pos, old_len - byte_pos + 1);
    if(label->text && !label->static_txt) lv_free(label->text);
    label->text = text;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_cut_text(lv_obj_t * obj, uint32_t pos, uint32_t cnt) {
    lv_label_t * label = as_label(obj);
    if(label->text == nullptr) return;
    // The cut works in place, so a static text is first replaced by an owned copy; label->text
    // must be read after this.
    if(label->static_txt) lv_label_set_text(obj, label->text);
    char * t = label->text;
    uint32_t from = lv_text_encoded_get_byte_id(t, pos);
    uint32_t to = lv_text_encoded_get_byte_id(t, pos + cnt);
    // The ranges overlap, hence memmove. Cutting 2 letters at 1 from "abcdef" moves "def" and its
    // terminator to byte 1, giving "adef"; the buffer keeps its size.
    lv_memmove(t + from, t + to, lv_strlen(t + to) + 1);
    refr_text(obj);
}

}  // extern "C"
