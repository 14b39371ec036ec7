// The image decoder on arbitrary bytes, served as an image file by a
// memory drive: a file that decodes is drawn.
#include "lv_test_support.h"

#include <cstring>

namespace {

// The input of the current run. The drive callbacks read these bytes in place without copying
// them, so both must be set before a path on drive M is opened.
const uint8_t* file_data;
size_t file_size;

struct Pos {
    size_t at;
};

// Path and mode are ignored: any name opens the same bytes. Each open gets its own position, which
// mem_close frees.
void* mem_open(lv_fs_drv_t*, const char*, lv_fs_mode_t) { return new Pos{0}; }
lv_fs_res_t mem_close(lv_fs_drv_t*, void* f) {
    delete static_cast<Pos*>(f);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    Pos* p = static_cast<Pos*>(f);
    // A seek may leave the position past the end, where the subtraction would wrap, hence the
    // test. Reads near the end come back short: with 10 bytes and position 8, asking for 12 gives
    // 2.
    size_t n = p->at < file_size ? std::min<size_t>(btr, file_size - p->at) : 0;
    std::memcpy(buf, file_data + p->at, n);
    p->at += n;
    *br = (uint32_t)n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    Pos* p = static_cast<Pos*>(f);
    // From the end, pos counts backwards and stops at the start: with 100 bytes, 12 gives 88 and
    // 200 gives 0.
    if(whence == LV_FS_SEEK_SET) p->at = pos;
    else if(whence == LV_FS_SEEK_CUR) p->at += pos;
    else p->at = pos > file_size ? 0 : file_size - pos;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)static_cast<Pos*>(f)->at;
    return LV_FS_RES_OK;
}

struct World {
    lv_fs_drv_t drv;
    lv_display_t* disp;
    std::vector<uint8_t> buf;
    lv_obj_t* image;
    World() {
        lv_init();
        lv_fs_drv_init(&drv);
        drv.letter = 'M';
        drv.cache_size = 64;
        drv.open_cb = mem_open;
        drv.close_cb = mem_close;
        drv.read_cb = mem_read;
        drv.seek_cb = mem_seek;
        drv.tell_cb = mem_tell;
        lv_fs_drv_register(&drv);
        disp = lv_display_create(32, 32);
        lv_display_set_color_format(disp, LV_COLOR_FORMAT_RGB888);
        // Direct mode draws into a buffer that holds the whole frame, 3072 bytes here.
        buf.resize(32 * 32 * 3);
        lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        image = lv_image_create(lv_display_get_screen_active(disp));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and kept, so LVGL is initialised and the drive registered once.
    static World w;
    file_data = data;
    file_size = size;
    lv_image_header_t header;
    if(lv_image_decoder_get_info("M:/f.image", &header) == LV_RESULT_OK) {
        lv_image_decoder_dsc_t dsc;
        if(lv_image_decoder_open(&dsc, "M:/f.image", nullptr) == LV_RESULT_OK) lv_image_decoder_close(&dsc);
    }
    // The path stays the same while the bytes change, so the old source is dropped first.
    lv_image_set_src(w.image, nullptr);
    lv_image_set_src(w.image, "M:/f.image");
    lv_obj_invalidate(lv_display_get_screen_active(w.disp));
    lv_refr_now(w.disp);
    // The same bytes as a descriptor that gives its data size (one without
    // is compiled-in data, which is trusted).
    if(size > sizeof(lv_image_header_t)) {
        lv_image_dsc_t dsc{};
        std::memcpy(&dsc.header, data, sizeof(dsc.header));
        dsc.data = data + sizeof(dsc.header);
        dsc.data_size = (uint32_t)(size - sizeof(dsc.header));
        lv_image_set_src(w.image, &dsc);
        lv_obj_invalidate(lv_display_get_screen_active(w.disp));
        lv_refr_now(w.disp);
        // The widget keeps a pointer to dsc, which ends with this block.
        lv_image_set_src(w.image, nullptr);
    }
    return 0;
}
