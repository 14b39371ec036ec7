/*
 * Runs the toolkit without hardware: time, files and pixels all come from the state kept here. The
 * clock is a plain counter that moves only when a test moves it, and file calls go through stdio
 * to a host folder. A display renders straight into its own vector, so a flush only has to be
 * counted and acknowledged. The fixture starts the toolkit before a test creates displays and
 * stops it after the test body has ended.
 */
#include "lv_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lv_test {

namespace {

uint32_t now_ms = 0;
std::string drive_root;
lv_fs_drv_t host_drv;

uint32_t tick_cb() { return now_ms; }

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t*) {
    Display* d = static_cast<Display*>(lv_display_get_driver_data(disp));
    d->flushes++;
    d->last_area = *area;
    // Without this the toolkit would take the flush as still running and wait for it at the next
    // refresh.
    lv_display_flush_ready(disp);
}

void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    std::string full = drive_root + path;
    return std::fopen(full.c_str(), mode == LV_FS_MODE_RD ? "rb" : "r+b");
}

lv_fs_res_t fs_close(lv_fs_drv_t*, void* f) {
    std::fclose(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}

// A read at the end of the file is no error: it returns OK with fewer bytes in br.
lv_fs_res_t fs_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)std::fread(buf, 1, btr, static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}

// From the end: size - pos, and 0 when pos is beyond the size.
lv_fs_res_t fs_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    FILE* fp = static_cast<FILE*>(f);
    long target = (long)pos;
    if(whence == LV_FS_SEEK_CUR) target = std::ftell(fp) + (long)pos;
    if(whence == LV_FS_SEEK_END) {
        std::fseek(fp, 0, SEEK_END);
        long size = std::ftell(fp);
        // In a file of 3000 bytes, pos 10 gives 2990 and pos 5000 gives 0.
        target = (long)pos > size ? 0 : size - (long)pos;
    }
    return std::fseek(fp, target, SEEK_SET) == 0 ? LV_FS_RES_OK : LV_FS_RES_UNKNOWN;
}

lv_fs_res_t fs_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)std::ftell(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}

} // namespace

void set_time(uint32_t ms) { now_ms = ms; }
uint32_t time() { return now_ms; }

void advance(uint32_t ms, uint32_t step) {
    uint32_t end = now_ms + ms;
    while(now_ms < end) {
        // The clock moves before the handler runs, and the last step is cut to land on end: 500 ms
        // in steps of 8 are 62 full steps and one of 4. A step of 0 would never get there.
        now_ms += std::min(step, end - now_ms);
        lv_timer_handler();
    }
}

Display::Display(int w, int h, lv_color_format_t format) : cf(format), width(w), height(h) {
    disp = lv_display_create(w, h);
    // The flush callback finds its counters through this pointer, so a Display must stay at its
    // address while the toolkit display exists.
    lv_display_set_driver_data(disp, this);
    lv_display_set_flush_cb(disp, flush_cb);
    lv_display_set_color_format(disp, cf);
    // The fill is not zero, so pixels that were never drawn do not pass for black. The vector must
    // not be resized later, as the toolkit draws into its memory.
    buf.assign((size_t)w * h * lv_color_format_get_size(cf), 0x55);
    lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
}

Display::~Display() {
    if(lv_is_initialized()) lv_display_delete(disp);
}

void Display::redraw() {
    // Without this only areas already marked as changed would be drawn.
    lv_obj_invalidate(screen());
    lv_refr_now(disp);
}

screenshot::Frame Display::frame() const {
    screenshot::Format f = cf == LV_COLOR_FORMAT_L8 ? screenshot::Format::L8
                           : cf == LV_COLOR_FORMAT_RGB888 ? screenshot::Format::RGB888
                                                          : screenshot::Format::ARGB8888;
    return screenshot::Frame{buf.data(), width, height, 0, f};
}

uint32_t Display::rgb(int x, int y) const {
    // Blue comes first in memory: the bytes 4A A3 16 give 0x16A34A.
    const uint8_t* p = &buf[((size_t)y * width + x) * 3];
    return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

void Fixture::SetUp() {
    ASSERT_EQ(live_allocations(), 0u);
    now_ms = 0;
    lv_init();
    lv_tick_set_cb(tick_cb);
    // Process id and test name keep tests that run at the same time out of each other's folders.
    tmp_ = (std::filesystem::temp_directory_path() /
            ("lvgl_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::create_directories(tmp_);
    drive_root = tmp_;
    lv_fs_drv_init(&host_drv);
    host_drv.letter = 'C';
    host_drv.cache_size = 512;
    host_drv.open_cb = fs_open;
    host_drv.close_cb = fs_close;
    host_drv.read_cb = fs_read;
    host_drv.seek_cb = fs_seek;
    host_drv.tell_cb = fs_tell;
    lv_fs_drv_register(&host_drv);
}

void Fixture::TearDown() {
    lv_deinit();
    lv_tick_set_cb(nullptr);
    std::filesystem::remove_all(tmp_);
    EXPECT_EQ(live_allocations(), 0u) << "the toolkit leaked memory";
}

void Fixture::set_drive_root(const std::string& root) { drive_root = root; }

std::string source_dir() { return LV_TEST_SOURCE_DIR; }
std::string ref_dir() { return std::string(LV_TEST_SOURCE_DIR) + "/ref_imgs"; }

std::string write_file(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return path;
}

} // namespace lv_test
