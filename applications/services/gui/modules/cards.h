// The card modules: a title card (an icon and a title in a row), a QR code
// card (a QR code on a light card) and an animated title card (an animated
// icon and a title that bounce over a wave played once behind them).
#pragma once

#include "anim_player.h"
#include "widget.h"

extern "C" {

typedef struct {
    lv_obj_t obj; // the container (title-card-container)
    lv_obj_t* icon_image;
    lv_obj_t* title_label; // title-card-label
} TitleCard;

typedef struct {
    Widget base;
    lv_obj_t* qr_code; // qr_code-qr
} QRCode;

typedef struct {
    Widget base;
    AnimPlayer* background_anim; // the wave: hidden and paused until run
    AnimPlayer* icon_anim;
    lv_obj_t* title_label; // anim-title-card-label
} AnimTitleCard;

// The wave behind an animated title card.
#define ANIM_TITLE_CARD_BACKGROUND "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

extern const lv_obj_class_t title_card_container_lvgl_class;
extern const lv_obj_class_t title_card_label_lvgl_class;
extern const lv_obj_class_t qr_code_card_lvgl_class;
extern const lv_obj_class_t qr_code_qr_lvgl_class;
extern const lv_obj_class_t anim_title_card_lvgl_class;
extern const lv_obj_class_t anim_title_card_label_lvgl_class;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
void title_card_set_title(TitleCard* card, const char* title);
// An image descriptor or an image file path.
void title_card_set_icon(TitleCard* card, const void* source);

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
// The icon is an animation file, showing its first frame until run; false
// when it does not load (the icon then shows the error icon).
bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path);
// Shows the wave and plays it once from its start; the title and the icon
// bounce with it, and the wave hides itself when it is done. False without
// a wave.
bool anim_title_card_run_background_anim(AnimTitleCard* card);
// Plays the icon's animation from its start, in a loop; false without one.
bool anim_title_card_run_icon_anim(AnimTitleCard* card);
// The bounce of the title and the icon alone: the wave's timeline played
// once while the wave stays hidden. False without a wave.
bool anim_title_card_run_title_anim(AnimTitleCard* card);
// The background player's frame callback (the card is the context): moves
// the title and the icon by the bounce's offset for the frame's index.
void anim_title_card_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr);
Widget* qr_code_get_base(QRCode* qr);
// False when the data does not fit a QR code.
bool qr_code_set_data(QRCode* qr, const char* data);
// Side of the code in pixels (an integer multiple of its modules).
void qr_code_set_size(QRCode* qr, int32_t size);
}
