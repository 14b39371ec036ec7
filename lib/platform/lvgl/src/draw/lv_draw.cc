/*
 * Records drawing as a list of tasks on a layer and runs that list later in one go. The drawing
 * functions check visibility, copy what they need into a task and append it, along with the clip
 * area and blend mode the layer has at that moment. Tasks and copied texts come from an arena
 * belonging to the layer, so nothing is freed one by one. lv_draw_dispatch_layer hands the list to
 * the software renderer, closes opened images and empties the arena, after which pointers to tasks
 * are no longer valid.
 */
#include "../lv_internal.h"
#include "lv_draw_private.h"

namespace {

// Header of one memory block; the usable bytes follow it in the same allocation. size and used
// count those bytes only, without the header.
struct ArenaBlock {
    ArenaBlock * next;
    size_t size;
    size_t used;
    // data follows
};

// Draw memory of one layer. tail is the last recorded task, so appending needs no walk through the
// list; it is null exactly when nothing is recorded.
struct Arena {
    ArenaBlock * head;
    lv_draw_task_t * tail;
};

// Smallest block to allocate; a larger request gets a block of its own size.
constexpr size_t BLOCK_SIZE = 4096;

// Created on first use. Zeroed memory stands for no blocks and no tasks.
Arena * arena_of(lv_layer_t * layer) {
    if(layer->arena == nullptr) layer->arena = lv_malloc_zeroed(sizeof(Arena));
    return static_cast<Arena *>(layer->arena);
}

uint8_t * block_data(ArenaBlock * b) { return reinterpret_cast<uint8_t *>(b + 1); }

// Keeps the blocks for the next frame and only marks them empty. tail has to be cleared too, or
// the next task would be linked to one whose memory is being reused, and the list would have no
// head.
void arena_reset(Arena * a) {
    for(ArenaBlock * b = a->head; b; b = b->next) b->used = 0;
    a->tail = nullptr;
}

}  // namespace

extern "C" {

// Takes the first block with enough room, else adds a new one at the front. The memory is not
// cleared, can't be returned singly, and lasts until the layer is dispatched or deinitialized.
void * lv_draw_arena_alloc(lv_layer_t * layer, size_t size) {
    Arena * a = arena_of(layer);
    // Rounds up to a multiple of eight, so that offsets within a block stay aligned: 13 becomes
    // 16.
    size = (size + 7) & ~(size_t)7;
    for(ArenaBlock * b = a->head; b; b = b->next) {
        if(b->size - b->used >= size) {
            void * p = block_data(b) + b->used;
            b->used += size;
            return p;
        }
    }
    size_t bs = size > BLOCK_SIZE ? size : BLOCK_SIZE;
    ArenaBlock * b = static_cast<ArenaBlock *>(lv_malloc(sizeof(ArenaBlock) + bs));
    b->size = bs;
    b->used = size;
    b->next = a->head;
    a->head = b;
    return block_data(b);
}

// Appends at the end, so tasks are kept in drawing order and later ones cover earlier ones. The
// caller fills in the part of the union that matches type.
lv_draw_task_t * lv_draw_add_task(lv_layer_t * layer, lv_draw_task_type_t type, const lv_area_t * area) {
    lv_draw_task_t * t = static_cast<lv_draw_task_t *>(lv_draw_arena_alloc(layer, sizeof(lv_draw_task_t)));
    lv_memzero(t, sizeof(*t));
    t->type = type;
    t->area = *area;
    // Copied because the layer's clip area and blend mode change from object to object before the
    // task runs.
    t->clip_area = layer->_clip_area;
    t->blend_mode = layer->blend_mode;
    Arena * a = arena_of(layer);
    if(a->tail) a->tail->next = t;
    else layer->draw_task_head = t;
    a->tail = t;
    return t;
}

void lv_draw_dsc_init_base(void * dsc) { lv_memzero(dsc, sizeof(lv_draw_dsc_base_t)); }

// The order matters: the renderer needs the decoded images, and the decoders are stored in the
// tasks, so they must be closed before the arena is reset.
void lv_draw_dispatch_layer(lv_layer_t * layer) {
    lv_draw_task_t * head = layer->draw_task_head;
    if(head) lv_draw_sw_execute(layer, head);
    for(lv_draw_task_t * t = head; t; t = t->next) {
        if(t->type == LV_DRAW_TASK_TYPE_IMAGE && t->u.image.opened) lv_image_decoder_close(&t->u.image.decoder);
    }
    layer->draw_task_head = nullptr;
    if(layer->arena) arena_reset(static_cast<Arena *>(layer->arena));
}

// Overwrites the whole structure, including the arena pointer, so a layer that was used before has
// to be deinitialized first. Drawing starts out clipped to the full buffer area.
void lv_draw_layer_init(lv_layer_t * layer, lv_layer_t * parent_layer, lv_color_format_t color_format,
                        const lv_area_t * area) {
    lv_memzero(layer, sizeof(*layer));
    layer->parent = parent_layer;
    layer->color_format = color_format;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    layer->opa = LV_OPA_COVER;
}

// Frees the arena with all its blocks. Tasks still recorded are dropped without being run, so
// dispatch the layer first. The layer can be used again, as a new arena is made on demand.
void lv_draw_layer_deinit(lv_layer_t * layer) {
    Arena * a = static_cast<Arena *>(layer->arena);
    if(a == nullptr) return;
    ArenaBlock * b = a->head;
    while(b) {
        // Read before the block is freed, since the link is stored inside it.
        ArenaBlock * n = b->next;
        lv_free(b);
        b = n;
    }
    lv_free(a);
    layer->arena = nullptr;
    layer->draw_task_head = nullptr;
}

lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t * t) { return t->type; }

// Gives the union itself; the task type tells which member is valid. Changes made through the
// pointer affect what is drawn.
void * lv_draw_task_get_draw_dsc(const lv_draw_task_t * t) { return const_cast<void *>(static_cast<const void *>(&t->u)); }

void lv_draw_task_get_area(const lv_draw_task_t * t, lv_area_t * area) { *area = t->area; }

void lv_draw_init(void) { lv_draw_sw_init(); }
void lv_draw_deinit(void) { lv_draw_sw_deinit(); }

// The opacities start at full cover but the widths at 0, so an unchanged descriptor draws just a
// white background without border or outline.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops[0].opa = LV_OPA_COVER;
    dsc->bg_grad.stops[1].opa = LV_OPA_COVER;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->shadow_color = lv_color_black();
    dsc->bg_image_opa = LV_OPA_COVER;
    dsc->bg_opa = LV_OPA_COVER;
    dsc->outline_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->shadow_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(*dsc);
}

// Splits a rectangle into up to three tasks, from bottom to top: background, border, outline. Each
// task keeps the full coordinates, as rounded corners depend on them; the cutting is left to the
// clip area.
void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords) {
    if(coords->x2 < coords->x1 || coords->y2 < coords->y1) return;
    lv_area_t ext = *coords;
    // The outline lies outside the coordinates, so it can be visible when the rectangle itself is
    // not.
    if(dsc->outline_width > 0) lv_area_increase(&ext, dsc->outline_width + dsc->outline_pad, dsc->outline_width + dsc->outline_pad);
    lv_area_t vis;
    if(!lv_area_intersect(&vis, &ext, &layer->_clip_area)) return;

    if(dsc->bg_opa > LV_OPA_MIN) {
        lv_draw_task_t * t = lv_draw_add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords);
        t->u.fill.radius = dsc->radius;
        t->u.fill.color = dsc->bg_color;
        t->u.fill.opa = dsc->bg_opa;
        t->u.fill.grad = dsc->bg_grad;
        // Any other direction falls back to the plain background colour, as does a gradient
        // without stops.
        if(t->u.fill.grad.dir != LV_GRAD_DIR_VER && t->u.fill.grad.dir != LV_GRAD_DIR_HOR) t->u.fill.grad.dir = LV_GRAD_DIR_NONE;
        if(t->u.fill.grad.stops_count < 1) t->u.fill.grad.dir = LV_GRAD_DIR_NONE;
    }
    // With border_post the border is left out here, so that it can be drawn later, above the
    // children.
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN && dsc->border_side != LV_BORDER_SIDE_NONE &&
       !dsc->border_post) {
        lv_draw_task_t * t = lv_draw_add_task(layer, LV_DRAW_TASK_TYPE_BORDER, coords);
        t->u.border.radius = dsc->radius;
        t->u.border.color = dsc->border_color;
        t->u.border.opa = dsc->border_opa;
        t->u.border.width = dsc->border_width;
        t->u.border.side = dsc->border_side;
    }
    if(dsc->outline_width > 0 && dsc->outline_opa > LV_OPA_MIN) {
        lv_area_t o = *coords;
        int32_t grow = dsc->outline_width + dsc->outline_pad;
        lv_area_increase(&o, grow, grow);
        lv_draw_task_t * t = lv_draw_add_task(layer, LV_DRAW_TASK_TYPE_BORDER, &o);
        int32_t r = dsc->radius;
        // The outer corner grows with the outline: radius 8, width 2 and padding 3 give 13.
        // LV_RADIUS_CIRCLE is a marker and not a length, so it must stay unchanged.
        t->u.border.radius = r == LV_RADIUS_CIRCLE ? r : r + grow;
        t->u.border.color = dsc->outline_color;
        t->u.border.opa = dsc->outline_opa;
        t->u.border.width = dsc->outline_width;
        t->u.border.side = LV_BORDER_SIDE_FULL;
    }
}

// The text is left null, and lv_draw_label draws nothing until it is set.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t * dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = LV_FONT_DEFAULT;
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_color = lv_color_black();
    dsc->sel_bg_color = lv_color_hex(0x0000FF);
    dsc->bidi_dir = LV_BASE_DIR_LTR;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords) {
    if(dsc->opa <= LV_OPA_MIN || dsc->text == nullptr || dsc->text[0] == '\0' || dsc->font == nullptr) return;
    lv_area_t vis;
    if(!lv_area_intersect(&vis, coords, &layer->_clip_area)) return;
    lv_draw_task_t * t = lv_draw_add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords);
    t->u.label = *dsc;
    // The task runs after the caller's text may be gone: keep a copy.
    size_t len = lv_strlen(dsc->text);
    // One byte more for the terminating zero, which the copy below includes.
    char * text = static_cast<char *>(lv_draw_arena_alloc(layer, len + 1));
    lv_memcpy(text, dsc->text, len + 1);
    t->u.label.text = text;
    t->u.label.text_local = 1;
    // A mode set in the descriptor wins; normal means that the one taken from the layer stays.
    if(dsc->blend_mode != LV_BLEND_MODE_NORMAL) t->blend_mode = dsc->blend_mode;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t * dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->base.dsc_size = sizeof(*dsc);
}

// Records nothing for an invisible image, nor for symbols and unknown sources.
void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords) {
    if(dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) return;
    lv_area_t vis;
    if(!lv_area_intersect(&vis, coords, &layer->_clip_area)) return;
    lv_image_src_t type = lv_image_src_get_type(dsc->src);
    if(type == LV_IMAGE_SRC_SYMBOL || type == LV_IMAGE_SRC_UNKNOWN) return;
    lv_draw_task_t * t = lv_draw_add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords);
    t->u.image.dsc = *dsc;
    if(dsc->blend_mode != LV_BLEND_MODE_NORMAL) t->blend_mode = dsc->blend_mode;
    // Files are decoded now, on the caller's thread; the pixels stay until
    // the task ran.
    t->u.image.opened = lv_image_decoder_open(&t->u.image.decoder, dsc->src, nullptr) == LV_RESULT_OK;
    // The task is already linked into the list, so it is turned into an empty one instead of being
    // removed. With opened at 0, the dispatch doesn't close a decoder that never opened.
    if(!t->u.image.opened) t->type = LV_DRAW_TASK_TYPE_NONE;
}

}  // extern "C"
