/*
 * Keeps a fixed table of layout callbacks, and lv_layout_apply runs the one whose id the object's
 * style holds.
 */
#include "../lv_internal.h"

namespace {

struct LayoutDsc {
    lv_layout_update_cb_t cb;
    void * user_data;
};

constexpr uint32_t MAX_LAYOUTS = 4;
LayoutDsc layouts[MAX_LAYOUTS] = {{nullptr, nullptr}, {lv_flex_update, nullptr}};
// Ids 0 and 1 are taken, so the first registered layout gets 2, and two fit before the assert.
uint32_t layout_cnt = LV_LAYOUT_FLEX + 1;

}  // namespace

extern "C" {

uint32_t lv_layout_register(lv_layout_update_cb_t cb, void * user_data) {
    LV_ASSERT(layout_cnt < MAX_LAYOUTS);
    layouts[layout_cnt] = {cb, user_data};
    return layout_cnt++;
}

void lv_layout_apply(lv_obj_t * obj) {
    uint32_t layout_id = lv_obj_get_style_layout(obj, LV_PART_MAIN);
    if(layout_id > 0 && layout_id < layout_cnt && layouts[layout_id].cb) {
        layouts[layout_id].cb(obj, layouts[layout_id].user_data);
    }
}

void lv_flex_init(void) {}

}  // extern "C"
