// The scene table and the views its last three scenes share.
#include "update_executor_scene.h"

extern "C" {

// The entries stand in UpdateExecutorSceneIdx order because a scene id picks its entry here. The
// array's size is fixed by the enum, so an entry left out at the end still compiles and leaves a
// null pointer. A new scene also needs its name at the same position in
// update_executor_scene_name.
const Scene* const update_executor_internal_scenes[UpdateExecutorSceneIdxCount] = {
    &update_executor_internal_scene_install,
    &update_executor_internal_scene_failure,
    &update_executor_internal_scene_success,
    &update_executor_internal_scene_reboot,
};

const char* update_executor_scene_name(uint32_t scene_id) {
    static const char* const names[UpdateExecutorSceneIdxCount] = {"install", "failure", "success", "reboot"};
    // The check keeps an id of 4 or more from reading past the table; such an id is logged as
    // "none".
    return scene_id < UpdateExecutorSceneIdxCount ? names[scene_id] : "none";
}
}

FlexBox* update_executor_scene_front_box(Widget* front_container) {
    FlexBox* box = flex_box_alloc(front_container);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 2);
    widget_set_align(flex_box_get_base(box), AlignLeftMid);
    return box;
}

Label* update_executor_scene_front_text(FlexBox* box, const char* text) {
    Label* label = label_alloc(box);
    label_set_font(label, UPDATE_EXECUTOR_FONT_FRONT);
    label_set_text(label, text);
    return label;
}

FlexBox* update_executor_scene_back_box(Widget* back_container, int32_t spacing) {
    FlexBox* box = flex_box_alloc(back_container);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, spacing);
    widget_set_align(flex_box_get_base(box), AlignCenter);
    return box;
}

Label* update_executor_scene_back_title(FlexBox* box, const char* text) {
    Label* label = label_alloc(box);
    label_set_font(label, UPDATE_EXECUTOR_FONT_BACK_TITLE);
    label_set_text(label, text);
    return label;
}

void update_executor_scene_pad_back_icon(Widget* icon) { widget_set_padding(icon, 2, 3, 2, 3); }

// Takes the lock itself, so the exit handlers call it without holding it. The icons and texts were
// allocated inside the boxes and get no free of their own.
void update_executor_scene_free_boxes(Gui* gui, FlexBox** front_box, FlexBox** back_box) {
    gui_lock(gui);
    flex_box_free(*back_box);
    flex_box_free(*front_box);
    gui_unlock(gui);
    *back_box = nullptr;
    *front_box = nullptr;
}

bool update_executor_scene_event_handled(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    // This also takes in the progress event that the failure scene receives right after it is
    // entered, whose text is on screen by then.
    return true;
}
