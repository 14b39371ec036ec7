// The GUI service: its layer roots, input distribution in layer order, the
// log forwarding and the lock.
#include "gui_test_support.h"

#include <quor/core/kernel.h>

#include <gmock/gmock.h>

using device_test::Outcome;
using device_test::plain;
using namespace gui_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

InputEvent key(InputKey k, uint32_t seq = 0) {
    InputEvent e{};
    e.key = k;
    e.type = InputTypeShort;
    e.sequence_number = seq;
    return e;
}

struct CallbackConfig {
    int tag;
    bool consume;
};

bool layer_callback(const InputEvent*, void* context) {
    auto* c = static_cast<CallbackConfig*>(context);
    input_calls.push_back(c->tag);
    return c->consume;
}

} // namespace

// The back Main root leaves the panel's right 12 columns free; the other
// roots are the display's own layers and screen; none scrolls.
TEST(GuiService, LayerRootsAndTheBackMainRoot) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
            lv_display_t* back = gui->displays[GuiDisplayIdBack].lv_display;
            EXPECT_EQ(&root(gui, GuiLayerIdSystem, GuiDisplayIdFront)->obj, lv_display_get_layer_sys(front));
            EXPECT_EQ(&root(gui, GuiLayerIdTop, GuiDisplayIdBack)->obj, lv_display_get_layer_top(back));
            EXPECT_EQ(&root(gui, GuiLayerIdBottom, GuiDisplayIdBack)->obj, lv_display_get_layer_bottom(back));
            EXPECT_EQ(&root(gui, GuiLayerIdMain, GuiDisplayIdFront)->obj, lv_display_get_screen_active(front));
            lv_obj_t* back_main = &root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj;
            EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(back));
            for(uint8_t l = 0; l < GuiLayerIdMax; l++)
                for(uint8_t d = 0; d < GuiDisplayIdMax; d++)
                    EXPECT_FALSE(lv_obj_has_flag(gui->layers[l].root_objs[d], LV_OBJ_FLAG_SCROLLABLE)) << l << "," << d;

            Widget* full = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
            lv_area_t a = coords(full);
            EXPECT_EQ(lv_area_get_width(&a), 148);
            EXPECT_EQ(lv_area_get_height(&a), 80);
            EXPECT_EQ(a.x1, 0);
            EXPECT_EQ(gui_get_display_id(full), GuiDisplayIdBack);
            Widget* f = widget_alloc(root(gui, GuiLayerIdTop, GuiDisplayIdFront));
            a = coords(f);
            EXPECT_EQ(lv_area_get_width(&a), 72);
            EXPECT_EQ(gui_get_display_id(f), GuiDisplayIdFront);
            GuiDisplayParameters p = gui_get_display_parameters(gui, GuiDisplayIdFront);
            EXPECT_EQ(p.buffer_size, 3456u);
            EXPECT_EQ(gui_get_display_parameters(gui, GuiDisplayIdBack).buffer_size, 12800u);
        });
    });
}

// Layers are offered an event in the order System, Top, Main, Bottom; in
// each, the front root's widgets, the back root's, then the callbacks. A
// layer that consumed it ends the walk, but only after all its widgets had
// it. Queued events are all handled, in order.
TEST(GuiService, InputReachesLayersInOrderUntilConsumed) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        static CallbackConfig cb_main{100, false}, cb_bottom{101, true};
        static Probe* probes[GuiLayerIdMax][GuiDisplayIdMax];
        locked(gui, [&] {
            // Tags: layer * 10 + 1 front, + 2 back; 100, 101 callbacks.
            for(uint8_t l = 0; l < GuiLayerIdMax; l++)
                for(uint8_t d = 0; d < GuiDisplayIdMax; d++)
                    probes[l][d] = probe_alloc(root(gui, (GuiLayerId)l, (GuiDisplayId)d), l * 10 + 1 + d);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), layer_callback, &cb_main);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), layer_callback, &cb_bottom);
        });
        input_calls.clear();
        InputEvent e = key(InputKeyOk);
        ASSERT_TRUE(gui_send_input(gui, &e));
        settle(20);
        EXPECT_THAT(input_calls, ElementsAre(1, 2, 11, 12, 21, 22, 100, 31, 32, 101));

        // A front widget of Top consumes: the back one of Top still hears it.
        locked(gui, [&] { probes[GuiLayerIdTop][GuiDisplayIdFront]->consume = true; });
        input_calls.clear();
        ASSERT_TRUE(gui_send_input(gui, &e));
        InputEvent second = key(InputKeyUp, 1);
        ASSERT_TRUE(gui_send_input(gui, &second));
        settle(20);
        EXPECT_THAT(input_calls, ElementsAre(1, 2, 11, 12, 1, 2, 11, 12));

        // Without widgets or callbacks an event passes every layer and is dropped.
        locked(gui, [&] {
            for(uint8_t l = 0; l < GuiLayerIdMax; l++)
                for(uint8_t d = 0; d < GuiDisplayIdMax; d++) lv_obj_clean(gui->layers[l].root_objs[d]);
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), layer_callback);
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdBottom), layer_callback);
        });
        input_calls.clear();
        ASSERT_TRUE(gui_send_input(gui, &e));
        settle(20);
        EXPECT_TRUE(input_calls.empty());
    });
}

// The queue holds 16 events; a full queue refuses more instead of waiting.
TEST(GuiService, InputQueueRefusesWhenFull) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        InputEvent e = key(InputKeyDown);
        int accepted = 0;
        gui_lock(gui); // the GUI thread cannot drain the queue meanwhile
        for(int i = 0; i < 20; i++) accepted += gui_send_input(gui, &e) ? 1 : 0;
        gui_unlock(gui);
        EXPECT_EQ(accepted, 16);
    });
}

// Toolkit log lines reach the log under the tag "Gui" at the mapped level,
// without the toolkit's own line end.
TEST(GuiService, ToolkitLogLinesAreForwarded) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            locked(gui, [] { LV_LOG_WARN("toolkit says %d", 42); });
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            size_t at = log.find("[W][Gui] ");
            ASSERT_NE(at, std::string::npos) << log;
            std::string line = log.substr(at, log.find("\r\n", at) + 2 - at);
            EXPECT_THAT(line, HasSubstr("toolkit says 42"));
            EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line end: " << line;
        });
}

// A layer or display id out of range, and a null record, are fatal.
TEST(GuiService, BadIdsAreFatal) {
    for(int which = 0; which < 3; which++) {
        EXPECT_ON_DEVICE(
            [which] {
                Gui* gui = start_gui();
                if(which == 0) gui_get_layer(gui, GuiLayerIdMax);
                if(which == 1) gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax);
                if(which == 2) gui_lock(nullptr);
            },
            [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("quor_assert failed")); },
            device_test::expecting(device_test::Ending::CrashReset));
    }
}
