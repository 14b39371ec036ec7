// One full redraw of the install view on both displays through the Gui
// service's displays, flushes included (the front frame handed to its
// service, the back frame packed to four bits), for callgrind:
//   scripts/gui_redraw_callgrind.sh
#include "install_view.h"

#include "gui_test_support.h"

#include <valgrind/callgrind.h>

#include <cstdio>

int main() {
    int status = device_test::run([] {
        Gui* gui = gui_test::start_gui();
        static gui_test::InstallView view;
        gui_test::locked(gui, [&] {
            view = gui_test::build_install_view(gui);
            gui_test::install_view_set_progress(view, 42, "Writing 917 FW");
        });
        gui_test::settle(100);
        for(int round = 0; round < 2; round++) {
            gui_lock(gui);
            for(const GuiDisplay& d : gui->displays) lv_obj_invalidate(lv_display_get_screen_active(d.lv_display));
            // The second round is the one counted: caches warm, as in a running device.
            if(round == 1) {
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
            }
            lv_refr_now(nullptr);
            if(round == 1) CALLGRIND_TOGGLE_COLLECT;
            gui_unlock(gui);
        }
    });
    std::printf("redraw run: %s\n", status == 0 ? "ok" : "failed");
    return status;
}
