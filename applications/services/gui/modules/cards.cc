/*
 * Builds three kinds of card as LVGL classes whose constructors create the children, so a card is
 * complete once allocated and the setters only pass values on. The animated card links two
 * players: the background wave acts as the clock, and its frame callback moves the title and the
 * icon along. That clock runs whether or not the wave is visible, which lets the same timeline
 * drive the bounce alone.
 */
#include "cards.h"

#include <quor/core/check.h>

#include <cstring>

namespace {

void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<TitleCard*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    card->icon_image = lv_image_create(obj);
    card->title_label = lv_obj_class_create_obj(&title_card_label_lvgl_class, obj);
    lv_obj_class_init_obj(card->title_label);
    // A fresh LVGL label can carry placeholder text; this keeps it blank until a title is set.
    lv_label_set_text(card->title_label, "");
}

void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* qr = reinterpret_cast<QRCode*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    qr->qr_code = lv_obj_class_create_obj(&qr_code_qr_lvgl_class, obj);
    lv_obj_class_init_obj(qr->qr_code);
}

// Vertical offsets of the title and the icon by the wave's frame index.
constexpr int8_t card_offset_animation[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

void anim_title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<AnimTitleCard*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The flex row places children in the order they are created: the icon first, then the title.
    card->icon_anim = anim_player_alloc(&card->base);
    card->title_label = lv_obj_class_create_obj(&anim_title_card_label_lvgl_class, obj);
    lv_obj_class_init_obj(card->title_label);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(card->title_label, "");

    AnimPlayer* bg = anim_player_alloc(&card->base);
    card->background_anim = bg;
    // Created last, the wave is drawn over the icon and the title. Out of the layout it takes no
    // place in the flex row and can be centred on the card.
    widget_set_ignore_layout(&bg->base, true);
    widget_set_align(&bg->base, AlignCenter);
    widget_set_visible(&bg->base, false);
    // The canvas is what draws: the wave adds its light to what lies under it.
    lv_obj_set_style_blend_mode(bg->canvas, LV_BLEND_MODE_ADDITIVE, LV_PART_MAIN);
    // Set before the source, although no frame can reach it yet: frames come from the timer
    // handler, not from loading.
    anim_player_set_frame_callback(bg, anim_title_card_frame, card);
    // Loading starts the player at once, so it is paused again before the timer handler gets to
    // run it. If the file does not load, the player holds the error icon but stays hidden, because
    // play_wave_once gives up before showing it.
    if(anim_player_set_source(bg, ANIM_TITLE_CARD_BACKGROUND)) anim_player_pause(bg);
}

AnimTitleCard* checked(AnimTitleCard* card) {
    quor_assert(card);
    return card;
}

// The wave's default section once from its first frame.
bool play_wave_once(AnimTitleCard* card, bool visible) {
    AnimPlayer* bg = card->background_anim;
    // Selected without the loop flag, so that the section ends and the frame callback sees the
    // finished flag. Doing this first also means that a missing wave is never made visible.
    if(!anim_player_set_section(bg, AnimFilePlayFlagNone, "default")) return false;
    // The latest call decides: starting the title's bounce while the wave is showing hides the
    // wave and restarts the timeline.
    widget_set_visible(&bg->base, visible);
    return anim_player_start(bg);
}

} // namespace

extern "C" {

// Derived from the plain LVGL object, not from the widget class, so a TitleCard has no Widget base
// and title_card_free deletes the object directly.
const lv_obj_class_t title_card_container_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-container",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t title_card_label_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t qr_code_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = qr_code_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-qr_code",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(QRCode),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Differs from LVGL's QR code in name and default size alone. The instance size must stay that of
// the base type, whose constructor fills those fields; the two label classes follow the same rule.
const lv_obj_class_t qr_code_qr_lvgl_class = {
    .base_class = &lv_qrcode_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "qr_code-qr",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Fills its parent, which gives the centred row and the centred wave the same middle.
const lv_obj_class_t anim_title_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-title-card",
    .width_def = lv_pct(100),
    .height_def = lv_pct(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimTitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t anim_title_card_label_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "anim-title-card-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_title_card_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimTitleCard*>(obj);
}

void anim_title_card_free(AnimTitleCard* card) { widget_free(anim_title_card_get_base(card)); }

Widget* anim_title_card_get_base(AnimTitleCard* card) { return &checked(card)->base; }

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    checked(card);
    quor_assert(title);
    lv_label_set_text(card->title_label, title);
}

bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path) {
    checked(card);
    quor_assert(anim_path);
    AnimPlayer* icon = card->icon_anim;
    // A failed load returns here with the error icon showing; running the icon then returns false
    // as well.
    if(!anim_player_set_source(icon, anim_path)) return false;
    // Its first frame stands until the icon is run.
    anim_player_pause(icon);
    // The paused timer decodes nothing, so one frame is pulled by hand into the canvas's buffer.
    // The decoder exists, since set_source has just returned true. LVGL does not notice writes to
    // the buffer, hence the invalidation after it.
    anim_file_frame(anim_player_get_file(icon));
    lv_obj_invalidate(icon->canvas);
    return true;
}

bool anim_title_card_run_background_anim(AnimTitleCard* card) { return play_wave_once(checked(card), true); }

bool anim_title_card_run_icon_anim(AnimTitleCard* card) {
    AnimPlayer* icon = checked(card)->icon_anim;
    // Starts only if the section could be selected; selecting it alone would leave the paused
    // timer standing.
    return anim_player_set_section(icon, AnimFilePlayFlagLoop, "default") && anim_player_start(icon);
}

bool anim_title_card_run_title_anim(AnimTitleCard* card) { return play_wave_once(checked(card), false); }

void anim_title_card_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    // An error frame moves nothing: the title and the icon keep their last offset.
    if(info->flags & AnimFileFrameFlagError) return;
    // sizeof gives the number of entries only because each is one byte. Frame 6 moves the title
    // and the icon down by 2 pixels, and frames from 30 on put them back at 0.
    const int32_t offset = info->index < sizeof card_offset_animation ? card_offset_animation[info->index] : 0;
    // A translation shifts what is already laid out, so the title and the icon move without
    // changing their places in the row.
    lv_obj_set_style_translate_y(card->title_label, offset, LV_PART_MAIN);
    lv_obj_set_style_translate_y(&card->icon_anim->base.obj, offset, LV_PART_MAIN);
    // frame_step has paused the timer for this flag before calling, so hiding the wave is the real
    // work here; the next run has to show it again.
    if(info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
    }
}

TitleCard* title_card_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&title_card_container_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<TitleCard*>(obj);
}

void title_card_free(TitleCard* card) {
    quor_assert(card);
    lv_obj_delete(&card->obj);
}

void title_card_set_title(TitleCard* card, const char* title) {
    quor_assert(card);
    quor_assert(title);
    // LVGL copies the text, so the caller's string may go away afterwards.
    lv_label_set_text(card->title_label, title);
}

void title_card_set_icon(TitleCard* card, const void* source) {
    quor_assert(card);
    // For an image descriptor LVGL keeps the pointer, so the descriptor must live as long as the
    // card shows it; a path is copied.
    lv_image_set_src(card->icon_image, source);
}

QRCode* qr_code_alloc(Widget* parent) {
    quor_assert(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&qr_code_card_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<QRCode*>(obj);
}

void qr_code_free(QRCode* qr) { widget_free(qr_code_get_base(qr)); }

Widget* qr_code_get_base(QRCode* qr) {
    quor_assert(qr);
    return &qr->base;
}

bool qr_code_set_data(QRCode* qr, const char* data) {
    quor_assert(qr);
    quor_assert(data);
    // The data is text up to its terminating zero, so binary data with zero bytes would be cut
    // short.
    return lv_qrcode_update(qr->qr_code, data, (uint32_t)strlen(data)) == LV_RESULT_OK;
}

void qr_code_set_size(QRCode* qr, int32_t size) {
    quor_assert(qr);
    // LVGL allocates the code's pixel buffer here and starts it blank: set the size before the
    // data, and set the data again after changing the size.
    lv_qrcode_set_size(qr->qr_code, size);
}
}
