// Binary fonts are parsed from one buffer holding the whole file. Every
// table, offset and count is checked against the bytes there; a font that
// does not check out is not loaded. Glyph bitmaps are unpacked at load
// time into the plain text format, so drawing a loaded font costs no
// decompression.
#include "lv_binfont_loader.h"

#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_font_fmt_txt.h"

namespace {

// The Core heap treats exhaustion as a crash: a file may not ask for more.
constexpr uint32_t MAX_FILE_SIZE = 512u * 1024;
constexpr uint32_t MAX_BITMAP_SIZE = 512u * 1024; // bitmap_index has 20 bits

// One loaded font and the blocks it owns. The record starts zeroed and each block is stored in it
// as soon as it is allocated, so free_loaded can clean up after a load that stopped halfway.
struct Loaded {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    lv_font_fmt_txt_cmap_t * cmaps;
    lv_font_fmt_txt_glyph_dsc_t * glyphs;
    uint8_t * bitmap;
    void * kern;
    void * kern_ids;
    int8_t * kern_values;
    uint8_t * kern_left;
    uint8_t * kern_right;
};

// Little-endian and read byte by byte, so p needs no alignment: bytes 34 12 00 00 give 0x1234. The
// cast keeps the top byte from being shifted into a sign bit.
uint32_t rd32(const uint8_t * p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t rd16(const uint8_t * p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// A view into the file buffer, which it does not own. size counts the 8 bytes of length and tag at
// the start, and offsets are taken from there too. Null data means the table was not found.
struct Table {
    const uint8_t * data = nullptr;
    uint32_t size = 0;
};

// Reads bit fields, most significant bit first. overrun stays set once a read fails, so a caller
// can read several fields and test it once at the end.
struct Bits {
    const uint8_t * data;
    size_t size_bits;
    size_t bit;
    bool overrun;
    uint32_t read(uint32_t n) {
        // Tested before the data is touched. A read that does not fit returns 0 and leaves the
        // position where it was.
        if(n > 32 || bit + n > size_bits) {
            overrun = true;
            return 0;
        }
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++) {
            v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
            bit++;
        }
        return v;
    }
    // Extends the sign of an n-bit field: the four bits 1101 read as 13, have the sign bit set,
    // and become -3.
    int32_t read_signed(uint32_t n) {
        uint32_t v = read(n);
        // With no bits there is no sign bit to test, and shifting by n - 1 would be undefined; a
        // 32-bit value already carries its sign.
        if(n == 0 || n >= 32) return (int32_t)v;
        if(v & (1u << (n - 1))) return (int32_t)(v | ~((1u << n) - 1));
        return (int32_t)v;
    }
};

// Used both for a failed load and by lv_binfont_destroy. It relies on cmap_num matching the cmaps
// array.
void free_loaded(Loaded * l) {
    if(l == nullptr) return;
    if(l->cmaps) {
        for(uint32_t i = 0; i < l->dsc.cmap_num; i++) {
            lv_free(const_cast<uint16_t *>(l->cmaps[i].unicode_list));
            lv_free(const_cast<void *>(l->cmaps[i].glyph_id_ofs_list));
        }
    }
    lv_free(l->cmaps);
    lv_free(l->glyphs);
    lv_free(l->bitmap);
    lv_free(l->kern);
    lv_free(l->kern_ids);
    lv_free(l->kern_values);
    lv_free(l->kern_left);
    lv_free(l->kern_right);
    lv_free(l);
}

// Needs glyph_cnt, so load_glyphs must have run. The table holds a count at byte 8 and, from byte
// 12, one 16-byte record per range, each pointing to its data by an offset from the table start.
bool load_cmaps(Loaded * l, Table t, uint32_t glyph_cnt) {
    if(t.size < 12) return false;
    uint32_t n = rd32(t.data + 8);
    if(n == 0 || n > 511 || 12 + (uint64_t)n * 16 > t.size) return false;
    l->cmaps = static_cast<lv_font_fmt_txt_cmap_t *>(lv_calloc(n, sizeof(lv_font_fmt_txt_cmap_t)));
    // Set together with the array, which is zeroed: if a later record is refused, free_loaded
    // walks them all and finds null lists in those not reached.
    l->dsc.cmap_num = n;
    for(uint32_t i = 0; i < n; i++) {
        const uint8_t * h = t.data + 12 + i * 16;
        lv_font_fmt_txt_cmap_t * c = &l->cmaps[i];
        uint32_t data_offset = rd32(h);
        c->range_start = rd32(h + 4);
        c->range_length = rd16(h + 8);
        c->glyph_id_start = rd16(h + 10);
        uint32_t entries = rd16(h + 12);
        uint8_t type = h[14];
        if(type > LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return false;
        c->type = static_cast<lv_font_fmt_txt_cmap_type_t>(type);
        // Bytes of data the record refers to. A full sparse map has two 16-bit values per entry, a
        // code point and a glyph offset, so 10 entries need 40 bytes.
        uint64_t need = 0;
        if(type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL) need = c->range_length;
        else if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL) need = (uint64_t)entries * 4;
        else if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) need = (uint64_t)entries * 2;
        // The sum is done in 64 bits, so a huge offset cannot wrap around and pass. Records that
        // need no data are not held to an offset.
        if(need && (data_offset == 0 || data_offset + need > t.size)) return false;
        const uint8_t * d = t.data + data_offset;
        // Tracks the highest glyph id this range can produce, for the check after the switch.
        uint32_t max_gid = c->glyph_id_start;
        switch(type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                // Ids run on from the start without a list: start 10 and length 5 end at 14.
                if(c->range_length) max_gid = c->glyph_id_start + c->range_length - 1u;
                break;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                uint8_t * ofs = static_cast<uint8_t *>(lv_malloc(c->range_length ? c->range_length : 1));
                lv_memcpy(ofs, d, c->range_length);
                for(uint32_t k = 0; k < c->range_length; k++) max_gid = LV_MAX(max_gid, c->glyph_id_start + ofs[k]);
                c->glyph_id_ofs_list = ofs;
                break;
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
                uint16_t * list = static_cast<uint16_t *>(lv_malloc(entries ? entries * 2 : 2));
                // Copied value by value, because the file data is little-endian and may be
                // unaligned, and because the file buffer is freed after parsing.
                for(uint32_t k = 0; k < entries; k++) list[k] = rd16(d + k * 2);
                c->unicode_list = list;
                c->list_length = (uint16_t)entries;
                if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL) {
                    uint16_t * ofs = static_cast<uint16_t *>(lv_malloc(entries ? entries * 2 : 2));
                    for(uint32_t k = 0; k < entries; k++) {
                        // The glyph offsets follow the whole list of code points, hence the extra
                        // entries * 2.
                        ofs[k] = rd16(d + entries * 2 + k * 2);
                        max_gid = LV_MAX(max_gid, c->glyph_id_start + ofs[k]);
                    }
                    c->glyph_id_ofs_list = ofs;
                }
                else if(entries) {
                    max_gid = c->glyph_id_start + entries - 1;
                }
                break;
            }
        }
        // Drawing indexes the glyph array with the id found here, so a range that could lead past
        // its end refuses the font.
        if(max_gid >= glyph_cnt) return false;
    }
    return true;
}

// Copies n pixels of bpp bits starting at a bit offset into a byte-aligned
// packed bitmap.
void copy_bits(Bits & src, uint8_t * dst, uint32_t nbits) {
    // Only sets bits, so dst must start zeroed. The source may begin at any bit, while the copy
    // begins at the top bit of dst[0]. Running out of source shows up in src.overrun, which the
    // caller checks.
    for(uint32_t i = 0; i < nbits; i++) {
        uint32_t b = src.read(1);
        if(b) dst[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
    }
}

// Goes over the glyphs twice: the first pass checks the headers and adds up the bitmap sizes, the
// second fills the glyph records and the bitmap. It also sets glyph_cnt, which load_cmaps and
// load_kern depend on.
bool load_glyphs(Loaded * l, Table loca, Table glyf, const uint8_t * head) {
    uint16_t default_adv = rd16(head + 30);
    uint8_t loca_fmt = head[34];
    uint8_t adv_fmt = head[36];
    uint8_t bpp = head[37];
    uint8_t xy_bits = head[38];
    uint8_t wh_bits = head[39];
    uint8_t adv_bits = head[40];
    uint8_t compression = head[41];
    if(loca.size < 12 || glyf.size < 8) return false;
    uint32_t cnt = rd32(loca.data + 8);
    uint32_t entry = loca_fmt == 0 ? 2 : 4;
    // The offset list must lie inside its table before the loops read it; the 64-bit product
    // cannot wrap.
    if(cnt == 0 || cnt > 65536 || 12 + (uint64_t)cnt * entry > loca.size) return false;
    if(xy_bits > 16 || wh_bits > 16 || adv_bits > 16) return false;

    l->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t *>(lv_calloc(cnt, sizeof(lv_font_fmt_txt_glyph_dsc_t)));
    l->dsc.glyph_cnt = cnt;

    // First pass: sizes, so that the bitmap is allocated once.
    uint32_t total = 0;
    // Scratch for decompression, one byte per pixel. It is kept from glyph to glyph and replaced
    // when a larger one comes.
    uint8_t * unpacked = nullptr;
    size_t unpacked_size = 0;
    for(int pass = 0; pass < 2; pass++) {
        uint32_t at = 0;
        for(uint32_t i = 0; i < cnt; i++) {
            uint32_t off = entry == 2 ? rd16(loca.data + 12 + i * 2) : rd32(loca.data + 12 + i * 4);
            // A glyph's data ends where the next one's begins; the last ends with the table.
            uint32_t next = glyf.size;
            if(i + 1 < cnt) next = entry == 2 ? rd16(loca.data + 12 + (i + 1) * 2) : rd32(loca.data + 12 + (i + 1) * 4);
            if(i == 0) continue; // glyph 0: "no glyph"
            // Offsets below 8 would point into the table's own header, and a next below off would
            // make the length wrap to a huge value.
            if(off < 8 || off > glyf.size || next > glyf.size || next < off) {
                lv_free(unpacked);
                return false;
            }
            // The reader is limited to this glyph's bytes, so a damaged header cannot run into its
            // neighbour. The fields must be read in this order: advance, x, y, width, height.
            Bits b{glyf.data + off, (size_t)(next - off) * 8, 0, false};
            uint32_t adv = adv_bits ? b.read(adv_bits) : default_adv;
            int32_t x = b.read_signed(xy_bits);
            int32_t y = b.read_signed(xy_bits);
            uint32_t w = b.read(wh_bits);
            uint32_t h = b.read(wh_bits);
            // The limits are those of the 8-bit fields the values are stored in, so the casts in
            // the second pass lose nothing.
            if(b.overrun || w > 255 || h > 255 || x < -128 || x > 127 || y < -128 || y > 127) {
                lv_free(unpacked);
                return false;
            }
            // adv_w is in sixteenths of a pixel, so a whole-pixel advance of 9 becomes 144. The
            // cap of 4095 is just under 256 pixels.
            if(adv_fmt == 0) adv *= 16;
            if(adv > 4095) adv = 4095;
            uint32_t px = w * h;
            // Rounded up so that each glyph starts on a byte boundary: 5 x 3 pixels at 3 bits are
            // 45 bits, or 6 bytes.
            uint32_t bytes = (px * bpp + 7) / 8;
            if(pass == 0) {
                total += bytes;
                // Checked after each glyph, before the sum could grow far enough to wrap. Nothing
                // has been unpacked in the first pass, so there is nothing to free.
                if(total > MAX_BITMAP_SIZE) return false;
                continue;
            }
            lv_font_fmt_txt_glyph_dsc_t * g = &l->glyphs[i];
            g->bitmap_index = at;
            g->adv_w = adv;
            g->box_w = (uint8_t)w;
            g->box_h = (uint8_t)h;
            g->ofs_x = (int8_t)x;
            g->ofs_y = (int8_t)y;
            // An empty glyph, such as a space, keeps its advance but has no pixels to store.
            if(px == 0) continue;
            uint8_t * dst = l->bitmap + at;
            if(compression == 0) {
                copy_bits(b, dst, px * bpp);
                if(b.overrun) {
                    lv_free(unpacked);
                    return false;
                }
            }
            else {
                if(unpacked_size < px) {
                    lv_free(unpacked);
                    unpacked = static_cast<uint8_t *>(lv_malloc(px));
                    unpacked_size = px;
                }
                // The compressed stream starts at the bit after the header fields.
                size_t start_byte = b.bit / 8;
                // The header need not end on a byte boundary: after 26 bits the stream starts in
                // byte 3 with 2 bits to skip.
                uint32_t skip = b.bit % 8;
                size_t avail = (next - off) - start_byte;
                // Re-align: read the stream through a shifted copy.
                uint8_t * aligned = static_cast<uint8_t *>(lv_malloc(avail ? avail : 1));
                const uint8_t * s = glyf.data + off + start_byte;
                for(size_t k = 0; k < avail; k++) {
                    // Joins two neighbouring bytes and keeps the 8 bits after the skipped ones.
                    // With skip = 2 the shift is 6, giving the low six bits of this byte and the
                    // top two of the next. Zeros fill in after the last byte.
                    uint32_t v = (uint32_t)s[k] << 8 | (k + 1 < avail ? s[k + 1] : 0);
                    aligned[k] = (uint8_t)(v >> (8 - skip));
                }
                bool ok = lv_font_fmt_txt_decompress(aligned, avail, unpacked, w, h, bpp, compression == 1);
                lv_free(aligned);
                if(!ok) {
                    lv_free(unpacked);
                    return false;
                }
                // Packs the unpacked values again, top bit first, in the layout glyph_opa reads.
                // At 3 bits, pixel 2 with value 5 sets bits 6 and 8, so it spans the first two
                // bytes.
                for(uint32_t k = 0; k < px; k++) {
                    uint32_t v = unpacked[k];
                    uint32_t bit = k * bpp;
                    for(uint32_t j = 0; j < bpp; j++) {
                        if(v & (1u << (bpp - 1 - j))) dst[(bit + j) >> 3] |= (uint8_t)(0x80 >> ((bit + j) & 7));
                    }
                }
            }
            at += bytes;
        }
        // Must be zeroed, as both ways of filling it only set bits. If all glyphs are empty, one
        // byte is still allocated.
        if(pass == 0) l->bitmap = static_cast<uint8_t *>(lv_malloc_zeroed(total ? total : 1));
    }
    lv_free(unpacked);
    return true;
}

// Accepts two layouts: format 0 lists glyph pairs with a value each, format 3 gives glyphs classes
// and has a table of values per class pair. Other formats refuse the font. load_glyphs must have
// set glyph_cnt.
bool load_kern(Loaded * l, Table t, uint8_t glyph_id_format) {
    if(t.size < 12) return false;
    uint8_t format = t.data[8];
    const uint8_t * d = t.data + 12;
    uint32_t avail = t.size - 12;
    uint32_t glyph_cnt = l->dsc.glyph_cnt;
    if(format == 0) {
        if(avail < 4) return false;
        uint32_t n = rd32(d);
        uint32_t id_size = glyph_id_format ? 2 : 1;
        // The count, two ids per pair, then one value per pair: 100 pairs with one-byte ids need 4
        // + 200 + 100 = 304 bytes.
        uint64_t need = 4 + (uint64_t)n * 2 * id_size + n;
        // The limit on n keeps the 32-bit product n * 4 below from wrapping.
        if(n == 0 || n >= (1u << 30) || need > avail) return false;
        auto * kp = static_cast<lv_font_fmt_txt_kern_pair_t *>(lv_malloc_zeroed(sizeof(lv_font_fmt_txt_kern_pair_t)));
        l->kern = kp;
        if(id_size == 1) {
            uint8_t * ids = static_cast<uint8_t *>(lv_malloc(n * 2));
            lv_memcpy(ids, d + 4, n * 2);
            l->kern_ids = ids;
        }
        else {
            uint16_t * ids = static_cast<uint16_t *>(lv_malloc(n * 4));
            for(uint32_t k = 0; k < n * 2; k++) ids[k] = rd16(d + 4 + k * 2);
            l->kern_ids = ids;
        }
        l->kern_values = static_cast<int8_t *>(lv_malloc(n));
        lv_memcpy(l->kern_values, d + 4 + n * 2 * id_size, n);
        kp->glyph_ids = l->kern_ids;
        kp->values = l->kern_values;
        kp->pair_cnt = n;
        // A flag rather than a byte count: 1 for two-byte ids, 0 for one-byte ids.
        kp->glyph_ids_size = id_size == 2 ? 1 : 0;
        l->dsc.kern_classes = 0;
    }
    else if(format == 3) {
        if(avail < 4) return false;
        uint32_t m = rd16(d);
        uint32_t left_cnt = d[2];
        uint32_t right_cnt = d[3];
        // Two class maps of m bytes, left then right, followed by left_cnt * right_cnt values.
        uint64_t need = 4 + (uint64_t)m * 2 + left_cnt * right_cnt;
        if(need > avail) return false;
        // One class per glyph id; ids beyond the file's map have class 0.
        uint32_t map_size = LV_MAX(m, glyph_cnt);
        l->kern_left = static_cast<uint8_t *>(lv_malloc_zeroed(map_size));
        l->kern_right = static_cast<uint8_t *>(lv_malloc_zeroed(map_size));
        for(uint32_t k = 0; k < m; k++) {
            uint8_t lc = d[4 + k];
            uint8_t rc = d[4 + m + k];
            // A class above the count would index past the value table, so it is treated as class
            // 0.
            l->kern_left[k] = lc <= left_cnt ? lc : 0;
            l->kern_right[k] = rc <= right_cnt ? rc : 0;
        }
        l->kern_values = static_cast<int8_t *>(lv_malloc(left_cnt * right_cnt != 0 ? left_cnt * right_cnt : 1));
        lv_memcpy(l->kern_values, d + 4 + m * 2, left_cnt * right_cnt);
        auto * kc =
            static_cast<lv_font_fmt_txt_kern_classes_t *>(lv_malloc_zeroed(sizeof(lv_font_fmt_txt_kern_classes_t)));
        l->kern = kc;
        kc->class_pair_values = l->kern_values;
        kc->left_class_mapping = l->kern_left;
        kc->right_class_mapping = l->kern_right;
        kc->left_class_cnt = (uint8_t)left_cnt;
        kc->right_class_cnt = (uint8_t)right_cnt;
        // Tells the user of kern_dsc which of the two structures it points to.
        l->dsc.kern_classes = 1;
    }
    else {
        return false;
    }
    l->dsc.kern_dsc = l->kern;
    return true;
}

// Checks the header, finds the tables, then builds the font from copies of their contents. The
// result does not point into data, so the buffer is needed only during the call.
lv_font_t * parse(const uint8_t * data, uint32_t size) {
    // 48 bytes cover the last header field read below, the two bytes at offset 46.
    if(size < 48 || rd32(data) < 44 || lv_memcmp(data + 4, "head", 4) != 0) return nullptr;
    uint32_t head_len = rd32(data);
    if(head_len > size) return nullptr;
    const uint8_t * head = data;
    uint8_t bpp = head[37];
    uint8_t compression = head[41];
    uint8_t subpixel = head[42];
    // These are the depths the label drawing can read from a packed bitmap.
    if(!(bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 8)) return nullptr;
    if(compression > 2 || subpixel != 0) return nullptr;

    Table cmap, loca, glyf, kern;
    uint32_t pos = head_len;
    while(pos + 8 <= size) {
        uint32_t len = rd32(data + pos);
        // A length below 8 could not hold its own header, and 0 would stop pos from moving on.
        // Comparing with size - pos avoids adding an unchecked length.
        if(len < 8 || len > size - pos) return nullptr;
        Table t{data + pos, len};
        const uint8_t * tag = data + pos + 4;
        // Tables may come in any order and unknown tags are passed over. If a tag repeats, the
        // last one counts.
        if(lv_memcmp(tag, "cmap", 4) == 0) cmap = t;
        else if(lv_memcmp(tag, "loca", 4) == 0) loca = t;
        else if(lv_memcmp(tag, "glyf", 4) == 0) glyf = t;
        else if(lv_memcmp(tag, "kern", 4) == 0) kern = t;
        pos += len;
    }
    // Kerning is optional; the other three tables are not.
    if(cmap.data == nullptr || loca.data == nullptr || glyf.data == nullptr) return nullptr;

    Loaded * l = static_cast<Loaded *>(lv_malloc_zeroed(sizeof(Loaded)));
    l->dsc.bpp = bpp;
    // Holds even for a compressed file, since load_glyphs stores its bitmaps unpacked. This lets
    // draw_one read them in place.
    l->dsc.bitmap_format = LV_FONT_FMT_TXT_PLAIN;
    l->dsc.kern_scale = rd16(head + 32);
    // The order matters: load_glyphs sets the glyph count that load_cmaps checks against, and &&
    // stops at the first failure.
    bool ok = load_glyphs(l, loca, glyf, head) && load_cmaps(l, cmap, l->dsc.glyph_cnt);
    if(ok && kern.data) ok = load_kern(l, kern, head[35]);
    if(!ok) {
        free_loaded(l);
        return nullptr;
    }
    l->dsc.glyph_bitmap = l->bitmap;
    l->dsc.glyph_dsc = l->glyphs;
    l->dsc.cmaps = l->cmaps;
    int32_t ascent = rd16(head + 16);
    int32_t descent = (int16_t)rd16(head + 18);
    lv_font_t * f = &l->font;
    f->get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    f->get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    // Descent is negative below the baseline: ascent 16 and descent -4 give a line height of 20
    // and a base line of 4.
    f->line_height = ascent - descent;
    f->base_line = -descent;
    f->subpx = LV_FONT_SUBPX_NONE;
    f->underline_position = (int8_t)(int16_t)rd16(head + 44);
    f->underline_thickness = (int8_t)rd16(head + 46);
    // Points into the same allocation as the font, so the two are freed together.
    f->dsc = &l->dsc;
    return f;
}

}  // namespace

extern "C" {

lv_font_t * lv_binfont_create(const char * path) {
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return nullptr;
    uint32_t size = 0;
    lv_font_t * font = nullptr;
    // The size comes from seeking to the end, and is checked before memory is asked for. A failure
    // at any step leaves font null and still reaches the close below.
    if(lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK && lv_fs_tell(&file, &size) == LV_FS_RES_OK &&
       size > 0 && size <= MAX_FILE_SIZE && lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
        uint8_t * buf = static_cast<uint8_t *>(lv_malloc(size));
        uint32_t br = 0;
        // A short read counts as a failure, because parse takes size as the number of valid bytes.
        if(lv_fs_read(&file, buf, size, &br) == LV_FS_RES_OK && br == size) font = parse(buf, size);
        lv_free(buf);
    }
    lv_fs_close(&file);
    if(font == nullptr) LV_LOG_WARN("Failed to load font %s", path);
    return font;
}

// parse copies what it keeps, so the caller still owns buffer and may release it after the call.
// MAX_FILE_SIZE is not applied here.
lv_font_t * lv_binfont_create_from_buffer(void * buffer, uint32_t size) {
    if(buffer == nullptr) return nullptr;
    return parse(static_cast<const uint8_t *>(buffer), size);
}

// Accepts null, and otherwise only fonts made by the two functions above, since it frees the whole
// Loaded record behind the pointer. Nothing may use the font afterwards.
void lv_binfont_destroy(lv_font_t * font) {
    // The font record is the first member of its allocation.
    free_loaded(reinterpret_cast<Loaded *>(font));
}

}  // extern "C"
