// The font registry: baked paths, references, the cache of eight and its
// eviction, failed loads, and unloading what it never gave out.
#include "gui_test_support.h"

#include <font_registry/font_registry.h>
#include <lvgl_addons/lv_storage_driver.h>
#include <quor/core/record.h>
#include <storage_test_support.h>

#include <gmock/gmock.h>


using device_test::Outcome;
using device_test::plain;
using namespace storage_test;
using ::testing::HasSubstr;

namespace {

// Gives an empty vector, not an error, when the host file cannot be opened, so a caller that
// depends on the font has to check.
std::vector<uint8_t> test_font() { return gui_test::host_file(std::string(LVGL_TEST_FONTS) + "/dejavu_12_bpp4.font"); }

std::string path(int i) { return "/ext/fonts/f" + std::to_string(i) + ".font"; }

// Storage and the registry, with fonts f0..f9 on the card.
FontRegistry* start(const std::vector<uint8_t>& font) {
    Storage* storage = start_services();
    // With an empty font neither the directory nor f0..f9 are made. Tests that bring their own
    // files, or need none, pass {}.
    if(!font.empty()) {
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/fonts"));
        for(int i = 0; i < 10; i++) EXPECT_TRUE(put_file(storage, path(i).c_str(), font));
    }
    // LVGL has to be up before the storage driver is added to it, and both before a font file is
    // loaded through them.
    lv_init();
    lv_storage_driver_init();
    font_registry_startup();
    return static_cast<FontRegistry*>(quor_record_open(RECORD_FONT_REGISTRY));
}

} // namespace

TEST(FontRegistry, BakedPathsAreNotCounted) {
    EXPECT_ON_DEVICE([] {
        // No font file is put anywhere, so the pointers below can only come from the compiled-in
        // table.
        FontRegistry* r = start({});
        const char* p = "/ext/apps_assets/shared/fonts/lumo_regular_9.font";
        EXPECT_EQ(font_registry_load_font(r, p), &lv_font_lumo_regular_9);
        EXPECT_EQ(font_registry_load_font(r, p), &lv_font_lumo_regular_9);
        // Two loads and two unloads are paired here as a normal caller would do it, yet the count
        // stays 0 because baked fonts never get an entry.
        font_registry_unload_font(r, &lv_font_lumo_regular_9);
        font_registry_unload_font(r, &lv_font_lumo_regular_9);
        EXPECT_EQ(font_registry_get_cached_count(r), 0u);
        // Holds for each entry of the table, so a baked font added with another character set,
        // depth or base line fails here under its path.
        for(const FontRegistryBaked& b : font_registry_baked) {
            const lv_font_fmt_txt_dsc_t* d = static_cast<const lv_font_fmt_txt_dsc_t*>(b.font->dsc);
            EXPECT_EQ(d->glyph_cnt, 238u) << b.simulated_path;
            EXPECT_EQ(d->bpp, 1) << b.simulated_path;
            EXPECT_EQ(b.font->base_line, 2);
        }
        EXPECT_EQ(lv_font_lumo_regular_5.line_height, 9);
        EXPECT_EQ(lv_font_lumo_regular_7.line_height, 11);
        EXPECT_EQ(lv_font_lumo_regular_9.line_height, 13);
    });
}

// Seven fonts nobody holds stay; the eighth new one makes eight entries,
// and the one used longest ago goes. A font held twice and given back once
// stays whatever happens.
TEST(FontRegistry, CacheOfEightEvictsTheLeastRecentlyUsed) {
    std::vector<uint8_t> font = test_font();
    // An empty font would make start() skip the files, and each load would then fall back to the
    // default font.
    ASSERT_FALSE(font.empty());
    EXPECT_ON_DEVICE(
        [font] {
            FontRegistry* r = start(font);
            const lv_font_t* held = font_registry_load_font(r, path(0).c_str());
            EXPECT_EQ(font_registry_load_font(r, path(0).c_str()), held);
            font_registry_unload_font(r, held); // one reference left
            // The index is the number of the font file, so slots 0 and 7 stay unused.
            std::vector<const lv_font_t*> f(8);
            for(int i = 1; i <= 6; i++) {
                f[i] = font_registry_load_font(r, path(i).c_str());
                // This drops the font to zero references, but its entry stays while there are
                // fewer than eight.
                font_registry_unload_font(r, f[i]);
            }
            EXPECT_EQ(font_registry_get_cached_count(r), 7u) << "f0 held, f1..f6 cached";
            // Use f1 again: f2 is now the least recently used.
            font_registry_unload_font(r, font_registry_load_font(r, path(1).c_str()));
            // f0 is older than f2 but still has a reference, so it is passed over. Left are f0,
            // f1, f3, f4, f5, f6 and f7.
            const lv_font_t* f7 = font_registry_load_font(r, path(7).c_str());
            EXPECT_EQ(font_registry_get_cached_count(r), 7u) << "eight entries: one left";
            EXPECT_FALSE(font_registry_is_cached(r, path(2).c_str()));
            // Without the extra use above, f1 would have been the oldest unheld font and would
            // have gone instead of f2.
            EXPECT_TRUE(font_registry_is_cached(r, path(1).c_str()));
            // f2 went: loading it again is a new load.
            const lv_font_t* f2 = font_registry_load_font(r, path(2).c_str());
            EXPECT_EQ(font_registry_get_references(r, path(2).c_str()), 1u);
            EXPECT_EQ(font_registry_get_cached_count(r), 7u) << "f3 made room";
            EXPECT_FALSE(font_registry_is_cached(r, path(3).c_str()));
            // Neither eviction touched the reference that was left after f0's two loads and one
            // unload.
            EXPECT_EQ(font_registry_get_references(r, path(0).c_str()), 1u);
            // Everything else held: nothing can go, the cache grows.
            for(int i = 4; i <= 6; i++) font_registry_load_font(r, path(i).c_str());
            // With f1 taken again, all seven entries (f0, f1, f2, f4, f5, f6, f7) have a
            // reference.
            font_registry_load_font(r, path(1).c_str());
            const lv_font_t* f8 = font_registry_load_font(r, path(8).c_str());
            // f8 made eight entries and f9 makes nine, so eight is the size the cache returns to
            // when it can, not a hard limit.
            const lv_font_t* f9 = font_registry_load_font(r, path(9).c_str());
            EXPECT_EQ(font_registry_get_cached_count(r), 9u);
            // Reading through f7 relies on its reference, which kept the font loaded while f3 was
            // evicted.
            EXPECT_EQ(f7->line_height, 14);
            // Giving a font back also triggers eviction. f9 is the only one of the nine without a
            // reference, so it goes although it was used last.
            font_registry_unload_font(r, f9);
            EXPECT_EQ(font_registry_get_cached_count(r), 8u) << "f9 given back and evicted at once";
            EXPECT_FALSE(font_registry_is_cached(r, path(9).c_str()));
            (void)f2;
            (void)f8;
        },
        {}, with_card(gui_test::card_for_this_test()));
}

// A failed load gives the default font and keeps no entry, so the same
// path loads for real once the file is there.
TEST(FontRegistry, FailedLoadFallsBackAndIsNotRemembered) {
    std::vector<uint8_t> font = test_font();
    EXPECT_ON_DEVICE(
        [font] {
            // The card has f0..f9 but no late.font, so the first load fails on a missing file, not
            // on a missing card.
            FontRegistry* r = start(font);
            EXPECT_EQ(font_registry_load_font(r, "/ext/fonts/late.font"), &lv_font_lumo_regular_5);
            EXPECT_EQ(font_registry_get_cached_count(r), 0u);
            // A caller can therefore give back whatever a load returned without asking whether it
            // was the fallback.
            font_registry_unload_font(r, &lv_font_lumo_regular_5); // ignored
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            ASSERT_TRUE(put_file(storage, "/ext/fonts/late.font", font));
            const lv_font_t* f = font_registry_load_font(r, "/ext/fonts/late.font");
            EXPECT_NE(f, &lv_font_lumo_regular_5);
            // One reference, not two: the failed attempt was not counted.
            EXPECT_EQ(font_registry_get_references(r, "/ext/fonts/late.font"), 1u);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log),
                        HasSubstr("[W][FontRegistry] Font \"/ext/fonts/late.font\" failed to load, using default"));
        },
        with_card(gui_test::card_for_this_test()));
}

TEST(FontRegistry, UnloadingAForeignFontIsFatal) {
    EXPECT_ON_DEVICE(
        [] {
            FontRegistry* r = start({});
            // A copy has the same contents as a baked font but another address. The registry goes
            // by the address, so the copy is fatal where the baked font itself would be ignored.
            static lv_font_t foreign = lv_font_lumo_regular_7;
            font_registry_unload_font(r, &foreign);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("Font provided to `unload` is not loaded in this FontRegistry"));
        },
        device_test::expecting(device_test::Ending::CrashReset));
}

// The system's font files, as the converter made them, load from the card
// with the whole character set of the baked fonts.
TEST(FontRegistry, SystemFontFilesLoad) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // The order matters: the heights of the files that are not baked are compared below and have
    // to grow from one to the next.
    for(const char* n : {"lumo_regular_5", "lumo_regular_7", "lumo_regular_9", "lumo_bold_10", "lumo_regular_14"}) {
        files.push_back({n, gui_test::host_file(std::string(SYSTEM_FONTS_DIR) + "/" + n + ".font")});
        ASSERT_FALSE(files.back().second.empty()) << n;
    }
    EXPECT_ON_DEVICE(
        [files] {
            // The card starts without fonts; each file is put there just before it is loaded.
            FontRegistry* r = start({});
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/shared/fonts"));
            int32_t last_height = 0;
            for(auto& [name, bytes] : files) {
                std::string p = "/ext/apps_assets/shared/fonts/" + name + ".font";
                ASSERT_TRUE(put_file(storage, p.c_str(), bytes));
                const lv_font_t* f = font_registry_load_font(r, p.c_str());
                bool baked = name == "lumo_regular_5" || name == "lumo_regular_7" || name == "lumo_regular_9";
                // The baked paths win even though a real file now lies at the same path, so those
                // three never enter the cache.
                EXPECT_EQ(font_registry_is_cached(r, p.c_str()), !baked) << name;
                if(baked) continue;
                // This also catches a fallback: the default font twice in a row would give equal
                // heights.
                EXPECT_GT(f->line_height, last_height) << name;
                last_height = f->line_height;
                // Samples from distant parts of the set: Latin A, Cyrillic Zhe, a triangle symbol
                // and the fullwidth slash.
                for(uint32_t cp : {0x41u, 0x416u, 0x25B6u, 0xFF0Fu}) {
                    lv_font_glyph_dsc_t g;
                    EXPECT_TRUE(lv_font_get_glyph_dsc(f, &g, cp, 0)) << name << " U+" << std::hex << cp;
                    EXPECT_FALSE(g.is_placeholder) << name << " U+" << std::hex << cp;
                }
            }
        },
        {}, with_card(gui_test::card_for_this_test()));
}
