// The GUI on the simulated device as the image starts it: the display and
// storage services of the table, the font registry's hook, then "Gui".
#pragma once

#include <device_test.h>
#include <gui/gui_i.h>
#include <gui/modules/widget.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gui_test {

// On the device: starts the services up to and with "Gui" and returns the
// opened "gui" record.
Gui* start_gui();

// Lets the GUI thread run its tick and refresh both displays.
void settle(uint32_t ms = 50);

// Runs `fn` under the GUI lock.
template <typename F>
void locked(Gui* gui, F&& fn) {
    gui_lock(gui);
    fn();
    gui_unlock(gui);
}

// A copy of a display's draw buffer (under the lock).
std::vector<uint8_t> frame(Gui* gui, GuiDisplayId id);

// Folder of this area's reference pictures.
std::string ref_dir();

// The object's coordinates after the pending layouts ran.
lv_area_t coords(const Widget* w);

// The root of display `d` in the Main layer.
Widget* main_root(Gui* gui, GuiDisplayId d);

// A new card image named after the running test.
std::string card_for_this_test();
// The bytes of a host file (empty when it cannot be read).
std::vector<uint8_t> host_file(const std::string& path);

} // namespace gui_test

namespace gui_test {

// A widget class whose input hook records its tag and consumes when told.
struct Probe {
    Widget base;
    int tag;
    bool consume;
};

extern std::vector<int> input_calls;
extern const lv_obj_class_t probe_lvgl_class;
Probe* probe_alloc(Widget* parent, int tag, bool consume = false);

} // namespace gui_test
