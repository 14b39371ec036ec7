/*
 * Resolves letters to glyphs over the callbacks in lv_font_t. A lookup walks the fallback chain
 * and records the font that answered in resolved_font; the bitmap and release calls then go to
 * that font, not to the one first asked. A descriptor must therefore pass through
 * lv_font_get_glyph_dsc before those two calls. When no font answers, the metrics are still filled
 * in, so a width can be read without testing the result.
 */
#include "lv_font.h"

#include "../misc/lv_assert.h"

extern "C" {

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter,
                           uint32_t letter_next) {
    LV_ASSERT_NULL(font);
    LV_ASSERT_NULL(dsc_out);
    dsc_out->resolved_font = nullptr;
    dsc_out->is_placeholder = 0;
    dsc_out->entry = nullptr;
    // The first font whose callback returns true wins, so the order of the chain is the priority.
    for(const lv_font_t * f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            dsc_out->is_placeholder = 0;
            return true;
        }
    }
#if LV_USE_FONT_PLACEHOLDER
    // A missing glyph shows as a box, except for controls and spaces.
    if(letter >= 0x20 && letter != 0xf8ff && letter != 0x200c) {
        dsc_out->resolved_font = font;
        // With line_height 20 and base_line 4 the box is 10 wide and 16 high, standing on the base
        // line.
        dsc_out->adv_w = (uint16_t)(font->line_height / 2);
        dsc_out->box_w = dsc_out->adv_w;
        dsc_out->box_h = (uint16_t)(font->line_height - font->base_line);
        dsc_out->ofs_x = 0;
        dsc_out->ofs_y = 0;
        dsc_out->format = LV_FONT_GLYPH_FORMAT_NONE;
        dsc_out->is_placeholder = 1;
        // False although resolved_font is set: only is_placeholder tells this case from a letter
        // that shows nothing.
        return false;
    }
#endif
    dsc_out->adv_w = 0;
    dsc_out->box_w = 0;
    dsc_out->box_h = 0;
    dsc_out->ofs_x = 0;
    dsc_out->ofs_y = 0;
    dsc_out->format = LV_FONT_GLYPH_FORMAT_NONE;
    return false;
}

const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf) {
    const lv_font_t * f = g_dsc->resolved_font;
    // A lookup that found neither a glyph nor a placeholder leaves resolved_font null.
    if(f == nullptr || f->get_glyph_bitmap == nullptr) return nullptr;
    return f->get_glyph_bitmap(g_dsc, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t * g_dsc) {
    const lv_font_t * f = g_dsc->resolved_font;
    if(f && f->release_glyph) f->release_glyph(f, g_dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

void lv_font_set_kerning(lv_font_t * font, lv_font_kerning_t kerning) { font->kerning = kerning; }

const lv_font_t * lv_font_get_default(void) { return LV_FONT_DEFAULT; }

}  // extern "C"
