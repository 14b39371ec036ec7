// Restart scene: a spinner and "Restarting device" on both displays while
// the worker waits out the screen's time before it resets the device.
#include "update_executor_scene.h"

#include <gui/modules/anim_player.h>
#include <update_executor/update_executor.h>

namespace {

const char* const kTitle = "Restarting device";

UpdateExecutorRebootScene* data_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorRebootScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxReboot));
}

// Entered from the worker's completion report once the success screen has had its time. The
// players and labels are not kept in the record, because nothing updates them after this.
void reboot_enter(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorRebootScene* scene = data_of(executor);
    gui_lock(executor->gui);
    scene->front_box = update_executor_scene_front_box(executor->front_container);
    // The spinner is named by its path on the card, unlike the compiled-in icons of the install
    // and failure scenes.
    anim_player_set_source(anim_player_alloc(scene->front_box), UPDATE_EXECUTOR_ANIM_SPINNER_FRONT);
    update_executor_scene_front_text(scene->front_box, kTitle);

    scene->back_box = update_executor_scene_back_box(executor->back_container, 7);
    anim_player_set_source(anim_player_alloc(scene->back_box), UPDATE_EXECUTOR_ANIM_SPINNER_BACK);
    update_executor_scene_back_title(scene->back_box, kTitle);
    // The lock is given up before the worker starts its 3000 ms wait; held through that wait, it
    // would block everyone else who needs the GUI.
    gui_unlock(executor->gui);
}

// The two boxes hold all the scene's views, so freeing and clearing them empties the record.
void reboot_exit(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorRebootScene* scene = data_of(executor);
    update_executor_scene_free_boxes(executor->gui, &scene->front_box, &scene->back_box);
}

} // namespace

extern "C" const Scene update_executor_internal_scene_reboot = {
    .enter_callback = reboot_enter,
    .exit_callback = reboot_exit,
    .event_callback = update_executor_scene_event_handled,
    .data_size = sizeof(UpdateExecutorRebootScene),
};
