/*
 * Builds one widget tree per display in the Main layer and later writes the same percentage into
 * both. build_install_view has to run first, because the view it returns holds the handles that
 * install_view_set_progress writes through; titles, rows and icon stay as built and are not kept.
 * The detail label gets its text with the first progress call, while both percentages start at
 * "0%".
 */
#include "install_view.h"

#include <gui/modules/builtin_images.h>

// Joins string literals, so `name` must be a literal too: FONT("lumo_regular_5") gives
// "/ext/apps_assets/shared/fonts/lumo_regular_5.font".
#define FONT(name) "/ext/apps_assets/shared/fonts/" name ".font"

namespace gui_test {

InstallView build_install_view(Gui* gui) {
    InstallView v{};
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    v.back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    v.front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));

    v.front_layout = flex_layout_alloc(v.front_container, FlexLayoutTypeColumn);
    flex_layout_set_spacing(v.front_layout, 1);
    FlexLayout* row = flex_layout_alloc(v.front_layout, FlexLayoutTypeRow);
    widget_set_height(row, 9);
    Label* title = label_alloc(row);
    label_set_font(title, FONT("lumo_regular_5"));
    label_set_text(title, "Installing update");
    widget_set_size_content(label_get_base(title));
    // The title alone grows, taking the width the percentage leaves over, so the number stays at
    // the right end as it gains digits.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    v.front_percent_label = label_alloc(row);
    label_set_font(v.front_percent_label, FONT("lumo_regular_5"));
    label_set_text(v.front_percent_label, "0%");
    widget_set_size_content(label_get_base(v.front_percent_label));
    flex_layout_set_child_widget_grow(row, label_get_base(v.front_percent_label), 0);
    v.front_fader = overlap_fader_alloc(row);
    widget_set_width(overlap_fader_get_base(v.front_fader), 10);
    overlap_fader_align_to(v.front_fader, label_get_base(v.front_percent_label), OverlapFaderSideLeft);
    v.front_progress_bar = progress_bar_alloc(v.front_layout);
    widget_set_height(progress_bar_get_base(v.front_progress_bar), 4);

    v.back_layout = flex_layout_alloc(v.back_container, FlexLayoutTypeColumn);
    // The column is packed towards its end, so the margins and paddings below push the content up
    // from the bottom edge.
    flex_layout_set_align(v.back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    widget_set_padding(v.back_layout, 2, 2, 0, 0);
    FlexBox* title_box = flex_box_alloc(v.back_layout);
    flex_box_set_flow(title_box, FlexBoxFlowRow);
    flex_box_set_align(title_box, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(title_box, 4);
    widget_set_margin(title_box, 0, 0, 0, 7);
    Image* icon = image_alloc(title_box);
    image_set_source(icon, &I_install_back_12x12);
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    Label* back_title = label_alloc(title_box);
    label_set_font(back_title, FONT("lumo_regular_9"));
    label_set_text(back_title, "Installing update");
    v.back_percent_label = label_alloc(title_box);
    label_set_font(v.back_percent_label, FONT("lumo_regular_9"));
    label_set_text(v.back_percent_label, "0%");
    // Taken out of the row's flow so that the alignment on the next line can hold it at the right
    // edge, whatever the title's width.
    widget_set_ignore_layout(label_get_base(v.back_percent_label), true);
    widget_set_align(label_get_base(v.back_percent_label), AlignRightMid);
    v.back_progress_bar = progress_bar_alloc(v.back_layout);
    widget_set_height(progress_bar_get_base(v.back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(v.back_progress_bar), 0, 0, 0, 15);
    FlexBox* detail_box = flex_box_alloc(v.back_layout);
    flex_box_set_flow(detail_box, FlexBoxFlowRow);
    flex_box_set_align(detail_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(detail_box, 3);
    widget_set_padding(detail_box, 0, 0, 0, 8);
    v.back_detail_label = label_alloc(detail_box);
    label_set_font(v.back_detail_label, FONT("lumo_regular_7"));
    label_set_text_color(v.back_detail_label, color_from_word(0xFF888888));
    return v;
}

void install_view_set_progress(InstallView& v, unsigned percent, const char* status) {
    label_set_text_fmt(v.front_percent_label, "%u%%", percent);
    label_set_text_fmt(v.back_percent_label, "%u%%", percent);
    progress_bar_set_value(v.front_progress_bar, (int32_t)percent);
    progress_bar_set_value(v.back_progress_bar, (int32_t)percent);
    label_set_text(v.back_detail_label, status);
    // The new text can change the label's width, for example from "0%" to "42%". The layout has to
    // run before the fader is realigned, or the fader would be placed by the label's old
    // coordinates.
    lv_obj_update_layout(&v.front_percent_label->base.obj);
    overlap_fader_realign(v.front_fader);
}

} // namespace gui_test
