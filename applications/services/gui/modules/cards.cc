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
    lv_label_set_text(card->title_label, "");
}

void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* qr = reinterpret_cast<QRCode*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    qr->qr_code = lv_obj_class_create_obj(&qr_code_qr_lvgl_class, obj);
    lv_obj_class_init_obj(qr->qr_code);
}

} // namespace

extern "C" {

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
    lv_label_set_text(card->title_label, title);
}

void title_card_set_icon(TitleCard* card, const void* source) {
    quor_assert(card);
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
    return lv_qrcode_update(qr->qr_code, data, (uint32_t)strlen(data)) == LV_RESULT_OK;
}

void qr_code_set_size(QRCode* qr, int32_t size) {
    quor_assert(qr);
    lv_qrcode_set_size(qr->qr_code, size);
}
}
