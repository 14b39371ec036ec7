// The binary font loader on arbitrary bytes: a font that loads is drawn, so
// that glyph descriptors and bitmaps are read as the renderer reads them.
#include "lv_test_support.h"

namespace {

struct World {
    lv_display_t* disp;
    std::vector<uint8_t> buf;
    lv_obj_t* label;
    World() {
        lv_init();
        disp = lv_display_create(48, 16);
        lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
        buf.resize(48 * 16);
        lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        label = lv_label_create(lv_display_get_screen_active(disp));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    std::vector<uint8_t> copy(data, data + size);
    lv_font_t* font = lv_binfont_create_from_buffer(copy.data(), (uint32_t)copy.size());
    if(font == nullptr) return 0;
    lv_obj_set_style_text_font(w.label, font, 0);
    lv_label_set_text(w.label, "Ag\xC2\xB0\xC3\xA4\xE2\x86\x92 0@~\tx");
    lv_obj_invalidate(lv_display_get_screen_active(w.disp));
    lv_refr_now(w.disp);
    lv_obj_set_style_text_font(w.label, LV_FONT_DEFAULT, 0);
    lv_binfont_destroy(font);
    return 0;
}
