// AnimFile: plays an ".anim" file from the card one frame at a time into a
// caller-supplied buffer of 4-byte pixels (blue, green, red, alpha).
//
// The decoder holds the file open, its header and sections, and two (three
// with the intermediate option) working frames; it keeps no frame cache and
// never reads ahead. Each frame is a delta over the previous one, so the
// caller must leave the output buffer's pixels alone between frames.
//
// Sections are named ranges of frames. A range plays once or in a loop, and
// a requested range starts at once or, with FinishCurrent, when the active
// range reaches its last frame.
//
// A bad file or a failed read logs one error line (tag "AnimFile"): loading
// then fails; a frame reports AnimFileFrameFlagError. A frame whose reading
// failed is tried again by the next call; a frame that was read but would
// not decode is skipped. Misuse (null arguments, an output of another size
// without the intermediate option) is a fatal check.
#pragma once

#include "anim_file_format.h"

#include <storage/storage.h>

#include <cstdint>

extern "C" {

typedef struct AnimFile AnimFile;

typedef enum {
    AnimFileOptionNone = 0,
    // Frames build in a buffer of their own and the output is a window cut
    // out of it (of any size up to the frame's, at any offset).
    AnimFileOptionIntermediateInternalBuffer = 1,
} AnimFileOption;
#define ANIM_FILE_OPTION_COUNT 2

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t frames;
} AnimFileInfo;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1,
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32, // declared, never reported
} AnimFileFrameFlag;

typedef struct {
    uint32_t flags; // AnimFileFrameFlag bits
    uint32_t index; // the frame index as it stood before the step
} AnimFileFrameInfo;

// Opens and checks `path`, with the "default" section active (played once).
// None when the file is missing or bad.
AnimFile* anim_file_alloc(Storage* storage, const char* path, uint32_t options);
void anim_file_free(AnimFile* anim);
AnimFileInfo anim_file_info(AnimFile* anim);

// The output: `width` x `height` pixels of 4 bytes. Without the
// intermediate option it must be the file's size. The first call allocates
// the working frames; must come before the first anim_file_frame.
void anim_file_set_out_buf(AnimFile* anim, uint32_t width, uint32_t height, uint8_t* buffer);
// Moves the output window of the intermediate option to (x, y) of the
// frame; fractions of a pixel blend neighbouring pixels.
void anim_file_set_offset(AnimFile* anim, float x, float y);

// Requests the section named `name` (the last of that name) with
// AnimFilePlayFlag bits. False when there is none, or the sections chunk is
// bad.
bool anim_file_set_section(AnimFile* anim, uint32_t flags, const char* name);

// Advances one frame and renders it into the output.
AnimFileFrameInfo anim_file_frame(AnimFile* anim);
}
