// Success scene: a checkmark and "Update completed" on both displays. The
// checkmarks are image files of the resource set the update just
// installed; one that cannot be read shows the load-error icon instead.
#include "update_executor_scene.h"

#include <gui/modules/image.h>
#include <update_executor/update_executor.h>

namespace {

const char* const kTitle = "Update completed";

UpdateExecutorSuccessScene* data_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorSuccessScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxSuccess));
}

void success_enter(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorSuccessScene* scene = data_of(executor);
    gui_lock(executor->gui);
    scene->front_box = update_executor_scene_front_box(executor->front_container);
    image_set_source(image_alloc(scene->front_box), UPDATE_EXECUTOR_IMAGE_CHECKMARK_FRONT);
    update_executor_scene_front_text(scene->front_box, kTitle);

    scene->back_box = update_executor_scene_back_box(executor->back_container, 7);
    Image* icon = image_alloc(scene->back_box);
    image_set_source(icon, UPDATE_EXECUTOR_IMAGE_CHECKMARK_BACK);
    update_executor_scene_pad_back_icon(image_get_base(icon));
    update_executor_scene_back_title(scene->back_box, kTitle);
    gui_unlock(executor->gui);
}

void success_exit(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorSuccessScene* scene = data_of(executor);
    update_executor_scene_free_boxes(executor->gui, &scene->front_box, &scene->back_box);
}

} // namespace

extern "C" const Scene update_executor_internal_scene_success = {
    .enter_callback = success_enter,
    .exit_callback = success_exit,
    .event_callback = update_executor_scene_event_handled,
    .data_size = sizeof(UpdateExecutorSuccessScene),
};
