// font_baker: writes the three fonts compiled into the firmware
// (lv_font_lumo_regular_5, _7 and _9) as C sources in the toolkit's text
// font format, 1 bit a pixel, from the X11 "misc-fixed" bitmap fonts.
//
// Source fonts: the misc-fixed fonts of Debian's xfonts-base package
// (/usr/share/fonts/X11/misc/4x6.pcf.gz, 6x10.pcf.gz, 6x13.pcf.gz and, for
// the few signs one of them lacks, the next sizes of the same family), read
// through FreeType. Licence: the misc-fixed fonts are in the public domain
// ("Public domain font. Share and enjoy." in their headers; see
// /usr/share/doc/xfonts-base/copyright), so the generated tables may be
// compiled into the firmware without conditions.
//
//   font_baker [--fonts DIR] --out DIR
//
// Each glyph is trimmed to its inked box. A glyph missing from the main
// source is taken from the fallbacks of that font in order, if it fits the
// line; a code point no source has is drawn as its compatibility form (the
// full-width solidus as "/"). Every code point of the set must end up with
// a glyph, or the tool fails.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct FontSpec {
    const char* name; // lv_font_<name>
    std::vector<const char*> sources; // main source first
    int line_height;
    int base_line;
};

const FontSpec kFonts[] = {
    {"lumo_regular_5", {"4x6.pcf.gz", "5x7.pcf.gz", "6x9.pcf.gz"}, 9, 2},
    {"lumo_regular_7", {"6x10.pcf.gz", "6x9.pcf.gz", "6x12.pcf.gz"}, 11, 2},
    {"lumo_regular_9", {"6x13.pcf.gz", "6x12.pcf.gz", "7x13.pcf.gz"}, 13, 2},
};

// The character map: five ranges, in code point order.
struct Range {
    std::vector<uint32_t> cps;
    bool contiguous;
};

std::vector<Range> character_ranges() {
    std::vector<Range> r;
    Range ascii1{{}, true}, ascii2{{}, true}, latin{{}, false}, cyr{{}, true}, signs{{}, false};
    for(uint32_t c = 0x20; c <= 0x5F; c++) ascii1.cps.push_back(c);
    for(uint32_t c = 0x61; c <= 0x7E; c++) ascii2.cps.push_back(c);
    latin.cps = {0xA0, 0xA1, 0xA3, 0xA5, 0xA6, 0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB1,
                 0xB2, 0xB3, 0xB6, 0xB7, 0xB9, 0xBB, 0xBF, 0xD7, 0xF7, 0x401};
    for(uint32_t c = 0x410; c <= 0x44F; c++) cyr.cps.push_back(c);
    // Typographic punctuation, currency, arrows, mathematics and the
    // shapes menus and dialogs use (the cursor triangle, the infinity sign
    // of value editors, card suits and a smile).
    signs.cps = {0x451, 0x2010, 0x2013, 0x2014, 0x2015, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
                 0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2032, 0x2033, 0x2039, 0x203A,
                 0x20AC, 0x2116, 0x2122, 0x2190, 0x2191, 0x2192, 0x2193, 0x2194, 0x2195, 0x21D0,
                 0x21D2, 0x2212, 0x2219, 0x221A, 0x221E, 0x2248, 0x2260, 0x2261, 0x2264, 0x2265,
                 0x2302, 0x2588, 0x25A0, 0x25A1, 0x25AA, 0x25B2, 0x25B6, 0x25BC, 0x25C0, 0x25C6,
                 0x25CB, 0x25CF, 0x263A, 0x2660, 0x2665, 0x2666, 0x266A, 0xFF0F};
    r = {ascii1, ascii2, latin, cyr, signs};
    return r;
}

// Code points drawn as another one when no source has them.
uint32_t compatibility_form(uint32_t cp) {
    switch(cp) {
    case 0xFF0F: return '/';
    default: return 0;
    }
}

struct Glyph {
    int adv = 0;
    int box_w = 0, box_h = 0, ofs_x = 0, ofs_y = 0;
    std::vector<bool> pixels; // box_w * box_h, row-major
    std::string source;
};

class Source {
public:
    Source(FT_Library lib, const std::string& path, std::string name) : name_(std::move(name)) {
        if(FT_New_Face(lib, path.c_str(), 0, &face_) != 0) {
            std::fprintf(stderr, "font_baker: cannot read %s\n", path.c_str());
            std::exit(1);
        }
        if(face_->num_fixed_sizes > 0) FT_Select_Size(face_, 0);
    }
    // The glyph trimmed to its ink, or false when the font lacks it.
    bool glyph(uint32_t cp, Glyph* g) const {
        if(FT_Get_Char_Index(face_, cp) == 0) return false;
        if(FT_Load_Char(face_, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
        const FT_GlyphSlot s = face_->glyph;
        const FT_Bitmap& b = s->bitmap;
        int top = -1, bottom = -1, left = 1 << 30, right = -1;
        for(int y = 0; y < (int)b.rows; y++)
            for(int x = 0; x < (int)b.width; x++)
                if(ink(b, x, y)) {
                    if(top < 0) top = y;
                    bottom = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        *g = Glyph{};
        g->adv = (int)(s->advance.x >> 6);
        g->source = name_;
        if(top < 0) return true; // a space
        g->box_w = right - left + 1;
        g->box_h = bottom - top + 1;
        g->ofs_x = s->bitmap_left + left;
        g->ofs_y = s->bitmap_top - 1 - bottom;
        for(int y = top; y <= bottom; y++)
            for(int x = left; x <= right; x++) g->pixels.push_back(ink(b, x, y));
        return true;
    }

private:
    static bool ink(const FT_Bitmap& b, int x, int y) { return b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8)); }
    FT_Face face_ = nullptr;
    std::string name_;
};

bool fits(const Glyph& g, const FontSpec& f) {
    if(g.box_h == 0) return true;
    return g.ofs_y >= -f.base_line && g.ofs_y + g.box_h <= f.line_height - f.base_line;
}

std::string hex_bytes(const std::vector<uint8_t>& v) {
    std::ostringstream o;
    for(size_t i = 0; i < v.size(); i++) {
        if(i % 16 == 0) o << "\n   ";
        char buf[8];
        std::snprintf(buf, sizeof buf, " 0x%02x,", v[i]);
        o << buf;
    }
    return o.str();
}

bool bake(FT_Library lib, const std::string& fonts_dir, const FontSpec& spec, const std::string& out_dir) {
    std::vector<Source> sources;
    for(const char* s : spec.sources) sources.emplace_back(lib, fonts_dir + "/" + s, s);
    std::vector<Range> ranges = character_ranges();

    std::vector<uint8_t> bitmap;
    std::ostringstream dsc;
    dsc << "    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0} /* id = 0 reserved */";
    std::map<std::string, int> from;
    int glyph_count = 1;
    bool missing = false;
    for(const Range& r : ranges)
        for(uint32_t cp : r.cps) {
            Glyph g;
            bool found = false;
            for(uint32_t want : {cp, compatibility_form(cp)}) {
                if(want == 0) continue;
                for(const Source& s : sources)
                    if(s.glyph(want, &g) && fits(g, spec)) {
                        found = true;
                        break;
                    }
                if(found) break;
            }
            if(!found) {
                std::fprintf(stderr, "font_baker: %s: no source has U+%04X within the line\n", spec.name, cp);
                missing = true;
                continue;
            }
            from[g.source]++;
            size_t index = bitmap.size();
            uint8_t acc = 0;
            int bits = 0;
            for(bool p : g.pixels) {
                acc = (uint8_t)(acc << 1 | (p ? 1 : 0));
                if(++bits == 8) {
                    bitmap.push_back(acc);
                    acc = 0;
                    bits = 0;
                }
            }
            if(bits) bitmap.push_back((uint8_t)(acc << (8 - bits)));
            char line[200];
            std::snprintf(line, sizeof line,
                          ",\n    {.bitmap_index = %zu, .adv_w = %d, .box_w = %d, .box_h = %d, .ofs_x = %d, .ofs_y = %d}",
                          index, g.adv * 16, g.box_w, g.box_h, g.ofs_x, g.ofs_y);
            dsc << line << " /* U+" << std::hex << cp << std::dec << " */";
            glyph_count++;
        }

    if(missing) return false;
    std::ostringstream c;
    c << "/* " << spec.name << ": " << glyph_count << " glyphs, 1 bit a pixel, line height " << spec.line_height
      << ", base line " << spec.base_line << ".\n"
      << " * Generated by tools/font_baker from the X11 misc-fixed fonts (public domain):";
    for(auto& [name, n] : from) c << " " << name << " (" << n << ")";
    c << ".\n * Do not edit; run the tool again. */\n\n#include \"lvgl.h\"\n\n";
    c << "static const uint8_t glyph_bitmap[] = {" << hex_bytes(bitmap) << "\n};\n\n";
    c << "static const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {\n" << dsc.str() << "\n};\n\n";
    int gid = 1;
    std::ostringstream cm;
    int ri = 0;
    for(const Range& r : ranges) {
        uint32_t start = r.cps.front();
        uint32_t len = r.cps.back() - start + 1;
        if(!r.contiguous) {
            c << "static const uint16_t unicode_list_" << ri << "[] = {";
            for(size_t i = 0; i < r.cps.size(); i++) c << (i % 12 == 0 ? "\n    " : " ") << "0x" << std::hex << (r.cps[i] - start) << std::dec << ",";
            c << "\n};\n\n";
            cm << "    {.range_start = " << start << ", .range_length = " << len << ", .glyph_id_start = " << gid
               << ", .unicode_list = unicode_list_" << ri << ", .glyph_id_ofs_list = NULL, .list_length = " << r.cps.size()
               << ", .type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n";
        }
        else {
            cm << "    {.range_start = " << start << ", .range_length = " << len << ", .glyph_id_start = " << gid
               << ", .unicode_list = NULL, .glyph_id_ofs_list = NULL, .list_length = 0, .type = "
                  "LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n";
        }
        gid += (int)r.cps.size();
        ri++;
    }
    c << "static const lv_font_fmt_txt_cmap_t cmaps[] = {\n" << cm.str() << "};\n\n";
    c << "static const lv_font_fmt_txt_dsc_t font_dsc = {\n"
      << "    .glyph_bitmap = glyph_bitmap,\n    .glyph_dsc = glyph_dsc,\n    .cmaps = cmaps,\n"
      << "    .kern_dsc = NULL,\n    .kern_scale = 0,\n    .cmap_num = " << ranges.size() << ",\n    .bpp = 1,\n"
      << "    .kern_classes = 0,\n    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,\n    .glyph_cnt = " << glyph_count
      << ",\n};\n\n";
    c << "const lv_font_t lv_font_" << spec.name << " = {\n"
      << "    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,\n    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,\n"
      << "    .release_glyph = NULL,\n    .line_height = " << spec.line_height << ",\n    .base_line = "
      << spec.base_line << ",\n    .subpx = LV_FONT_SUBPX_NONE,\n    .kerning = LV_FONT_KERNING_NONE,\n"
      << "    .underline_position = -1,\n    .underline_thickness = 1,\n    .dsc = &font_dsc,\n"
      << "    .fallback = NULL,\n    .user_data = NULL,\n};\n";

    std::string path = out_dir + "/lv_font_" + spec.name + ".c";
    std::ofstream out(path, std::ios::binary);
    out << c.str();
    if(!out) {
        std::fprintf(stderr, "font_baker: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %d glyphs, %zu bitmap bytes ->%s\n", spec.name, glyph_count, bitmap.size(), path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string fonts_dir = "/usr/share/fonts/X11/misc", out_dir;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if(a == "--fonts" && i + 1 < argc) fonts_dir = argv[++i];
        else if(a == "--out" && i + 1 < argc) out_dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: font_baker [--fonts DIR] --out DIR\n");
            return 2;
        }
    }
    if(out_dir.empty()) {
        std::fprintf(stderr, "usage: font_baker [--fonts DIR] --out DIR\n");
        return 2;
    }
    FT_Library lib;
    if(FT_Init_FreeType(&lib) != 0) return 1;
    bool ok = true;
    for(const FontSpec& f : kFonts) ok = bake(lib, fonts_dir, f, out_dir) && ok;
    FT_Done_FreeType(lib);
    return ok ? 0 : 1;
}
