// Install scene: on the front a title row (the title runs under a fader
// into the percentage) over a bar; on the back, at the bottom of the
// panel, the icon, title and percentage, a bar and the stage's text.
#include "update_executor_scene.h"

#include <gui/modules/builtin_images.h>
#include <gui/modules/image.h>
#include <update_executor/update_executor.h>

#include <quor/core/check.h>

namespace {

const char* const kTitle = "Installing update";

// The record belongs to the scene manager, which sizes it from data_size below; the cast holds
// only while both name the same type.
UpdateExecutorInstallScene* data_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorInstallScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxInstall));
}

// Sizing to content lets the percentage label widen as its text goes from "0%" to "100%"; the
// title gets its final width from the grow factor set in build_front.
Label* front_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_font(label, UPDATE_EXECUTOR_FONT_FRONT);
    label_set_text(label, text);
    widget_set_size_content(label_get_base(label));
    return label;
}

// Needs the GUI lock held and the front container in place. The parts add up to 14 pixels in
// height: a row of 9, a gap of 1 and a bar of 4.
void build_front(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->front_layout = flex_layout_alloc(executor->front_container, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_layout, 1);

    FlexLayout* row = flex_layout_alloc(scene->front_layout, FlexLayoutTypeRow);
    widget_set_height(row, 9);
    Label* title = front_label(row, kTitle);
    // The title takes all the width left in the row, while the percentage with grow 0 keeps its
    // own, so the number stays at the right end and the title gives way when it widens.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    scene->front_percent_label = front_label(row, "0%");
    flex_layout_set_child_widget_grow(row, label_get_base(scene->front_percent_label), 0);
    // Created after both labels, since LVGL draws later siblings on top and the fader has to cover
    // the end of the title.
    scene->front_fader = overlap_fader_alloc(row);
    widget_set_width(overlap_fader_get_base(scene->front_fader), 10);
    overlap_fader_align_to(scene->front_fader, label_get_base(scene->front_percent_label), OverlapFaderSideLeft);

    scene->front_progress_bar = progress_bar_alloc(scene->front_layout);
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);
}

// Leaves the detail label without a text; the first progress event fills it through show_progress.
// The GUI lock must be held.
void build_back(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->back_layout = flex_layout_alloc(executor->back_container, FlexLayoutTypeColumn);
    flex_layout_set_align(scene->back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    widget_set_padding(scene->back_layout, 2, 2, 0, 0);

    FlexBox* title_box = flex_box_alloc(scene->back_layout);
    flex_box_set_flow(title_box, FlexBoxFlowRow);
    flex_box_set_align(title_box, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(title_box, 4);
    widget_set_margin(title_box, 0, 0, 0, 7);
    Image* icon = image_alloc(title_box);
    image_set_source(icon, &I_install_back_12x12);
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    Label* title = label_alloc(title_box);
    label_set_font(title, UPDATE_EXECUTOR_FONT_BACK_TITLE);
    label_set_text(title, kTitle);
    scene->back_percent_label = label_alloc(title_box);
    label_set_font(scene->back_percent_label, UPDATE_EXECUTOR_FONT_BACK_TITLE);
    label_set_text(scene->back_percent_label, "0%");
    // Taken out of the row's flow and pinned to the right edge, the percentage can change its
    // width without moving the icon and the title.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignRightMid);

    scene->back_progress_bar = progress_bar_alloc(scene->back_layout);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(scene->back_progress_bar), 0, 0, 0, 15);

    FlexBox* detail_box = flex_box_alloc(scene->back_layout);
    flex_box_set_flow(detail_box, FlexBoxFlowRow);
    flex_box_set_align(detail_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(detail_box, 3);
    widget_set_padding(detail_box, 0, 0, 0, 8);
    scene->back_detail_label = label_alloc(detail_box);
    label_set_font(scene->back_detail_label, UPDATE_EXECUTOR_FONT_BACK_DETAIL);
    label_set_text_color(scene->back_detail_label, color_from_word(UPDATE_EXECUTOR_DETAIL_COLOR));
}

// Reads the percentage and status stored in the executor, which update_executor_task_on_progress
// writes before it sends the event. The caller holds the GUI lock, so both displays change
// together.
void show_progress(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    const unsigned percent = executor->update_percent;
    label_set_text_fmt(scene->front_percent_label, "%u%%", percent);
    label_set_text_fmt(scene->back_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->front_progress_bar, (int32_t)percent);
    progress_bar_set_value(scene->back_progress_bar, (int32_t)percent);
    label_set_text(scene->back_detail_label, quor_string_get_cstr(executor->update_status));
    // The fader follows the percentage label's new width, which the next
    // layout pass gives it.
    lv_obj_update_layout(&label_get_base(scene->front_percent_label)->obj);
    // This has to come after the layout update: aligned earlier, the fader would sit at the edge
    // of the old text, for example where "9%" began when the label now reads "10%".
    overlap_fader_realign(scene->front_fader);
}

// Both percentages start at "0%" whatever the executor holds. When a report causes the switch to
// this scene, the event sent right after it brings the stored values in.
void install_enter(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = data_of(executor);
    gui_lock(executor->gui);
    build_front(executor, scene);
    build_back(executor, scene);
    gui_unlock(executor->gui);
}

bool install_event(const SceneManagerEvent* event, void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    // Both the type and the number are compared, as the number alone could belong to another type
    // of event. Other events change nothing and take no lock.
    if(event->type == SceneManagerEventTypeCustom && event->event == UpdateExecutorEventUpdateProgress) {
        UpdateExecutorInstallScene* scene = data_of(executor);
        gui_lock(executor->gui);
        show_progress(executor, scene);
        gui_unlock(executor->gui);
    }
    // Every event counts as handled, including the ones ignored above.
    return true;
}

// Only the two layouts are freed, as the labels, bars and fader were built beneath them. The whole
// record is then cleared so that no pointer to a freed view stays behind in the scene's data.
void install_exit(void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = data_of(executor);
    gui_lock(executor->gui);
    flex_layout_free(scene->back_layout);
    flex_layout_free(scene->front_layout);
    gui_unlock(executor->gui);
    *scene = UpdateExecutorInstallScene{};
}

} // namespace

// The scene manager calls these with the executor as context, as given to scene_manager_alloc.
extern "C" const Scene update_executor_internal_scene_install = {
    .enter_callback = install_enter,
    .exit_callback = install_exit,
    .event_callback = install_event,
    .data_size = sizeof(UpdateExecutorInstallScene),
};
