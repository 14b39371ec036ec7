// A view like the updater's install scene, on both displays: the front a
// column of a title row (status text, percentage, a fader between them)
// and a bar; the back a column at the bottom of the panel with the icon,
// title and percentage, a bar and the detail text.
#pragma once

#include <gui/gui.h>
#include <gui/modules/flex_box.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/image.h>
#include <gui/modules/label.h>
#include <gui/modules/overlap_fader.h>
#include <gui/modules/progress_bar.h>

namespace gui_test {

struct InstallView {
    Widget* front_container;
    Widget* back_container;
    FlexLayout* front_layout;
    Label* front_percent_label;
    OverlapFader* front_fader;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
};

// Builds it in the Main layer (call with the GUI lock held).
InstallView build_install_view(Gui* gui);
void install_view_set_progress(InstallView& view, unsigned percent, const char* status);

} // namespace gui_test
