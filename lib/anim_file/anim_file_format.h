// The ".anim" file layout, shared by the decoder on the device and the
// host encoder (vantrel-anim), so that both read and write the same bytes.
//
// A file is a 34-byte header, a chunk of section records and a chunk of
// frame records, nothing else: its length is exactly
// 34 + sections_chunk_length + frames_chunk_length. Every number is
// little-endian, as on the device, so the packed structures below are read
// straight from the file.
//
// A frame is a delta over the previous picture: a mask says which pixels
// change ("white") and which keep their value ("black"), and the pixel data
// carries the new values of exactly the changed pixels, in raster order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

extern "C" {

#define ANIM_FILE_SIGNATURE "bicycle1"
#define ANIM_FILE_SIGNATURE_LENGTH 8
#define ANIM_FILE_DEFAULT_SECTION "default"

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;
#define ANIM_FILE_COLOR_FORMAT_COUNT 3

// Low nibble of a frame's joint_encoding.
typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
} AnimFilePixelEncoding;
#define ANIM_FILE_PIXEL_ENCODING_COUNT 3

// High nibble of a frame's joint_encoding.
typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
} AnimFileMaskEncoding;
#define ANIM_FILE_MASK_ENCODING_COUNT 5

typedef struct __attribute__((packed)) {
    char signature[ANIM_FILE_SIGNATURE_LENGTH];
    uint8_t flags; // none defined: must be 0
    uint8_t width;
    uint8_t height;
    uint8_t color_format; // AnimFileColorFormat
    uint16_t max_mask_length; // bits, over every frame
    uint16_t max_pixel_length; // bytes, over every compressed (non-raw) frame
    uint8_t fps;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
} AnimFileHeader;

// The fixed part of a section record; its NUL-terminated name follows.
typedef struct __attribute__((packed)) {
    uint32_t start; // first frame
    uint32_t end; // last frame, inclusive
    uint32_t frame_offs; // file offset of the first frame's record
} AnimFileSection;

typedef struct __attribute__((packed)) {
    uint8_t joint_encoding; // mask encoding << 4 | pixel encoding
    uint16_t mask_length; // bits
    uint16_t pixel_length; // bytes
} AnimFileFrameHeader;

#define ANIM_FILE_HEADER_SIZE 34u
#define ANIM_FILE_SECTION_SIZE 12u
#define ANIM_FILE_FRAME_HEADER_SIZE 5u
// A section record is its fixed part and at least a terminator.
#define ANIM_FILE_SECTION_MIN_SIZE (ANIM_FILE_SECTION_SIZE + 1u)
// Mask runs of the two RLE mask encodings: 3 bits, or the escape 7 and 8
// bits holding the length.
#define ANIM_FILE_MASK_RUN_BITS 3u
#define ANIM_FILE_MASK_RUN_ESCAPE 7u
#define ANIM_FILE_MASK_RUN_LONG_BITS 8u
#define ANIM_FILE_MASK_RUN_MAX 255u
#define ANIM_FILE_QOI_TABLE_SIZE 64u

// Longest sections chunk a file may declare. The chunk is held in memory
// while the file is open, and its length comes from the file: a lying
// header must not make the decoder exhaust the heap. Each record takes at
// least 13 bytes, so this still leaves room for over a thousand sections.
#define ANIM_FILE_SECTIONS_MAX_LENGTH 16384u

static_assert(sizeof(AnimFileHeader) == ANIM_FILE_HEADER_SIZE);
static_assert(sizeof(AnimFileSection) == ANIM_FILE_SECTION_SIZE);
static_assert(sizeof(AnimFileFrameHeader) == ANIM_FILE_FRAME_HEADER_SIZE);
static_assert(std::endian::native == std::endian::little, "the packed records are little-endian");

static inline uint8_t anim_file_joint_encoding(AnimFileMaskEncoding mask, AnimFilePixelEncoding pixels) {
    return uint8_t((unsigned(mask) << 4) | unsigned(pixels));
}
static inline AnimFileMaskEncoding anim_file_mask_encoding(uint8_t joint_encoding) {
    return AnimFileMaskEncoding(joint_encoding >> 4);
}
static inline AnimFilePixelEncoding anim_file_pixel_encoding(uint8_t joint_encoding) {
    return AnimFilePixelEncoding(joint_encoding & 0x0F);
}
static inline bool anim_file_joint_encoding_is_valid(uint8_t joint_encoding) {
    return joint_encoding <= 0x4F && (joint_encoding & 0x0F) < ANIM_FILE_PIXEL_ENCODING_COUNT;
}
static inline uint32_t anim_file_mask_bytes(uint32_t mask_length_bits) {
    return (mask_length_bits + 7u) / 8u;
}
// Bytes of a frame record with this header, the header included.
static inline uint32_t anim_file_frame_record_size(const AnimFileFrameHeader* header) {
    return ANIM_FILE_FRAME_HEADER_SIZE + anim_file_mask_bytes(header->mask_length) + header->pixel_length;
}
// Bytes of each block the RLE pixel encoding repeats or copies.
static inline uint32_t anim_file_rle_block_size(AnimFileColorFormat color_format) {
    return color_format == AnimFileColorFormatBgr888 ? 3u : color_format == AnimFileColorFormatGray4 ? 1u : 4u;
}
// The table slot of a pixel in the QOI-like stream.
static inline uint32_t anim_file_qoi_hash(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return (r * 3u + g * 5u + b * 7u + a * 11u) % ANIM_FILE_QOI_TABLE_SIZE;
}
}
