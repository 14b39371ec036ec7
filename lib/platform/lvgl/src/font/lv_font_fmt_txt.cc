/*
 * Maps a code point to a glyph id, reads metrics and kerning for that id, and unpacks its pixels
 * to one byte each. The descriptor links the two callbacks: the metrics call stores the id in
 * gid.index, and the bitmap call uses it without mapping the letter again. Id 0 means "no glyph"
 * in both. The font tables are only read; pixels go into the caller's draw buffer.
 */
#include "lv_font_fmt_txt.h"

#include "../draw/lv_draw_buf.h"
#include "../stdlib/lv_mem.h"

namespace {

// Narrows down to the first entry not below key, then tests it for equality, so list must be
// ascending. In {3, 7, 12} key 7 gives 1, while key 8 stops at 12 and gives -1.
template <typename T>
int32_t search_u16(const T * list, uint32_t n, uint32_t key) {
    uint32_t lo = 0;
    uint32_t hi = n;
    while(lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if(list[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && list[lo] == key ? (int32_t)lo : -1;
}

uint32_t glyph_id(const lv_font_fmt_txt_dsc_t * fdsc, uint32_t letter) {
    if(letter == 0) return 0;
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t * cmap = &fdsc->cmaps[i];
        // Unsigned on purpose: a letter below range_start wraps to a huge value, so the single
        // comparison below rejects both sides of the range.
        uint32_t rcp = letter - cmap->range_start;
        if(rcp >= cmap->range_length) continue;
        uint32_t gid = 0;
        switch(cmap->type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: gid = cmap->glyph_id_start + rcp; break;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                uint8_t ofs = static_cast<const uint8_t *>(cmap->glyph_id_ofs_list)[rcp];
                // Offset 0 past the first code point marks a hole in the range.
                if(ofs == 0 && rcp != 0) return 0;
                gid = cmap->glyph_id_start + ofs;
                break;
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
                int32_t idx = search_u16(cmap->unicode_list, cmap->list_length, rcp);
                // A miss in a sparse map goes on to the later maps, unlike a hole in a full map,
                // which ends the search.
                if(idx < 0) continue;
                gid = cmap->glyph_id_start + (uint32_t)idx;
                break;
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                int32_t idx = search_u16(cmap->unicode_list, cmap->list_length, rcp);
                if(idx < 0) continue;
                gid = cmap->glyph_id_start + static_cast<const uint16_t *>(cmap->glyph_id_ofs_list)[idx];
                break;
            }
            default: continue;
        }
        // Bounds the id before it is used as an index into glyph_dsc; a glyph_cnt of 0 turns the
        // test off.
        if(fdsc->glyph_cnt && gid >= fdsc->glyph_cnt) return 0;
        return gid;
    }
    return 0;
}

// Returns the unscaled value, or 0 for a pair without kerning; the caller applies kern_scale.
// Pairs are found by binary search, classes by a table lookup.
int8_t kern_value(const lv_font_fmt_txt_dsc_t * fdsc, uint32_t left, uint32_t right) {
    if(fdsc->kern_classes == 0) {
        const lv_font_fmt_txt_kern_pair_t * kdsc = static_cast<const lv_font_fmt_txt_kern_pair_t *>(fdsc->kern_dsc);
        uint32_t lo = 0;
        uint32_t hi = kdsc->pair_cnt;
        if(kdsc->glyph_ids_size == 0) {
            const uint8_t * ids = static_cast<const uint8_t *>(kdsc->glyph_ids);
            // The left id sits in the high half, so the pairs must be sorted by left id first,
            // then by right id. Left 5 and right 3 give 5 * 256 + 3 = 1283.
            uint32_t key = (left << 8) | right;
            while(lo < hi) {
                uint32_t mid = (lo + hi) / 2;
                uint32_t k = ((uint32_t)ids[mid * 2] << 8) | ids[mid * 2 + 1];
                if(k == key) return kdsc->values[mid];
                if(k < key) lo = mid + 1;
                else hi = mid;
            }
        }
        else {
            const uint16_t * ids = static_cast<const uint16_t *>(kdsc->glyph_ids);
            uint32_t key = (left << 16) | right;
            while(lo < hi) {
                uint32_t mid = (lo + hi) / 2;
                uint32_t k = ((uint32_t)ids[mid * 2] << 16) | ids[mid * 2 + 1];
                if(k == key) return kdsc->values[mid];
                if(k < key) lo = mid + 1;
                else hi = mid;
            }
        }
        return 0;
    }
    const lv_font_fmt_txt_kern_classes_t * kdsc = static_cast<const lv_font_fmt_txt_kern_classes_t *>(fdsc->kern_dsc);
    uint8_t lc = kdsc->left_class_mapping[left];
    uint8_t rc = kdsc->right_class_mapping[right];
    // Class 0 means no kerning, so the table starts at class 1. With 4 right classes, left class 2
    // and right class 3 read entry 1 * 4 + 2 = 6.
    if(lc == 0 || rc == 0) return 0;
    return kdsc->class_pair_values[(lc - 1) * kdsc->right_class_cnt + (rc - 1)];
}

// Reads bits from the most significant down, across byte borders: on 0xB4 read(3) gives 5, then
// read(2) gives 2. Past the end it returns 0, which is also a valid pixel, so only overrun tells
// them apart.
struct BitReader {
    const uint8_t * data;
    size_t size;
    size_t bit;
    bool overrun;
    uint32_t read(uint32_t n) {
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++) {
            size_t byte = bit >> 3;
            if(byte >= size) {
                overrun = true;
                return 0;
            }
            v = (v << 1) | ((data[byte] >> (7 - (bit & 7))) & 1);
            bit++;
        }
        return v;
    }
};

}  // namespace

extern "C" {

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next) {
    const lv_font_fmt_txt_dsc_t * fdsc = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    bool is_tab = unicode_letter == '\t';
    // A tab borrows the glyph of the space and gets twice its advance below.
    if(is_tab) unicode_letter = ' ';
    uint32_t gid = glyph_id(fdsc, unicode_letter);
    if(gid == 0) return false;
    int32_t kv = 0;
    if(fdsc->kern_dsc && unicode_letter_next && font->kerning == LV_FONT_KERNING_NORMAL) {
        uint32_t gid_next = glyph_id(fdsc, unicode_letter_next);
        // kern_scale 16 is a factor of 1, so after the shift kv is in 1/16 pixels, like adv_w.
        if(gid_next) kv = ((int32_t)kern_value(fdsc, gid, gid_next) * fdsc->kern_scale) >> 4;
    }
    const lv_font_fmt_txt_glyph_dsc_t * g = &fdsc->glyph_dsc[gid];
    int32_t adv_w = g->adv_w;
    if(is_tab) adv_w *= 2;
    adv_w += kv;
    // Adding 8 rounds to the nearest pixel: 119 gives 7, 120 gives 8. Kerning may push the sum
    // below 0, which must be clamped before the cast to unsigned.
    adv_w = (adv_w + (1 << 3)) >> 4;
    dsc_out->adv_w = (uint16_t)(adv_w < 0 ? 0 : adv_w);
    dsc_out->box_h = g->box_h;
    dsc_out->box_w = g->box_w;
    dsc_out->ofs_x = g->ofs_x;
    dsc_out->ofs_y = g->ofs_y;
    // Works because the A1 to A8 format values equal their bits per pixel.
    dsc_out->format = static_cast<lv_font_glyph_format_t>(fdsc->bpp);
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

bool lv_font_fmt_txt_decompress(const uint8_t * src, size_t src_size, uint8_t * out, uint32_t w, uint32_t h,
                                uint8_t bpp, bool prefilter) {
    uint32_t total = w * h;
    BitReader r{src, src_size, 0, false};
    uint32_t n = 0;
    bool have_prev = false;
    uint32_t prev = 0;
    while(n < total) {
        uint32_t v = r.read(bpp);
        if(r.overrun) return false;
        out[n++] = (uint8_t)v;
        // The same value twice opens a run: each 1 bit after it repeats the value once more and a
        // 0 bit closes the run. So 5, 5 and the bits 1, 1, 0 write four 5s. After ten 1 bits, one
        // more bit tells whether a 6-bit count of further repeats follows.
        if(have_prev && v == prev) {
            uint32_t ones = 0;
            while(ones < 10) {
                uint32_t b = r.read(1);
                if(r.overrun) return false;
                if(!b) break;
                // A run may be longer than the pixels left; the surplus bits are read but not
                // written.
                if(n < total) out[n++] = (uint8_t)v;
                ones++;
            }
            if(ones == 10) {
                uint32_t b = r.read(1);
                if(r.overrun) return false;
                if(b) {
                    uint32_t c = r.read(6);
                    if(r.overrun) return false;
                    for(uint32_t i = 0; i < c && n < total; i++) out[n++] = (uint8_t)v;
                }
            }
            // The value after a run has no predecessor, so it must come twice again to open a new
            // run.
            have_prev = false;
        }
        else {
            prev = v;
            have_prev = true;
        }
    }
    if(prefilter) {
        // Each line is stored as the XOR with the line above, so they are restored from the top
        // down; the first line is stored as it is.
        for(uint32_t y = 1; y < h; y++) {
            for(uint32_t x = 0; x < w; x++) out[y * w + x] ^= out[(y - 1) * w + x];
        }
    }
    return true;
}

const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf) {
    const lv_font_t * font = g_dsc->resolved_font;
    const lv_font_fmt_txt_dsc_t * fdsc = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = g_dsc->gid.index;
    if(gid == 0 || draw_buf == nullptr || draw_buf->data == nullptr) return nullptr;
    const lv_font_fmt_txt_glyph_dsc_t * g = &fdsc->glyph_dsc[gid];
    uint32_t w = g->box_w;
    uint32_t h = g->box_h;
    uint32_t total = w * h;
    // A glyph without pixels gives NULL. The buffer is measured against one byte per pixel, not
    // the packed size.
    if(total == 0 || draw_buf->data_size < total) return nullptr;
    uint8_t * out = draw_buf->data;
    const uint8_t * bits = &fdsc->glyph_bitmap[g->bitmap_index];
    uint8_t bpp = (uint8_t)fdsc->bpp;
    if(fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN) {
        // Rows follow each other without padding, and only the end is rounded up to a byte: 5 x 3
        // pixels at 4 bpp are 60 bits, so 8 bytes.
        BitReader r{bits, (size_t)(total * bpp + 7) / 8, 0, false};
        for(uint32_t i = 0; i < total; i++) out[i] = (uint8_t)r.read(bpp);
    }
    else {
        // Compiled-in fonts are trusted: their stream holds every pixel.
        if(!lv_font_fmt_txt_decompress(bits, SIZE_MAX / 2, out, w, h, bpp,
                                       fdsc->bitmap_format == LV_FONT_FMT_TXT_COMPRESSED))
            return nullptr;
    }
    // Stretches 0..max to 0..255: at 4 bpp max is 15, and 7 becomes 7 * 255 / 15 = 119.
    uint32_t max = (1u << bpp) - 1;
    for(uint32_t i = 0; i < total; i++) out[i] = (uint8_t)(out[i] * 255 / max);
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    return out;
}

}  // extern "C"
