// One full redraw of each of the executor's scenes on each display through
// the Gui service, flushes included (the front frame handed to its service,
// the back frame packed to four bits), for callgrind:
//   scripts/scene_redraw_callgrind.sh
// Each count is dumped under the scene's and the display's name.
#include <executor_test_support.h>
#include <gui_test_support.h>
#include <storage_test_support.h>
#include <update_executor/scenes/update_executor_scene.h>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>

namespace {

void measure(Gui* gui, const char* scene) {
    for(int id = 0; id < GuiDisplayIdMax; id++) {
        const GuiDisplay& d = gui->displays[id];
        const std::string name = std::string(scene) + (id == GuiDisplayIdFront ? " front" : " back");
        for(int round = 0; round < 2; round++) {
            gui_lock(gui);
            lv_obj_invalidate(lv_display_get_screen_active(d.lv_display));
            // The second round is the one counted: caches warm, as in a running device.
            if(round == 1) {
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
            }
            lv_refr_now(d.lv_display);
            if(round == 1) {
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT(name.c_str());
            }
            gui_unlock(gui);
        }
    }
}

} // namespace

int main() {
    const std::string card = storage_test::make_card("scene_redraw_measure");
    int status = device_test::run(
        [] {
            Gui* gui = gui_test::start_gui();
            executor_test::put_resources();
            UpdateExecutor* executor = executor_test::executor_after_the_workers_failure();
            gui_test::settle(100);
            measure(gui, "failure");
            update_executor_task_on_progress("Writing 917 FW", UpdateExecutorTaskStageProgress, 42, executor);
            gui_test::settle(100);
            measure(gui, "install");
            // The completion's screens without their waits.
            scene_manager_replace_current_scene(executor->scene_manager, UpdateExecutorSceneIdxSuccess);
            gui_test::settle(100);
            measure(gui, "success");
            scene_manager_replace_current_scene(executor->scene_manager, UpdateExecutorSceneIdxReboot);
            gui_test::settle(100);
            measure(gui, "restart");
            update_executor_free(executor);
        },
        {}, executor_test::with_card(card));
    std::printf("redraw run: %s\n", status == 0 ? "ok" : "failed");
    return status;
}
