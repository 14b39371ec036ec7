// The decoder's state: the open file, what was read of it at load, the
// working frames, where playback stands and what plays next.
#pragma once

#include "anim_file.h"
#include "anim_file_codec.h"

extern "C" {

typedef struct {
    uint32_t start;
    uint32_t end; // inclusive
    uint32_t start_offset; // file offset of the first frame's record
    uint32_t flags; // AnimFilePlayFlag bits
} AnimFileRange;

struct AnimFile {
    File* file;
    AnimFileOption options;
    struct {
        AnimFileHeader header;
        AnimFileInfo info;
        uint8_t* sections; // the whole sections chunk
        AnimFileColorFormat color_format;
    } meta;
    AnimFileImage img;
    struct {
        uint32_t requested_frame_offset;
        uint32_t loaded_frame_offset; // of the frame whose data was read last
        AnimFileFrameHeader frame_hdr; // of the loaded frame
        uint32_t frame_idx;
        uint32_t last_frame_idx;
        uint32_t external_flags; // AnimFileFrameFlag bits for the next report
    } seq;
    struct {
        AnimFileRange active;
        AnimFileRange pending;
        bool is_pending;
    } start;
    struct {
        uint8_t* mask_buffer; // max_mask_length bits; none when that is 0
    } mask;
};
}
