// Two card modules that the themes style: a title card (an icon and a
// title in a row) and a QR code card (a QR code on a light card). The
// animated title card needs the animation player and lands with it.
#pragma once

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

extern const lv_obj_class_t title_card_container_lvgl_class;
extern const lv_obj_class_t title_card_label_lvgl_class;
extern const lv_obj_class_t qr_code_card_lvgl_class;
extern const lv_obj_class_t qr_code_qr_lvgl_class;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
void title_card_set_title(TitleCard* card, const char* title);
// An image descriptor or an image file path.
void title_card_set_icon(TitleCard* card, const void* source);

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr);
Widget* qr_code_get_base(QRCode* qr);
// False when the data does not fit a QR code.
bool qr_code_set_data(QRCode* qr, const char* data);
// Side of the code in pixels (an integer multiple of its modules).
void qr_code_set_size(QRCode* qr, int32_t size);
}
