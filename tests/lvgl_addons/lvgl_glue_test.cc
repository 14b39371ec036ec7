// The toolkit on the Core runtime: its thread syncs, lock and render
// thread, and its file access through the storage service.
#include <lvgl_addons/lv_storage_driver.h>

#include <lv_test_scene.h>
#include <screenshot.h>
#include <storage_test_support.h>

#include <quor/core/kernel.h>
#include <quor/core/thread.h>

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using device_test::Outcome;
using device_test::plain;
using namespace storage_test;
using ::testing::HasSubstr;

namespace {

// The card is named after the running test, for example LvglGlue_ImageFileFromTheCard, so tests do
// not share one. Call it only from a test body: outside a running test GoogleTest has no current
// test info and info is null.
std::string this_card() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return make_card(std::string(info->test_suite_name()) + "_" + info->name());
}

// Reads on the host, not through the storage service. A file that cannot be opened gives an empty
// vector, so callers check for empty.
std::vector<uint8_t> host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A signal that comes before the wait lets the wait return at once; two
// such signals are one: the next wait sleeps until the next signal.
TEST(LvglGlue, ThreadSyncRemembersOneSignal) {
    EXPECT_ON_DEVICE([] {
        lv_thread_sync_t sync;
        ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        uint32_t t0 = quor_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        // Exact equality, since the remembered signal must spare the wait even one tick of sleep.
        EXPECT_EQ(quor_get_tick(), t0);

        // If the two early signals had been counted as two, the second wait would return at once,
        // with this flag still false and fewer than 50 ticks gone.
        std::atomic<bool> signalled{false};
        Worker* w = start_thread("signaller", [&] {
            quor_delay_ms(50);
            // Set before the signal, so that the waiter finds it true as soon as it wakes.
            signalled = true;
            lv_thread_sync_signal(&sync);
        });
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_TRUE(signalled);
        EXPECT_GE(quor_get_tick() - t0, 50u);
        // The thread uses sync by reference, so it has to finish before the sync is deleted.
        join_thread(w);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
}

// The global lock is the Core mutex: a second thread waits until the
// holder lets go.
TEST(LvglGlue, GlobalLockBlocksOtherThreads) {
    EXPECT_ON_DEVICE([] {
        // lv_init also sets up the global lock, so it comes before the first lv_lock.
        lv_init();
        lv_lock();
        std::atomic<uint32_t> got_at{0};
        Worker* w = start_thread("other", [&] {
            lv_lock();
            got_at = quor_get_tick();
            lv_unlock();
        });
        uint32_t t0 = quor_get_tick();
        quor_delay_ms(30);
        // Still 0 means the other thread has not got past its lv_lock, though it had 30 ms to try.
        EXPECT_EQ(got_at.load(), 0u);
        lv_unlock();
        // Joining first makes sure got_at has been written. The unlock comes at least 30 ticks
        // after t0, so the time stored cannot be earlier than that.
        join_thread(w);
        EXPECT_GE(got_at.load() - t0, 30u);
    });
}

// Names of the threads that asked for a glyph descriptor. It stands at namespace scope because the
// font callback is a plain function pointer and can capture nothing.
std::set<std::string> glyph_threads;

// Stands in for a font's descriptor lookup: notes the calling thread, then asks the real font kept
// in user_data. The real font is passed on as inner, because its callback must work on its own
// data and not on the wrapper's.
bool recording_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t next) {
    glyph_threads.insert(quor_thread_get_name(quor_thread_get_current_id()));
    const lv_font_t* inner = static_cast<const lv_font_t*>(font->user_data);
    return inner->get_glyph_dsc(inner, dsc, letter, next);
}

// Makes a display that draws straight into buf, which stays the caller's: it must outlive the
// display's use and not be resized. Direct mode needs room for the whole screen, so 72 x 16 in
// RGB888 takes 72 * 16 * 3 = 3456 bytes. The colour format is set before the buffers because LVGL
// works out the row stride from it.
lv_display_t* disp_with(std::vector<uint8_t>& buf, int w, int h, lv_color_format_t cf) {
    lv_display_t* d = lv_display_create(w, h);
    lv_display_set_color_format(d, cf);
    buf.assign((size_t)w * h * lv_color_format_get_size(cf), 0);
    // There is no panel to send pixels to, but the flush must still be reported as done, or LVGL
    // would go on waiting for it.
    lv_display_set_flush_cb(d, [](lv_display_t* disp, const lv_area_t*, uint8_t*) { lv_display_flush_ready(disp); });
    lv_display_set_buffers(d, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    return d;
}

// On the device the glyphs are drawn by the render thread "swdraw", made at
// lv_init through the OS interface; the pictures are the same as the host's.
TEST(LvglGlue, RendersOnTheRenderThread) {
    // Read here, outside the device body, and captured by value; the body then puts the bytes on
    // the card for LVGL to load.
    std::vector<uint8_t> font_file = host_file(std::string(LV_TEST_SOURCE_DIR) + "/fonts/dejavu_12_bpp4.font");
    ASSERT_FALSE(font_file.empty());
    EXPECT_ON_DEVICE(
        [font_file] {
            Storage* storage = start_services();
            ASSERT_TRUE(put_file(storage, "/ext/f.font", font_file));
            lv_init();
            lv_tick_set_cb(quor_get_tick);
            lv_delay_set_cb(quor_delay_ms);
            // The driver has to be registered before the font is created, since LVGL opens the
            // font's path through it.
            lv_storage_driver_init();
            lv_font_t* loaded = lv_binfont_create("/ext/f.font");
            ASSERT_NE(loaded, nullptr);
            // A shallow copy: metrics and data pointers are still those of the loaded font, which
            // must therefore stay alive. Only descriptor lookups take the way through the
            // recorder.
            lv_font_t spy = *loaded;
            spy.get_glyph_dsc = recording_glyph_dsc;
            spy.user_data = loaded;
            std::vector<uint8_t> back_buf, front_buf;
            lv_display_t* back = disp_with(back_buf, 160, 80, LV_COLOR_FORMAT_L8);
            lv_test::build_panel_scene(lv_display_get_screen_active(back), true, &spy);
            lv_display_t* front = disp_with(front_buf, 72, 16, LV_COLOR_FORMAT_RGB888);
            lv_test::build_panel_scene(lv_display_get_screen_active(front), false, &spy);
            // Building the scenes may already look up glyphs on this thread. Clearing leaves only
            // the names recorded during the refresh.
            glyph_threads.clear();
            // With nullptr LVGL refreshes every display, so one call fills both buffers.
            lv_refr_now(nullptr);
            EXPECT_TRUE(glyph_threads.count("swdraw")) << "glyphs were not drawn on the render thread";
            std::string refs = std::string(LV_TEST_SOURCE_DIR) + "/ref_imgs";
            EXPECT_SCREENSHOT(screenshot::Frame{back_buf.data(), 160, 80, 0, screenshot::Format::L8}, refs,
                              "panel_back_l8", 2);
            EXPECT_SCREENSHOT(screenshot::Frame{front_buf.data(), 72, 16, 0, screenshot::Format::RGB888}, refs,
                              "panel_front_rgb888", 4);
        },
        {}, with_card(this_card()));
}

// Plain storage paths and drive-letter paths reach the storage service the
// same; an unknown letter reaches nothing; seeking from the end by more
// than the size positions at 0.
TEST(LvglGlue, StorageDriverPathsAndSeek) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            std::vector<uint8_t> data = pattern(12000, 7);
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/shared"));
            ASSERT_TRUE(put_file(storage, "/ext/apps_assets/shared/x.bin", data));
            lv_init();
            lv_storage_driver_init();
            // The 12000 bytes of the file are more than two caches of 5120, so reading it through
            // needs the cache to be refilled.
            EXPECT_EQ(lv_storage_fs_driver.cache_size, 5120u);
            for(const char* path : {"/ext/apps_assets/shared/x.bin", "C:/ext/apps_assets/shared/x.bin"}) {
                lv_fs_file_t f;
                ASSERT_EQ(lv_fs_open(&f, path, LV_FS_MODE_RD), LV_FS_RES_OK) << path;
                std::vector<uint8_t> got(data.size());
                uint32_t br = 0;
                // Through the cache in small pieces, and past the end.
                for(size_t at = 0; at < got.size(); at += br) {
                    // Pieces of 700 do not divide 5120: the eighth read covers 4900 to 5600 and
                    // crosses the cache's end. The eighteenth starts at 11900 and asks for 700
                    // with 100 left, which must succeed with br at 100.
                    ASSERT_EQ(lv_fs_read(&f, got.data() + at, 700, &br), LV_FS_RES_OK);
                    // Without this a file that ends early would loop for ever, as br would no
                    // longer move at; the comparison below then reports the difference.
                    if(br == 0) break;
                }
                EXPECT_EQ(got, data) << path;
                // Reading at the end is a success with zero bytes, not an error.
                EXPECT_EQ(lv_fs_read(&f, got.data(), 10, &br), LV_FS_RES_OK);
                EXPECT_EQ(br, 0u);
                uint32_t pos = 0;
                // From the end the offset counts backwards: 3 lands at 11997.
                ASSERT_EQ(lv_fs_seek(&f, 3, LV_FS_SEEK_END), LV_FS_RES_OK);
                lv_fs_tell(&f, &pos);
                EXPECT_EQ(pos, data.size() - 3);
                ASSERT_EQ(lv_fs_seek(&f, (uint32_t)data.size() + 100, LV_FS_SEEK_END), LV_FS_RES_OK);
                lv_fs_tell(&f, &pos);
                EXPECT_EQ(pos, 0u);
                uint8_t first = 0;
                // Reading a byte shows that the data position went back to 0 too, and not just the
                // number lv_fs_tell reports.
                lv_fs_read(&f, &first, 1, &br);
                EXPECT_EQ(first, data[0]);
                EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
            }
            lv_fs_file_t f;
            EXPECT_EQ(lv_fs_open(&f, "D:/ext/apps_assets/shared/x.bin", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
            EXPECT_NE(lv_fs_open(&f, "/ext/apps_assets/shared/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
            // Directories: names only.
            lv_fs_dir_t dir;
            ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/apps_assets/shared"), LV_FS_RES_OK);
            char name[64];
            ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
            // The folder holds a single file, so the first name read is known; it comes without
            // the path.
            EXPECT_STREQ(name, "x.bin");
            EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
        },
        {}, with_card(this_card()));
}

// An image file on the card shows through the storage driver; a missing
// one leaves the image without a source.
TEST(LvglGlue, ImageFileFromTheCard) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // A 12-byte LVGL image header, then the pixels. After magic and format come 16-bit
            // little-endian fields: flags 0, width 2, height 2, stride 2 and a reserved 0. The
            // four L8 pixels are the rows 10, 20 and 30, 40.
            std::vector<uint8_t> file = {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0,
                                         10, 20, 30, 40};
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/shared/images"));
            ASSERT_TRUE(put_file(storage, "/ext/apps_assets/shared/images/t.image", file));
            lv_init();
            lv_storage_driver_init();
            std::vector<uint8_t> buf;
            lv_display_t* d = disp_with(buf, 4, 4, LV_COLOR_FORMAT_L8);
            lv_obj_t* img = lv_image_create(lv_display_get_screen_active(d));
            lv_image_set_src(img, "/ext/apps_assets/shared/images/t.image");
            ASSERT_NE(lv_image_get_src(img), nullptr);
            lv_obj_t* missing = lv_image_create(lv_display_get_screen_active(d));
            lv_image_set_src(missing, "/ext/apps_assets/shared/images/none.image");
            EXPECT_EQ(lv_image_get_src(missing), nullptr);
            lv_refr_now(d);
            EXPECT_EQ(buf[0], 10);
            EXPECT_EQ(buf[1], 20);
            // The image sits at the top left of a display 4 pixels wide with one byte per pixel,
            // so its second row starts at index 4, not 2.
            EXPECT_EQ(buf[4], 30);
            EXPECT_EQ(buf[5], 40);
        },
        {}, with_card(this_card()));
}

// Threads are never deleted: asking is a crash with its own text.
TEST(LvglGlue, ThreadDeleteIsFatal) {
    EXPECT_ON_DEVICE([] {
        lv_thread_t t{};
        lv_thread_delete(&t);
    },
                     [](const Outcome& o) {
                         // Both the reset and the text are checked, so a crash for some other
                         // reason does not pass.
                         EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
                         EXPECT_THAT(plain(o.log), HasSubstr("QuorOsal: Cannot delete threads"));
                     },
                     device_test::expecting(device_test::Ending::CrashReset));
}

} // namespace
