// The memory half of the ".anim" decoder: the checks of the header, the
// section records and the frame headers, the mask runs, the QOI-like pixel
// stream and the frame pipeline decode -> unpack -> disperse -> cut over
// caller-owned buffers.
//
// Nothing here reads a file, allocates or logs: AnimFile (anim_file.h) feeds
// it from the card and logs its verdicts, and the host tool vantrel-anim
// decodes with the very same code. A check answers null when the input is
// good, otherwise a short text saying what is wrong with it.
#pragma once

#include "anim_file_format.h"

#include <toolbox/bit_queue.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// The header against the file's length.
const char* anim_file_header_check(const AnimFileHeader* header, uint64_t file_size);

// Visits the section records of a loaded chunk in file order (the chunk's
// last byte is a terminator, so every name is terminated inside it). False
// when the chunk holds more records than the header's section_count; the
// visitor returns false to stop early.
typedef bool (*AnimFileSectionVisitor)(const AnimFileSection* section, const char* name, void* context);
bool anim_file_sections_walk(const AnimFileHeader* header, const uint8_t* chunk, AnimFileSectionVisitor visitor,
                             void* context);
// The chunk ends with a terminator and its first record is "default",
// covering every frame from the first frame record.
const char* anim_file_sections_check(const AnimFileHeader* header, const uint8_t* chunk);
// The range of a section names frames of the file and points into its
// frames chunk.
const char* anim_file_section_range_check(const AnimFileHeader* header, const AnimFileSection* section);

// A frame header against the file's header (encodings and lengths).
const char* anim_file_frame_header_check(const AnimFileHeader* header, const AnimFileFrameHeader* frame);

// The changed pixels of a frame as runs within one row, in raster order.
typedef struct {
    uint32_t y;
    uint32_t x_start;
    uint32_t x_end; // exclusive
} AnimFileRun;

typedef struct {
    AnimFileMaskEncoding encoding;
    const uint8_t* mask;
    uint32_t mask_length; // bits
    uint32_t width;
    uint32_t height;
    uint32_t total; // width x height
    BitQ bits; // the RLE encodings
    uint32_t position; // next pixel in raster order
    uint32_t changed_left; // of the RLE run being emitted
    bool next_changed; // kind of the next RLE run
} AnimFileMaskRuns;

// `mask` may be null when `mask_length` is 0.
void anim_file_mask_runs_init(AnimFileMaskRuns* runs, AnimFileMaskEncoding encoding, const uint8_t* mask,
                              uint32_t mask_length, uint32_t width, uint32_t height);
bool anim_file_mask_runs_next(AnimFileMaskRuns* runs, AnimFileRun* run);

// Decodes a QOI-like stream into 4-byte pixels (blue, green, red, alpha).
// False when a chunk is cut short by the end of the stream or the pixels do
// not fit in `capacity` bytes.
bool anim_file_qoi_decode(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity,
                          size_t* produced);

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

typedef struct {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
} AnimFileBuffer;

// The working set of a decoder. buffer_a, buffer_b and (for frames built
// off-screen) buffer_persistent hold (width + 2) x (height + 2) pixels of 4
// bytes: a frame with a one-pixel border. buffer_cutout is the caller's
// output of cutout_w x cutout_h pixels.
typedef struct {
    AnimFileBuffer buffer_a;
    AnimFileBuffer buffer_b;
    AnimFileBuffer buffer_persistent;
    AnimFileBuffer buffer_cutout;
    uint32_t cutout_w;
    uint32_t cutout_h;
    int32_t cutout_x;
    int32_t cutout_y;
    float cutout_kernel[9];
} AnimFileImage;

// Bytes of each working buffer for frames of this size.
size_t anim_file_working_buffer_size(uint32_t width, uint32_t height);

// Moves the output window to (x, y) of the frame: the integer part as the
// window's offset, the fraction as a 3 x 3 bilinear kernel.
void anim_file_image_set_cutout(AnimFileImage* img, float x, float y);

typedef struct {
    uint32_t width;
    uint32_t height;
    AnimFileColorFormat color_format;
    bool intermediate; // frames build in buffer_persistent and are cut out of it
} AnimFileFrameFormat;

// Runs one frame whose pixel data is in img->buffer_a (content FromFile)
// through decode, unpack, disperse and cut, into img->buffer_cutout. The
// output keeps every pixel the frame does not change.
const char* anim_file_pipeline_run(const AnimFileFrameFormat* format, AnimFileImage* img,
                                   const AnimFileFrameHeader* frame, const uint8_t* mask);
}
