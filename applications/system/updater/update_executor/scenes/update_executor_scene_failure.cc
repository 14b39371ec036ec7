// Failure scene: the error icon and "Update failed" on both displays, on
// the back with the worker's error text (its message and its stage and
// percentage marker) below. Both icons are compiled in: the card's
// resources may be half replaced when an update fails.
#include "update_executor_scene.h"

#include <gui/modules/builtin_images.h>
#include <gui/modules/image.h>
#include <update_executor/update_executor.h>

namespace {

const char* const kTitle = "Update failed";

UpdateExecutorFailureScene* data_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorFailureScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxFailure));
}

void failure_enter(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = data_of(executor);
    gui_lock(executor->gui);
    scene->front_box = update_executor_scene_front_box(executor->front_container);
    image_set_source(image_alloc(scene->front_box), &I_error_front_8x8);
    update_executor_scene_front_text(scene->front_box, kTitle);

    scene->back_box = update_executor_scene_back_box(executor->back_container, 0);
    Image* icon = image_alloc(scene->back_box);
    image_set_source(icon, &I_error_back_11x11);
    update_executor_scene_pad_back_icon(image_get_base(icon));
    Label* title = update_executor_scene_back_title(scene->back_box, kTitle);
    widget_set_margin(label_get_base(title), 0, 0, 6, 0);
    scene->back_detail_label = label_alloc(scene->back_box);
    label_set_font(scene->back_detail_label, UPDATE_EXECUTOR_FONT_BACK_DETAIL);
    label_set_text_color(scene->back_detail_label, color_from_word(UPDATE_EXECUTOR_DETAIL_COLOR));
    // The marker line sits centred under the message.
    label_set_text_align(scene->back_detail_label, TextAlignCenter);
    label_set_text(scene->back_detail_label, quor_string_get_cstr(executor->update_status));
    widget_set_margin(label_get_base(scene->back_detail_label), 0, 0, 2, 0);
    gui_unlock(executor->gui);
}

void failure_exit(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = data_of(executor);
    update_executor_scene_free_boxes(executor->gui, &scene->front_box, &scene->back_box);
    scene->back_detail_label = nullptr;
}

} // namespace

extern "C" const Scene update_executor_internal_scene_failure = {
    .enter_callback = failure_enter,
    .exit_callback = failure_exit,
    .event_callback = update_executor_scene_event_handled,
    .data_size = sizeof(UpdateExecutorFailureScene),
};
