/*
 * Turns an object's styles into the descriptors that drawing works from, and keeps track of how
 * far drawing reaches beyond the object's box. The init functions follow one pattern: read an
 * opacity, stop early if nothing would show, otherwise read the remaining properties and scale by
 * the opacity inherited from the ancestors. After an early stop the remaining fields keep what the
 * caller put there. The extra draw size is collected through an event, stored in spec_attr and
 * used when areas are invalidated, so it has to be refreshed when outline or transform styles
 * change.
 */
#include "../lv_internal.h"

extern "C" {

// The descriptor must be initialised before the call, because its opacities are also read as
// switches: a caller that presets bg_opa, border_opa or outline_opa to LV_OPA_TRANSP keeps that
// part off and saves its style lookups.
void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * draw_dsc) {
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    if(opa <= LV_OPA_MIN) {
        draw_dsc->bg_opa = LV_OPA_TRANSP;
        draw_dsc->border_opa = LV_OPA_TRANSP;
        draw_dsc->outline_opa = LV_OPA_TRANSP;
        draw_dsc->shadow_opa = LV_OPA_TRANSP;
        return;
    }
    draw_dsc->radius = lv_obj_get_style_radius(obj, part);

    if(draw_dsc->bg_opa != LV_OPA_TRANSP) {
        draw_dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if(draw_dsc->bg_opa > LV_OPA_MIN) {
            draw_dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
            // A full gradient descriptor in the style wins. Without one, or with its direction set
            // to none, a two-stop gradient is built from the simple properties, running from
            // bg_color to bg_grad_color.
            const lv_grad_dsc_t * grad = lv_obj_get_style_bg_grad(obj, part);
            if(grad && grad->dir != LV_GRAD_DIR_NONE) {
                draw_dsc->bg_grad = *grad;
            }
            else {
                draw_dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
                if(draw_dsc->bg_grad.dir != LV_GRAD_DIR_NONE) {
                    draw_dsc->bg_grad.stops[0].color = draw_dsc->bg_color;
                    draw_dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                    draw_dsc->bg_grad.stops[0].frac = (uint8_t)lv_obj_get_style_bg_main_stop(obj, part);
                    draw_dsc->bg_grad.stops[1].frac = (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part);
                    draw_dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                    draw_dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
                    draw_dsc->bg_grad.stops_count = 2;
                }
            }
        }
    }

    if(draw_dsc->border_opa != LV_OPA_TRANSP) {
        draw_dsc->border_width = lv_obj_get_style_border_width(obj, part);
        // Without a width there is nothing to draw, so opacity, side and colour are not looked up.
        if(draw_dsc->border_width) {
            draw_dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
            if(draw_dsc->border_opa > LV_OPA_MIN) {
                draw_dsc->border_side = lv_obj_get_style_border_side(obj, part);
                draw_dsc->border_color = lv_obj_get_style_border_color(obj, part);
            }
        }
    }

    if(draw_dsc->outline_opa != LV_OPA_TRANSP) {
        draw_dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
        if(draw_dsc->outline_width) {
            draw_dsc->outline_opa = lv_obj_get_style_outline_opa(obj, part);
            if(draw_dsc->outline_opa > LV_OPA_MIN) {
                draw_dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
                draw_dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
            }
        }
    }

    // The object's overall opacity is multiplied in last: a half opaque border on a half opaque
    // object ends at about a quarter. Parts switched off stay off, as a product with zero is zero.
    if(opa < LV_OPA_MAX) {
        draw_dsc->bg_opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->bg_opa, opa);
        draw_dsc->border_opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->border_opa, opa);
        draw_dsc->outline_opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->outline_opa, opa);
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_text_opa(obj, part);
    // Opacity is tested twice: first the text's own, which spares the walk up the ancestors, then
    // the product, which can fall below the limit although both factors were above it.
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) draw_dsc->opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->opa, opa);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    draw_dsc->color = lv_obj_get_style_text_color(obj, part);
    draw_dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    draw_dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    draw_dsc->decor = lv_obj_get_style_text_decor(obj, part);
    draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    draw_dsc->font = lv_obj_get_style_text_font(obj, part);
    draw_dsc->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_image_opa(obj, part);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) draw_dsc->opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->opa, opa);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    // Rotation and scale are reset to neutral here, so a caller that wants a transformed image has
    // to set them after this call.
    draw_dsc->rotation = 0;
    draw_dsc->scale_x = LV_SCALE_NONE;
    draw_dsc->scale_y = LV_SCALE_NONE;
    // Alpha-only images are drawn in the recolour, whatever its opacity.
    draw_dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    draw_dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

// An outline 3 wide with a pad of 2 reaches 5 pixels out; a transform width of 4 and height of 1
// add the larger, giving 9. Outlines too transparent to show and negative transforms add nothing.
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t * obj, lv_part_t part) {
    int32_t s = 0;
    int32_t outline_width = lv_obj_get_style_outline_width(obj, part);
    if(outline_width) {
        lv_opa_t outline_opa = lv_obj_get_style_outline_opa(obj, part);
        if(outline_opa > LV_OPA_MIN) {
            int32_t outline_pad = lv_obj_get_style_outline_pad(obj, part);
            s = LV_MAX(s, outline_pad + outline_width);
        }
    }
    int32_t wh = LV_MAX(lv_obj_get_style_transform_width(obj, part), lv_obj_get_style_transform_height(obj, part));
    if(wh > 0) s += wh;
    return s;
}

void lv_obj_refresh_ext_draw_size(lv_obj_t * obj) {
    int32_t s_new = 0;
    // Handlers raise s_new through lv_event_set_ext_draw_size, which keeps the largest request;
    // with no request it stays 0.
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s_new);
    int32_t s_old = lv_obj_get_ext_draw_size(obj);
    if(s_new == s_old) return;
    if(s_new > s_old) {
        lv_obj_allocate_spec_attr(obj);
        // When growing, the new size is stored first, so that the invalidation covers the larger
        // area.
        obj->spec_attr->ext_draw_size = s_new;
        lv_obj_invalidate(obj);
        return;
    }
    // Shrinking: invalidate the old, larger area first.
    lv_obj_invalidate(obj);
    if(obj->spec_attr) obj->spec_attr->ext_draw_size = s_new;
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t * obj) { return obj->spec_attr ? obj->spec_attr->ext_draw_size : 0; }

lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t * obj) {
    (void)obj;
    return LV_LAYER_TYPE_NONE;
}

}  // extern "C"
