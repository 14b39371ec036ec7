/*
 * Shows a picture from a descriptor, a file or a symbol string inside an object's content box.
 * lv_image_set_src classifies the source, records its size and either keeps the caller's pointer
 * or makes its own copy. The size then feeds the object's content size through the self-size
 * event, and the draw event places and draws the picture, as a label for symbols and as an image
 * otherwise. File pixels are decoded at the first draw and held in file_cache until the source is
 * set again or the widget is destroyed.
 */
#include "../../lv_internal.h"

#define MY_CLASS (&lv_image_class)

namespace {

// Closing the decoder ends the life of the decoded pixels that file_dsc points to, so file_dsc
// must not be drawn after this until the file is opened again.
void drop_cache(lv_image_t * img) {
    if(img->file_cache) {
        lv_image_decoder_close(img->file_cache);
        lv_free(img->file_cache);
        img->file_cache = nullptr;
    }
}

// Relies on src_type still describing the old source: call it before storing a new type, or a
// caller's descriptor could be freed or a copied string leaked.
void free_src(lv_image_t * img) {
    if(img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL) lv_free(const_cast<void *>(img->src));
    img->src = nullptr;
}

void image_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->cf = LV_COLOR_FORMAT_UNKNOWN;
    img->w = lv_obj_get_width(obj);
    img->h = lv_obj_get_height(obj);
    // LV_SCALE_NONE is the neutral scale; zero would not mean unscaled.
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    img->antialias = 1;
    img->align = LV_IMAGE_ALIGN_CENTER;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_destructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    drop_cache(img);
    free_src(img);
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

// Where the image lies inside the content box, by the inner alignment.
void image_area(lv_obj_t * obj, lv_area_t * a) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Ends are inclusive, hence the - 1: a width of 40 covers 0 to 39.
    lv_area_set(a, 0, 0, img->w - 1, img->h - 1);
    lv_align_t align = LV_ALIGN_CENTER;
    switch(img->align) {
        case LV_IMAGE_ALIGN_TOP_LEFT: align = LV_ALIGN_TOP_LEFT; break;
        case LV_IMAGE_ALIGN_TOP_MID: align = LV_ALIGN_TOP_MID; break;
        case LV_IMAGE_ALIGN_TOP_RIGHT: align = LV_ALIGN_TOP_RIGHT; break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT: align = LV_ALIGN_BOTTOM_LEFT; break;
        case LV_IMAGE_ALIGN_BOTTOM_MID: align = LV_ALIGN_BOTTOM_MID; break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT: align = LV_ALIGN_BOTTOM_RIGHT; break;
        case LV_IMAGE_ALIGN_LEFT_MID: align = LV_ALIGN_LEFT_MID; break;
        case LV_IMAGE_ALIGN_RIGHT_MID: align = LV_ALIGN_RIGHT_MID; break;
        // Tiles fill the whole content box, so the picture's own size and the offset play no part
        // in this area.
        case LV_IMAGE_ALIGN_TILE: *a = content; return;
        // The remaining alignments, stretch among them, are centred. A 40 wide image in a 100 wide
        // box starts 50 - 20 = 30 from the left, plus offset.x.
        default: break;
    }
    lv_area_align(&content, a, align, img->offset.x, img->offset.y);
}

void draw_image(lv_obj_t * obj, lv_layer_t * layer) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    // Without a source or a size there is nothing to place; clearing the source sets both sizes to
    // 0.
    if(img->src == nullptr || img->w <= 0 || img->h <= 0) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t clip;
    // The picture may be larger than the content box or shifted out of it, so drawing is limited
    // to the part of the box that is also within the layer's clip.
    if(!lv_area_intersect(&clip, &layer->_clip_area, &content)) return;
    lv_area_t area;
    image_area(obj, &area);

    if(img->src_type == LV_IMAGE_SRC_SYMBOL) {
        lv_draw_label_dsc_t label;
        lv_draw_label_dsc_init(&label);
        lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &label);
        // A symbol is drawn as text but takes its colour from the image recolor style.
        label.color = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
        label.text = static_cast<const char *>(img->src);
        // The layer is shared with whatever is drawn next, so its clip area is put back after the
        // call.
        lv_area_t saved = layer->_clip_area;
        layer->_clip_area = clip;
        lv_draw_label(layer, &label, &area);
        layer->_clip_area = saved;
        return;
    }

    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    // The widget's own mode overrides the style only when it differs from normal; setting normal
    // leaves the style's mode in force.
    if(img->blend_mode != LV_BLEND_MODE_NORMAL) dsc.blend_mode = img->blend_mode;
    dsc.tile = img->align == LV_IMAGE_ALIGN_TILE;
    dsc.src = img->src;
    if(img->src_type == LV_IMAGE_SRC_FILE) {
        // Read once; the draw then uses the pixels in memory.
        if(img->file_cache == nullptr) {
            img->file_cache = static_cast<lv_image_decoder_dsc_t *>(lv_malloc_zeroed(sizeof(lv_image_decoder_dsc_t)));
            // On failure the descriptor is freed and the pointer reset, so nothing is drawn now
            // and the next draw tries to open the file again.
            if(lv_image_decoder_open(img->file_cache, img->src, nullptr) != LV_RESULT_OK) {
                lv_free(img->file_cache);
                img->file_cache = nullptr;
                return;
            }
            // file_dsc borrows the decoder's pixels without copying them, which is why the decoder
            // stays open while the cache exists.
            const lv_draw_buf_t * d = img->file_cache->decoded;
            img->file_dsc.header = d->header;
            img->file_dsc.data = d->data;
            img->file_dsc.data_size = d->data_size;
        }
        dsc.src = &img->file_dsc;
    }
    lv_area_t saved = layer->_clip_area;
    layer->_clip_area = clip;
    lv_draw_image(layer, &dsc, &area);
    layer->_clip_area = saved;
}

void image_event(const lv_obj_class_t *, lv_event_t * e) {
    // The base class handles the event first; a result other than OK means the object may no
    // longer be usable, so nothing more is touched.
    lv_result_t res = lv_obj_event_base(MY_CLASS, e);
    if(res != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    if(code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t * p = static_cast<lv_point_t *>(lv_event_get_param(e));
        // Stretched and tiled pictures adapt to the box, so their size must not determine it.
        if(img->align == LV_IMAGE_ALIGN_STRETCH || img->align == LV_IMAGE_ALIGN_TILE) return;
        // Taking the maximum keeps a larger size already reported by an earlier handler.
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
    }
    else if(code == LV_EVENT_DRAW_MAIN) {
        draw_image(obj, lv_event_get_layer(e));
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_image_class = {
    &lv_obj_class,   image_constructor, image_destructor,
    image_event,     nullptr,           "image",
    LV_SIZE_CONTENT, LV_SIZE_CONTENT,   LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,     sizeof(lv_image_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_image_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Replaces the source in an order that lets a failure leave the old picture intact. A descriptor
// is kept by pointer and must outlive its use; file paths and symbols are copied, so the caller
// may release them after the call.
void lv_image_set_src(lv_obj_t * obj, const void * src) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    lv_obj_invalidate(obj);
    lv_image_src_t src_type = lv_image_src_get_type(src);
    if(src_type == LV_IMAGE_SRC_UNKNOWN) {
        // Null is a normal way to clear the image, so it raises no warning.
        if(src) LV_LOG_WARN("unknown image type");
        drop_cache(img);
        free_src(img);
        img->src_type = LV_IMAGE_SRC_UNKNOWN;
        img->w = 0;
        img->h = 0;
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_header_t header;
    // Asked before the cache or the source is touched; returning here therefore leaves the widget
    // consistent.
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        LV_LOG_WARN("failed to get image info: %s",
                    src_type == LV_IMAGE_SRC_FILE ? static_cast<const char *>(src) : "(descriptor)");
        return;
    }
    // Runs even when the same path is passed again, so setting a file once more makes the next
    // draw read it anew.
    drop_cache(img);
    if(src_type == LV_IMAGE_SRC_VARIABLE) {
        free_src(img);
        img->src = src;
    }
    else if(img->src != src) {
        // The new copy is made before the old string is freed, because src may point into that
        // string. If src is the stored pointer itself, it is kept and nothing is copied.
        const void * old = (img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL) ? img->src : nullptr;
        img->src = lv_strdup(static_cast<const char *>(src));
        lv_free(const_cast<void *>(old));
    }
    if(src_type == LV_IMAGE_SRC_SYMBOL) {
        // A symbol has no pixel size of its own, so its text is measured with the font in effect
        // at this call.
        const lv_font_t * font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        lv_point_t size;
        lv_text_get_size(&size, static_cast<const char *>(src), font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        header.w = (uint32_t)size.x;
        header.h = (uint32_t)size.y;
    }
    // Stored only now because the freeing above depends on the old type.
    img->src_type = src_type;
    img->w = (int32_t)header.w;
    img->h = (int32_t)header.h;
    img->cf = header.cf;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_x(lv_obj_t * obj, int32_t x) {
    reinterpret_cast<lv_image_t *>(obj)->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_y(lv_obj_t * obj, int32_t y) {
    reinterpret_cast<lv_image_t *>(obj)->offset.y = y;
    lv_obj_invalidate(obj);
}

void lv_image_set_rotation(lv_obj_t * obj, int32_t angle) { reinterpret_cast<lv_image_t *>(obj)->rotation = (uint32_t)angle; }

void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    img->pivot.x = x;
    img->pivot.y = y;
}

void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom) {
    lv_image_t * img = reinterpret_cast<lv_image_t *>(obj);
    img->scale_x = zoom;
    img->scale_y = zoom;
}

void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom) { reinterpret_cast<lv_image_t *>(obj)->scale_x = zoom; }
void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom) { reinterpret_cast<lv_image_t *>(obj)->scale_y = zoom; }

void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode) {
    reinterpret_cast<lv_image_t *>(obj)->blend_mode = blend_mode;
    lv_obj_invalidate(obj);
}

void lv_image_set_antialias(lv_obj_t * obj, bool antialias) { reinterpret_cast<lv_image_t *>(obj)->antialias = antialias; }

void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align) {
    reinterpret_cast<lv_image_t *>(obj)->align = align;
    // Switching to or from stretch or tile changes whether the picture contributes to the content
    // size.
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void * lv_image_get_src(lv_obj_t * obj) { return reinterpret_cast<lv_image_t *>(obj)->src; }
int32_t lv_image_get_offset_x(lv_obj_t * obj) { return reinterpret_cast<lv_image_t *>(obj)->offset.x; }
int32_t lv_image_get_offset_y(lv_obj_t * obj) { return reinterpret_cast<lv_image_t *>(obj)->offset.y; }
int32_t lv_image_get_rotation(lv_obj_t * obj) { return (int32_t)reinterpret_cast<lv_image_t *>(obj)->rotation; }
// Reports the horizontal scale alone; after separate calls for x and y the vertical one may
// differ.
int32_t lv_image_get_scale(lv_obj_t * obj) { return (int32_t)reinterpret_cast<lv_image_t *>(obj)->scale_x; }
lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t * obj) {
    return (lv_blend_mode_t)reinterpret_cast<lv_image_t *>(obj)->blend_mode;
}
lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj) {
    return (lv_image_align_t)reinterpret_cast<lv_image_t *>(obj)->align;
}
int32_t lv_image_get_src_width(lv_obj_t * obj) { return reinterpret_cast<lv_image_t *>(obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t * obj) { return reinterpret_cast<lv_image_t *>(obj)->h; }

}  // extern "C"
