/* The decoder of image descriptors and image files (a 12-byte header, the
 * palette of indexed formats, the rows). Files are taken only when their
 * name ends in ".image"; compressed files are not taken. */
#ifndef LV_BIN_DECODER_H
#define LV_BIN_DECODER_H

#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest decoded image, in bytes: a file asking for more is refused. */
#define LV_BIN_DECODER_MAX_SIZE (256u * 1024u)

lv_result_t lv_bin_decoder_info_variable(const lv_image_dsc_t * dsc, lv_image_header_t * header);
lv_result_t lv_bin_decoder_info_file(const char * path, lv_image_header_t * header);
lv_result_t lv_bin_decoder_open_variable(lv_image_decoder_dsc_t * dsc);
lv_result_t lv_bin_decoder_open_file(lv_image_decoder_dsc_t * dsc);
/* Checks a header read from anywhere: the format is drawable, the size and
 * stride fit. Returns the bytes of palette plus rows, or 0 when not. */
uint32_t lv_bin_decoder_data_size(const lv_image_header_t * header);

#ifdef __cplusplus
}
#endif

#endif
