/*
 * Brings up the services a GUI test needs and gives the test ways to look at the result: copies of
 * the display buffers, widget coordinates and a log of input. The Gui service works in its own
 * thread, so tests build and measure widgets under its lock, then release it and wait with
 * settle() before they take a frame. Probe widgets append their tags to one shared list, which
 * shows the order in which input reached them.
 */
#include "gui_test_support.h"

#include <font_registry/font_registry.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <storage_test_support.h>

#include <fstream>
#include <iterator>

namespace gui_test {

Gui* start_gui() {
    device_test::start_services({"StorageSrv", "PowerSrv", "BackDisplaySrv", "FrontDisplaySrv", "Gui"});
    // "Gui" waits for the registry, as in the image, where the hook comes
    // after the services.
    font_registry_startup();
    return static_cast<Gui*>(quor_record_open(RECORD_GUI));
}

void settle(uint32_t ms) { quor_delay_ms(ms); }

std::vector<uint8_t> frame(Gui* gui, GuiDisplayId id) {
    // The lock keeps the service from drawing during the copy. The caller owns the returned bytes,
    // so they stay valid after later redraws.
    gui_lock(gui);
    const GuiDisplay& d = gui->displays[id];
    std::vector<uint8_t> out(d.draw_buffer, d.draw_buffer + d.draw_buffer_size);
    gui_unlock(gui);
    return out;
}

std::string ref_dir() { return std::string(GUI_TEST_SOURCE_DIR) + "/ref_imgs"; }

lv_area_t coords(const Widget* w) {
    // LVGL puts layout off until the next refresh; without this call a new widget would still have
    // old coordinates. Call it with the Gui lock held.
    lv_obj_update_layout(&w->obj);
    return w->obj.coords;
}

Widget* main_root(Gui* gui, GuiDisplayId d) { return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), d); }

std::string card_for_this_test() {
    // Null outside a running test, so this cannot be called from a plain main(). Suite and test
    // name together give each test its own card name.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return storage_test::make_card(std::string(info->test_suite_name()) + "_" + info->name());
}

std::vector<uint8_t> host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace gui_test

namespace gui_test {

// Nothing here empties the list; a test clears it before it sends input.
std::vector<int> input_calls;

namespace {

bool probe_input(Widget* w, const InputEvent*) {
    auto* p = reinterpret_cast<Probe*>(w);
    // The tag is logged before the answer is given, so a probe that consumes the event is listed
    // too.
    input_calls.push_back(p->tag);
    return p->consume;
}

const WidgetClassData probe_data = {probe_input, {nullptr, nullptr}, nullptr};

} // namespace

// The instance size makes LVGL allocate room for the tag and the consume flag behind the widget;
// user_data leads to probe_input.
const lv_obj_class_t probe_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&probe_data),
    .name = "probe",
    .width_def = 10,
    .height_def = 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Probe),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Probe* probe_alloc(Widget* parent, int tag, bool consume) {
    lv_obj_t* obj = lv_obj_class_create_obj(&probe_lvgl_class, &parent->obj);
    auto* p = reinterpret_cast<Probe*>(obj);
    // The fields are set between creation and initialisation, so they are valid before the widget
    // is complete.
    p->tag = tag;
    p->consume = consume;
    lv_obj_class_init_obj(obj);
    return p;
}

} // namespace gui_test
