/* Image sources and their decoding: compiled-in descriptors are used in
 * place, image files are read whole (see libs/bin_decoder). */
#ifndef LV_IMAGE_DECODER_H
#define LV_IMAGE_DECODER_H

#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef struct {
    bool stride_auto;
    bool premultiply;
    bool no_cache;
    bool use_indexed;
    bool flush_cache;
} lv_image_decoder_args_t;

struct _lv_image_decoder_dsc_t {
    lv_image_decoder_t * decoder;
    lv_image_decoder_args_t args;
    const void * src;
    lv_image_src_t src_type;
    lv_image_header_t header;
    const lv_draw_buf_t * decoded; /* the pixels: indexed formats keep their palette in front */
    const char * error_msg;
    void * user_data;
    lv_draw_buf_t buf;             /* private */
    uint8_t * owned;               /* private: memory to free at close */
};

/* A text starting with a printable ASCII character is a file path, one
 * starting with 0x80 or more a symbol, anything else a descriptor. */
lv_image_src_t lv_image_src_get_type(const void * src);
lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header);
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const lv_image_decoder_args_t * args);
void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc);
/* Drops nothing: decoded files are not cached between opens. */
void lv_image_cache_drop(const void * src);

#ifdef __cplusplus
}
#endif

#endif
