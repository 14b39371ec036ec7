/* The graphics toolkit: the subset of the LVGL 9 API that this firmware's
 * GUI uses, in one header. See README.md for what is there and what is not. */
#ifndef LVGL_H
#define LVGL_H

#include "src/lv_conf_internal.h"
#include "src/misc/lv_types.h"
#include "src/misc/lv_assert.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_math.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_text.h"
#include "src/misc/lv_bidi.h"
#include "src/misc/lv_timer.h"
#include "src/misc/lv_anim.h"
#include "src/misc/lv_event.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_style.h"
#include "src/stdlib/lv_mem.h"
#include "src/stdlib/lv_string.h"
#include "src/stdlib/lv_sprintf.h"
#include "src/tick/lv_tick.h"
#include "src/osal/lv_os.h"
#include "src/lv_init.h"

#include "src/font/lv_font.h"
#include "src/font/lv_font_fmt_txt.h"
#include "src/font/lv_binfont_loader.h"
#include "src/font/lv_symbol_def.h"

#include "src/draw/lv_draw.h"
#include "src/draw/lv_draw_buf.h"
#include "src/draw/lv_image_dsc.h"
#include "src/draw/lv_image_decoder.h"

#include "src/core/lv_obj.h"
#include "src/core/lv_group.h"
#include "src/core/lv_refr.h"
#include "src/display/lv_display.h"
#include "src/themes/lv_theme.h"
#include "src/layouts/lv_layout.h"

#include "src/widgets/label/lv_label.h"
#include "src/widgets/image/lv_image.h"
#include "src/widgets/canvas/lv_canvas.h"
#include "src/widgets/bar/lv_bar.h"
#include "src/libs/qrcode/lv_qrcode.h"
#include "src/libs/bin_decoder/lv_bin_decoder.h"

#endif
