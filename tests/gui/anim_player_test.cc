// The animation player on the running Gui service: frames decoded into the
// canvas at the file's rate, the same path set again, a missing file, 0 fps,
// a section that finishes and is started once more, failing frames, a
// player laid out smaller than its animation, the frame callback's rule,
// pictures of players on both displays; the animated title card.
#include "gui_test_support.h"

#include <anim_encoder.h>
#include <gui/modules/anim_player.h>
#include <gui/modules/builtin_images.h>
#include <gui/modules/cards.h>
#include <font_registry/font_registry.h>
#include <gui/modules/flex_box.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <screenshot.h>
#include <storage_test_support.h>
#include <system_animations.h>

#include <gmock/gmock.h>

using namespace gui_test;
using anim::Bytes;
using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using storage_test::put_file;
using storage_test::with_card;

namespace {

const char kDir[] = "/ext/apps_assets/shared/animations";

// Three 4 x 2 frames of one colour each (red, green, blue), with a section
// "tail" of the last two.
Bytes three_colours(uint8_t fps) {
    // Each frame is 8 pixels of 4 bytes, lowest byte first: red, 0xFFFF0000, is stored as 00 00 FF
    // FF, that is blue, green, red, alpha. canvas_colour() reads the same number back.
    anim::Animation a;
    a.width = 4;
    a.height = 2;
    for(uint32_t argb : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
        Bytes f;
        for(int i = 0; i < 8; i++)
            for(int c = 0; c < 4; c++) f.push_back(uint8_t(argb >> (8 * c)));
        a.frames.push_back(f);
    }
    anim::EncodeOptions o;
    o.fps = fps;
    o.sections = {{"tail", 1, 2}};
    Bytes file;
    std::string error;
    EXPECT_TRUE(anim::encode(a, o, &file, &error)) << error;
    return file;
}

// Encodes the named system animation from its source frames. An unknown name fails the test and
// gives an empty file, so a renamed animation shows up here first.
Bytes system_file(const std::string& name) {
    for(const auto& s : system_animations::all()) {
        if(s.file_name != name) continue;
        Bytes file;
        std::string error;
        EXPECT_TRUE(anim::encode(s.animation, s.options, &file, &error)) << error;
        return file;
    }
    ADD_FAILURE() << name;
    return {};
}

// On the device: the files under kDir.
Storage* put_anims(const std::vector<std::pair<std::string, Bytes>>& files) {
    Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    // The directory has to exist before the files are put into it.
    EXPECT_TRUE(storage_simply_mkpath(storage, kDir));
    for(const auto& [name, bytes] : files) EXPECT_TRUE(put_file(storage, (std::string(kDir) + "/" + name).c_str(), bytes));
    return storage;
}

std::string path(const char* name) { return std::string(kDir) + "/" + name; }

// What the frame callback saw (in the GUI thread, under the lock).
std::vector<AnimFileFrameInfo> frames;
uint32_t pause_after = 0; // frames; 0: never

// Runs inside the player's frame handling. Pausing from here stops the player on exactly that
// frame, because no later one can come between the count and the pause. The comparison is for
// equality, so a player started again is not paused a second time.
void record(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    EXPECT_EQ(context, &frames);
    frames.push_back(*info);
    if(pause_after && frames.size() == pause_after) anim_player_pause(player);
}

// The vector grows in the GUI thread, so its size has to be read under the lock.
size_t frames_seen(Gui* gui) {
    size_t n;
    locked(gui, [&] { n = frames.size(); });
    return n;
}

// Waits until the callback has seen `n` frames.
bool wait_for_frames(Gui* gui, size_t n, uint32_t limit_ms = 3000) {
    // The limit counts the 2 ms delays asked for, not the time spent waiting for the lock. More
    // than `n` frames may have arrived on return, so tests that need an exact number check it
    // themselves.
    for(uint32_t t = 0; t < limit_ms; t += 2) {
        if(frames_seen(gui) >= n) return true;
        quor_delay_ms(2);
    }
    return false;
}

// The colour of every pixel of the canvas as 0xAARRGGBB, or 0 when they differ.
uint32_t canvas_colour(const AnimPlayer* p) {
    // Rows follow one another without padding, 4 bytes a pixel. 0 can stand for "mixed" because
    // the test colours are opaque and thus not 0; an empty canvas gives 0 as well.
    uint32_t first = 0;
    for(uint32_t i = 0; i < p->canvas_w * p->canvas_h; i++) {
        uint32_t v;
        memcpy(&v, p->canvas_buf + i * 4, 4);
        if(i == 0) first = v;
        else if(v != first) return 0;
    }
    return first;
}

// Call it under the lock. The recording is shared by the tests' players, so it is emptied before
// the new player gets its callback, and one recorded player should run at a time.
AnimPlayer* new_player(Gui* gui, GuiDisplayId d = GuiDisplayIdFront) {
    frames.clear();
    pause_after = 0;
    AnimPlayer* p = anim_player_alloc(main_root(gui, d));
    anim_player_set_frame_callback(p, record, &frames);
    return p;
}

// A new player on display `d` playing kDir/`name` (under the lock).
AnimPlayer* play(Gui* gui, const char* name, GuiDisplayId d = GuiDisplayIdFront) {
    AnimPlayer* p;
    // Allocation and source are set under one lock, so the callback is in place before the first
    // frame can be drawn.
    locked(gui, [&] {
        p = new_player(gui, d);
        EXPECT_TRUE(anim_player_set_source(p, path(name).c_str())) << name;
    });
    return p;
}

} // namespace

// Frames reach the canvas's own buffer at the file's rate and loop; setting
// the playing path again neither reloads nor restarts it.
TEST(AnimPlayer, PlaysIntoItsCanvasAndKeepsPlayingOnTheSamePath) {
    // At 10 fps a frame lasts 100 ms, long enough for the checks after each wait to run before the
    // next frame replaces the colour.
    Bytes file = three_colours(10);
    EXPECT_ON_DEVICE(
        [file] {
            Gui* gui = start_gui();
            put_anims({{"rgb.anim", file}});
            AnimPlayer* p;
            // The GUI thread draws nothing while the lock is held, so these checks see the player
            // loaded but before its first frame.
            locked(gui, [&] {
                p = new_player(gui);
                EXPECT_TRUE(anim_player_set_source(p, path("rgb.anim").c_str()));
                EXPECT_EQ(p->canvas_w, 4u);
                EXPECT_EQ(p->canvas_h, 2u);
                EXPECT_EQ(p->timer->period, 100u) << "1000 / fps";
                lv_draw_buf_t* b = lv_canvas_get_draw_buf(p->canvas);
                EXPECT_EQ(b->data, p->canvas_buf) << "the decoder's output is the canvas";
                EXPECT_EQ(b->header.cf, LV_COLOR_FORMAT_ARGB8888);
                lv_area_t a = coords(anim_player_get_base(p));
                EXPECT_EQ(lv_area_get_width(&a), 4);
                EXPECT_EQ(lv_area_get_height(&a), 2);
            });
            ASSERT_TRUE(wait_for_frames(gui, 1));
            // Taken just after the first frame was noticed. The tolerance of 10 ms further down
            // leaves room for the 2 ms polling steps at both ends.
            const uint32_t t1 = quor_get_tick();
            locked(gui, [&] {
                EXPECT_EQ(canvas_colour(p), 0xFFFF0000u);
                EXPECT_EQ(frames[0].index, 0u);
                EXPECT_EQ(frames[0].flags, (uint32_t)AnimFileFrameFlagSwitchToRequested) << "the default section, looped";
            });
            ASSERT_TRUE(wait_for_frames(gui, 2));
            EXPECT_NEAR(double(quor_get_tick() - t1), 100, 10) << "one period later";
            locked(gui, [&] {
                EXPECT_EQ(canvas_colour(p), 0xFF00FF00u);
                // The same AnimFile pointer before and after shows that the file was not opened
                // again.
                AnimFile* before = p->file;
                EXPECT_TRUE(anim_player_set_source(p, path("rgb.anim").c_str()));
                EXPECT_EQ(p->file, before);
            });
            // Three frames and then the first again: the third report is index 2 with Last, the
            // fourth is red with Looping. A restart by the second set_source would have made the
            // third report a first frame.
            ASSERT_TRUE(wait_for_frames(gui, 4));
            locked(gui, [&] {
                EXPECT_EQ(frames[2].flags, (uint32_t)AnimFileFrameFlagLast) << "not restarted";
                EXPECT_EQ(frames[3].flags, (uint32_t)AnimFileFrameFlagLooping);
                EXPECT_EQ(canvas_colour(p), 0xFFFF0000u);
                anim_player_free(p);
            });
        },
        {}, with_card(card_for_this_test()));
}

// A file that does not load shows the 9 x 9 error icon; start, pause and
// set_section then fail until a file loads. Unloading stops playback.
TEST(AnimPlayer, MissingFileShowsTheErrorIconAndLaterCallsFail) {
    Bytes file = three_colours(10);
    EXPECT_ON_DEVICE(
        [file] {
            Gui* gui = start_gui();
            // short.anim lacks its last byte: it exists but is not complete, and must end in the
            // same state as a file that is not there.
            put_anims({{"rgb.anim", file}, {"short.anim", Bytes(file.begin(), file.end() - 1)}});
            // The whole sequence runs under one lock, so the GUI thread cannot draw a frame while
            // rgb.anim is loaded. That is what the count of 0 at the end relies on.
            locked(gui, [&] {
                AnimPlayer* p = new_player(gui, GuiDisplayIdBack);
                for(const char* name : {"none.anim", "short.anim"}) {
                    EXPECT_FALSE(anim_player_set_source(p, path(name).c_str())) << name;
                    EXPECT_EQ(anim_player_get_file(p), nullptr);
                    lv_draw_buf_t* b = lv_canvas_get_draw_buf(p->canvas);
                    EXPECT_EQ(b->header.cf, LV_COLOR_FORMAT_I1);
                    // The canvas points straight at the icon's own data instead of a copy.
                    EXPECT_EQ(b->data, I_load_error_9x9.data);
                    lv_area_t a = coords(anim_player_get_base(p));
                    EXPECT_EQ(lv_area_get_width(&a), 9);
                    EXPECT_EQ(lv_area_get_height(&a), 9);
                    EXPECT_FALSE(anim_player_start(p));
                    EXPECT_FALSE(anim_player_pause(p));
                    EXPECT_FALSE(anim_player_set_section(p, AnimFilePlayFlagNone, "default"));
                    // The shortcut for a path that is already set must not turn a failed load into
                    // a success.
                    EXPECT_FALSE(anim_player_set_source(p, path(name).c_str())) << "still none the second time";
                }
                EXPECT_TRUE(anim_player_set_source(p, path("rgb.anim").c_str()));
                // A good file after a failed one gives the canvas its colour format back.
                EXPECT_EQ(lv_canvas_get_draw_buf(p->canvas)->header.cf, LV_COLOR_FORMAT_ARGB8888);
                EXPECT_TRUE(anim_player_pause(p));
                EXPECT_TRUE(anim_player_set_section(p, AnimFilePlayFlagNone, "tail"));
                // An unknown section is refused although a file is loaded, unlike the refusal in
                // the loop above, which is for want of a file.
                EXPECT_FALSE(anim_player_set_section(p, AnimFilePlayFlagNone, "no such section"));
                // A null path unloads the file. It returns false like a failed load, since no file
                // is loaded afterwards.
                EXPECT_FALSE(anim_player_set_source(p, nullptr));
                EXPECT_EQ(anim_player_get_file(p), nullptr);
                EXPECT_TRUE(lv_timer_get_paused(p->timer));
                EXPECT_FALSE(anim_player_start(p));
            });
            // Gives a timer that was still running the chance to draw. None may have reached the
            // callback.
            settle(300);
            EXPECT_EQ(frames_seen(gui), 0u);
        },
        [](const Outcome& o) {
            // The failed loads have to leave this line in the device's log.
            EXPECT_THAT(plain(o.log), ::testing::HasSubstr("[E][AnimFile] Error! Enable ANIM_FILE_DETAILED_ERRORS"));
        },
        with_card(card_for_this_test()));
}

// At 0 fps the period is 0: a frame at every pass of the timer handler,
// i.e. every GUI tick.
TEST(AnimPlayer, ZeroFpsDrawsAFrameEveryTick) {
    Bytes file = three_colours(0);
    EXPECT_ON_DEVICE(
        [file] {
            Gui* gui = start_gui();
            put_anims({{"rgb0.anim", file}});
            AnimPlayer* p = play(gui, "rgb0.anim");
            locked(gui, [&] { EXPECT_EQ(p->timer->period, 0u); });
            // Waiting for the first frame keeps the loading time out of the count.
            ASSERT_TRUE(wait_for_frames(gui, 1));
            const size_t first = frames_seen(gui);
            // Ten GUI ticks should bring ten frames; one more or less is allowed, as the delay
            // need not begin on a tick.
            quor_delay_ms(10 * GUI_TICK_MS);
            EXPECT_NEAR(double(frames_seen(gui) - first), 10, 1);
        },
        {}, with_card(card_for_this_test()));
}

// A section played without Loop pauses after its Finished report, keeping
// its last frame; start gives exactly one more Finished and pauses again.
TEST(AnimPlayer, FinishedSectionPausesAndStartsOnceMore) {
    // At 50 fps a frame lasts 20 ms, so the wait below spans several periods in which a player
    // that did not pause would report more.
    Bytes file = three_colours(50);
    EXPECT_ON_DEVICE(
        [file] {
            Gui* gui = start_gui();
            put_anims({{"rgb.anim", file}});
            AnimPlayer* p;
            locked(gui, [&] {
                // In the same lock: no frame of "default" comes first.
                p = new_player(gui);
                ASSERT_TRUE(anim_player_set_source(p, path("rgb.anim").c_str()));
                ASSERT_TRUE(anim_player_set_section(p, AnimFilePlayFlagNone, "tail"));
            });
            // The section has two frames but gives three reports: index 1, index 2 with Last, and
            // then Finished, which brings no new picture.
            ASSERT_TRUE(wait_for_frames(gui, 3));
            settle(200);
            locked(gui, [&] {
                // Fatal, because the lines below index the vector.
                ASSERT_EQ(frames.size(), 3u) << "nothing after Finished";
                EXPECT_EQ(frames[0].index, 1u);
                EXPECT_EQ(frames[1].flags, (uint32_t)AnimFileFrameFlagLast);
                EXPECT_EQ(frames[2].flags, (uint32_t)AnimFileFrameFlagFinished);
                EXPECT_TRUE(lv_timer_get_paused(p->timer));
                EXPECT_EQ(canvas_colour(p), 0xFF0000FFu) << "the last frame stays";
                // The section has already ended, so starting does not replay it: the fourth report
                // is Finished again, and the canvas stays blue.
                EXPECT_TRUE(anim_player_start(p));
            });
            ASSERT_TRUE(wait_for_frames(gui, 4));
            settle(200);
            locked(gui, [&] {
                ASSERT_EQ(frames.size(), 4u);
                EXPECT_EQ(frames[3].flags, (uint32_t)AnimFileFrameFlagFinished);
                EXPECT_TRUE(lv_timer_get_paused(p->timer));
                EXPECT_EQ(canvas_colour(p), 0xFF0000FFu);
            });
        },
        {}, with_card(card_for_this_test()));
}

// A frame that fails reaches the callback as an error and the timer goes
// on, trying the frame again at every period.
TEST(AnimPlayer, FailingFramesAreReportedAndPlaybackGoesOn) {
    Bytes file = three_colours(50);
    // The second frame's record: its joint encoding made invalid.
    anim::Decoded d;
    // The file is decoded here to learn where the record of frame 1 begins. Changing its first
    // byte leaves the file's length and the other frames as they were, so it still loads and the
    // fault shows up during playback.
    std::string error;
    ASSERT_TRUE(anim::decode(file, &d, &error)) << error;
    Bytes bad = file;
    bad[d.frames[1].offset] = 0xFF;
    EXPECT_ON_DEVICE(
        [bad] {
            Gui* gui = start_gui();
            put_anims({{"bad.anim", bad}});
            AnimPlayer* p = play(gui, "bad.anim");
            // One good frame and at least four tries at the bad one. The blue third frame is not
            // reached, because the player does not skip ahead.
            ASSERT_TRUE(wait_for_frames(gui, 5));
            locked(gui, [&] {
                EXPECT_EQ(frames[0].flags & AnimFileFrameFlagError, 0u);
                for(size_t i = 1; i < frames.size(); i++) EXPECT_EQ(frames[i].flags, (uint32_t)AnimFileFrameFlagError) << i;
                EXPECT_FALSE(lv_timer_get_paused(p->timer));
                // A failed decode leaves the canvas as it was, so it is still wholly red.
                EXPECT_EQ(canvas_colour(p), 0xFFFF0000u) << "the first frame stays";
            });
        },
        {}, with_card(card_for_this_test()));
}

// With the intermediate option a player laid out smaller than its
// animation shows a window of it, and follows a later size change.
TEST(AnimPlayer, IntermediateOptionFollowsTheLayoutSize) {
    // The animation is 16 x 16. The test lays it out first smaller and then larger than that.
    Bytes spinner = system_file("spinner_back_16x16.anim");
    EXPECT_ON_DEVICE(
        [spinner] {
            Gui* gui = start_gui();
            put_anims({{"spinner_back_16x16.anim", spinner}});
            AnimPlayer* p;
            locked(gui, [&] {
                p = new_player(gui, GuiDisplayIdBack);
                ASSERT_TRUE(anim_player_set_source_ex(p, path("spinner_back_16x16.anim").c_str(),
                                                      AnimPlayerOptionIntermediateInternalBuffer));
                widget_set_size(anim_player_get_base(p), 10, 6);
                // Applies the new size at once; the canvas dimensions checked next follow from the
                // layout.
                lv_obj_update_layout(&p->base.obj);
                EXPECT_EQ(p->canvas_w, 10u);
                EXPECT_EQ(p->canvas_h, 6u);
                // The window stays inside the animation at this offset: 3 + 10 = 13 columns and 5
                // + 6 = 11 rows, out of 16 each.
                EXPECT_TRUE(anim_player_set_offset(p, 3, 5));
            });
            ASSERT_TRUE(wait_for_frames(gui, 2));
            locked(gui, [&] {
                EXPECT_EQ(frames[1].flags & AnimFileFrameFlagError, 0u);
                // Resized after frames have been drawn, so the canvas has to change under a player
                // that is already running. 40 is cut down to the 16 the animation has.
                widget_set_size(anim_player_get_base(p), 40, 40);
                lv_obj_update_layout(&p->base.obj);
                EXPECT_EQ(p->canvas_w, 16u) << "never beyond the animation";
                EXPECT_EQ(p->canvas_h, 16u);
            });
        },
        {}, with_card(card_for_this_test()));
}

// A context without a callback is a programming error.
TEST(AnimPlayer, ContextWithoutCallbackIsFatal) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            // Locked directly and without an unlock, since the last call below does not return.
            gui_lock(gui);
            AnimPlayer* p = anim_player_alloc(main_root(gui, GuiDisplayIdFront));
            // Both null is allowed and takes the callback away; a context alone, as in the next
            // call, is not.
            anim_player_set_frame_callback(p, nullptr, nullptr);
            // Just its address is used, as a context that is not null.
            int context;
            anim_player_set_frame_callback(p, nullptr, &context);
            // Reached only if the call above came back. The test expects the device to end in a
            // crash reset instead.
            ADD_FAILURE() << "accepted";
        },
        {}, device_test::expecting(Ending::CrashReset));
}

// Players on both displays, each paused on a known frame, beside a player
// whose file is missing.
TEST(AnimPlayer, Pictures) {
    Bytes front = system_file("spinner_front_8x8.anim");
    Bytes back = system_file("spinner_back_16x16.anim");
    EXPECT_ON_DEVICE(
        [front, back] {
            Gui* gui = start_gui();
            put_anims({{"spinner_front_8x8.anim", front}, {"spinner_back_16x16.anim", back}});
            // One display after the other, because both players record into the same vector. The
            // first is paused at its fifth frame before the second clears the count, so it adds
            // nothing to it.
            for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                locked(gui, [&] {
                    FlexBox* row = flex_box_alloc(main_root(gui, d));
                    flex_box_set_flow(row, FlexBoxFlowRow);
                    flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
                    flex_box_set_spacing(row, 3);
                    widget_set_padding(row, 2, 2, 2, 2);
                    frames.clear();
                    // Set before the player exists. new_player() would reset it to 0 and put the
                    // player on the root instead of in the row, so it is not used here.
                    pause_after = 5;
                    AnimPlayer* p = anim_player_alloc(row);
                    anim_player_set_frame_callback(p, record, &frames);
                    ASSERT_TRUE(anim_player_set_source(
                        p, path(d == GuiDisplayIdFront ? "spinner_front_8x8.anim" : "spinner_back_16x16.anim").c_str()));
                    // This second player gets no callback, so its failed load does not disturb the
                    // count. It puts the error icon beside the animation in the picture.
                    EXPECT_FALSE(anim_player_set_source(anim_player_alloc(row), path("missing.anim").c_str()));
                });
                ASSERT_TRUE(wait_for_frames(gui, 5));
            }
            // Lets the last changes be drawn before the two frames are fetched. Both players are
            // paused by now, so the pictures do not depend on when that happens.
            settle();
            std::vector<uint8_t> f = frame(gui, GuiDisplayIdFront);
            std::vector<uint8_t> b = frame(gui, GuiDisplayIdBack);
            // The front display is 72 x 16 pixels with three bytes each; the back, below, is 160 x
            // 80 with one byte of grey each.
            EXPECT_SCREENSHOT(screenshot::Frame{f.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(),
                              "anim_player_front", 8);
            EXPECT_SCREENSHOT(screenshot::Frame{b.data(), 160, 80, 0, screenshot::Format::L8}, ref_dir(),
                              "anim_player_back", 4);
        },
        {}, with_card(card_for_this_test()));
}

namespace {

// Returns how far the title is shifted down, in pixels, and checks on the way that the icon is
// shifted by the same amount.
int32_t bounce(const AnimTitleCard* card) {
    const int32_t label = lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN);
    EXPECT_EQ(lv_obj_get_style_translate_y(&card->icon_anim->base.obj, LV_PART_MAIN), label) << "title and icon together";
    return label;
}

} // namespace

// The title and the icon bounce by the offset of the wave's frame index (0
// from index 30 on), error frames move nothing, and the wave hides and
// pauses itself once finished; it waits hidden and paused until run.
TEST(AnimTitleCard, BouncesWithTheWaveAndHidesItWhenDone) {
    Bytes wave = system_file("wave_invitation_72x16.anim");
    Bytes spinner = system_file("spinner_front_8x8.anim");
    EXPECT_ON_DEVICE(
        [wave, spinner] {
            Gui* gui = start_gui();
            // The files must be in place before the card is made: it loads the wave while it is
            // allocated, as the check for its file below shows.
            put_anims({{"wave_invitation_72x16.anim", wave}, {"spinner_front_8x8.anim", spinner}});
            AnimTitleCard* card;
            locked(gui, [&] {
                card = anim_title_card_alloc(main_root(gui, GuiDisplayIdFront));
                AnimPlayer* bg = card->background_anim;
                ASSERT_NE(anim_player_get_file(bg), nullptr);
                EXPECT_FALSE(widget_is_visible(&bg->base));
                // The wave lies over the title instead of taking a place in the row with it, so it
                // must not take part in the layout.
                EXPECT_TRUE(widget_does_ignore_layout(&bg->base));
                EXPECT_TRUE(lv_timer_get_paused(bg->timer));
                EXPECT_EQ(lv_obj_get_style_blend_mode(bg->canvas, LV_PART_MAIN), LV_BLEND_MODE_ADDITIVE);
                EXPECT_EQ(lv_obj_get_index(&card->icon_anim->base.obj), 0) << "the icon comes first";
                EXPECT_EQ(lv_obj_get_style_text_font(card->title_label, LV_PART_MAIN), &lv_font_lumo_regular_7)
                    << "the front theme's large font";

                // The offsets belong to the wave's frames, with none left from index 30 on; 1000
                // checks that an index far beyond the end gives 0 too. The error case follows one
                // that leaves 0, so "moves nothing" shows as 0 there.
                struct Case {
                    uint32_t index, flags;
                    int32_t offset;
                } cases[] = {{6, 0, 2}, {3, 0, 1}, {12, 0, 0}, {29, 0, 1}, {30, 0, 0}, {7, AnimFileFrameFlagError, 0},
                             {1000, AnimFileFrameFlagLast, 0}};
                for(const Case& c : cases) {
                    // AnimFileFrameInfo takes the flags first and then the index, the other way
                    // round from Case.
                    const AnimFileFrameInfo info = {c.flags, c.index};
                    // Called directly and under the lock, so the cases do not depend on the timer
                    // or on frames from the file.
                    anim_title_card_frame(bg, &info, card);
                    EXPECT_EQ(bounce(card), c.offset) << c.index;
                }
                // Shown and started by hand, so that the Finished report has something to hide and
                // to pause.
                widget_set_visible(&bg->base, true);
                anim_player_start(bg);
                const AnimFileFrameInfo finished = {AnimFileFrameFlagFinished, 47};
                anim_title_card_frame(bg, &finished, card);
                EXPECT_FALSE(widget_is_visible(&bg->base));
                EXPECT_TRUE(lv_timer_get_paused(bg->timer));

                EXPECT_TRUE(anim_title_card_set_icon(card, path("spinner_front_8x8.anim").c_str()));
                // Setting an icon loads its file but leaves it still; the run call below starts
                // it.
                EXPECT_TRUE(lv_timer_get_paused(card->icon_anim->timer)) << "until run";
                EXPECT_TRUE(anim_title_card_run_icon_anim(card));
                EXPECT_TRUE(anim_title_card_run_background_anim(card));
                EXPECT_TRUE(widget_is_visible(&bg->base));
            });
            // 48 frames at 16 fps, then Finished.
            bool done = false;
            // 48 frames at 16 fps take about 3 seconds, so 4000 ms leave about one to spare. The
            // wave pausing its own timer is the sign that it has finished.
            for(int t = 0; t < 4000 && !done; t += 10) {
                quor_delay_ms(10);
                locked(gui, [&] { done = lv_timer_get_paused(card->background_anim->timer); });
            }
            EXPECT_TRUE(done);
            locked(gui, [&] {
                EXPECT_FALSE(widget_is_visible(&card->background_anim->base));
                // The bounce ends together with the wave: title and icon are back in their places.
                EXPECT_EQ(bounce(card), 0);
                EXPECT_FALSE(lv_timer_get_paused(card->icon_anim->timer)) << "the icon plays on";
                // The title animation uses the wave's player as its clock: its timer runs while
                // the widget stays hidden, and the frame indexes move the title and the icon.
                EXPECT_TRUE(anim_title_card_run_title_anim(card));
                EXPECT_FALSE(widget_is_visible(&card->background_anim->base)) << "the bounce alone";
                EXPECT_FALSE(lv_timer_get_paused(card->background_anim->timer));
            });
        },
        {}, with_card(card_for_this_test()));
}

// Without the wave on the card the title card is a plain one.
TEST(AnimTitleCard, WithoutTheWaveNothingRuns) {
    // No card is passed to the device here, unlike in the other tests of the title card, so the
    // wave cannot be loaded.
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            AnimTitleCard* card = anim_title_card_alloc(main_root(gui, GuiDisplayIdFront));
            EXPECT_EQ(anim_player_get_file(card->background_anim), nullptr);
            // With no wave there is nothing to give the frame index, so the title animation fails
            // along with the background. The icon fails because none was set.
            EXPECT_FALSE(anim_title_card_run_background_anim(card));
            EXPECT_FALSE(anim_title_card_run_title_anim(card));
            EXPECT_FALSE(anim_title_card_run_icon_anim(card));
            EXPECT_FALSE(widget_is_visible(&card->background_anim->base));
            // Freeing has to work for a card whose background player has no file.
            anim_title_card_free(card);
        });
    });
}

// The card on the front, its wave stepped to frame 8, where the title and
// the icon stand 2 pixels low.
TEST(AnimTitleCard, Picture) {
    Bytes wave = system_file("wave_invitation_72x16.anim");
    Bytes spinner = system_file("spinner_front_8x8.anim");
    EXPECT_ON_DEVICE(
        [wave, spinner] {
            Gui* gui = start_gui();
            put_anims({{"wave_invitation_72x16.anim", wave}, {"spinner_front_8x8.anim", spinner}});
            locked(gui, [&] {
                AnimTitleCard* card = anim_title_card_alloc(main_root(gui, GuiDisplayIdFront));
                anim_title_card_set_title(card, "Hello");
                // The icon is set but not run, so it stays paused and looks the same in each
                // picture.
                ASSERT_TRUE(anim_title_card_set_icon(card, path("spinner_front_8x8.anim").c_str()));
                ASSERT_TRUE(anim_title_card_run_background_anim(card));
                // Stepped by hand, not by the clock.
                AnimPlayer* bg = card->background_anim;
                // Paused under the same lock that started it, so the GUI thread has drawn no frame
                // yet and the steps below begin at index 0.
                anim_player_pause(bg);
                // Nine calls draw the frames 0 to 8. The callback is called directly because a
                // paused timer would not run it. Frame 8 has the offset 2, which bounce() confirms
                // before the picture is taken.
                for(int i = 0; i < 9; i++) bg->timer->timer_cb(bg->timer);
                EXPECT_EQ(bounce(card), 2);
            });
            settle();
            std::vector<uint8_t> f = frame(gui, GuiDisplayIdFront);
            EXPECT_SCREENSHOT(screenshot::Frame{f.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(),
                              "anim_title_card_front", 8);
        },
        {}, with_card(card_for_this_test()));
}
