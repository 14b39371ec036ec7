/*
 * Plays an animation file by picking one frame record per call, reading it into a working buffer
 * and letting the pipeline turn it into output pixels. Opening a file validates the header and
 * sections and makes the whole file the active range; a section request replaces that range or
 * waits behind it. The position lives in seq, where a difference between the requested and the
 * loaded offset means a frame is still to be rendered. An output buffer must be set before the
 * first frame is asked for.
 */
#include "anim_file_i.h"

#include <toolbox/dsp.h>

#include <cstring>
#include <initializer_list>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>

#define TAG "AnimFile"

namespace {

constexpr size_t kKernelSize = 3;

// Every format or read error ends here: one fixed error line, and with
// ANIM_FILE_DETAILED_ERRORS what exactly was wrong.
bool report(const char* reason) {
    QUOR_LOG_E(TAG, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
#ifdef ANIM_FILE_DETAILED_ERRORS
    QUOR_LOG_D(TAG, "%s", reason);
#else
    (void)reason;
#endif
    return false;
}

// A short read counts as failure. Zero bytes succeed without touching the file or the buffer,
// which may be null for an animation that has no masks.
bool read_exactly(File* file, void* buffer, size_t bytes) {
    return bytes == 0 || storage_file_read(file, buffer, bytes) == bytes;
}

uint32_t frames_chunk_offset(const AnimFileHeader* header) {
    return ANIM_FILE_HEADER_SIZE + header->sections_chunk_length;
}

// Returns null on success, otherwise the reason. A failure leaves the file and any buffers in
// place, because anim_file_alloc then hands the half-built decoder to anim_file_free.
const char* load(AnimFile* anim, const char* path) {
    File* file = anim->file;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) return "cannot open the file";
    AnimFileHeader* header = &anim->meta.header;
    if(!storage_file_seek(file, 0, true)) return "cannot seek to the header";
    if(!read_exactly(file, header, sizeof *header)) return "header cut short";
    // The header is checked against the real file size before its lengths are used to size the
    // buffers below.
    if(const char* error = anim_file_header_check(header, storage_file_size(file))) return error;

    const uint32_t sections_length = header->sections_chunk_length;
    if(sections_length == 0) return "no sections chunk";
    anim->meta.sections = static_cast<uint8_t*>(quor_malloc(sections_length));
    if(!storage_file_seek(file, ANIM_FILE_HEADER_SIZE, true)) return "cannot seek to the sections";
    if(!read_exactly(file, anim->meta.sections, sections_length)) return "sections chunk cut short";
    if(const char* error = anim_file_sections_check(header, anim->meta.sections)) return error;

    anim->meta.color_format = AnimFileColorFormat(header->color_format);
    anim->meta.info = {header->width, header->height, header->fps, header->frame_count};
    // One buffer serves the masks of all frames, so it is sized from the largest length the header
    // gives. With a length of zero it stays null.
    if(header->max_mask_length > 0) {
        anim->mask.mask_buffer = static_cast<uint8_t*>(quor_malloc(anim_file_mask_bytes(header->max_mask_length)));
    }
    return nullptr;
}

// A null range leaves the position alone and only adds the flag. Flags are collected with OR
// because they wait in seq until a later anim_file_frame call delivers them.
void new_active(AnimFile* anim, const AnimFileRange* range, uint32_t flag) {
    if(range) {
        anim->seq.frame_idx = range->start;
        anim->seq.last_frame_idx = range->end;
        anim->seq.requested_frame_offset = range->start_offset;
    }
    anim->seq.external_flags |= flag;
}

// With FinishCurrent the range is parked unless the active one is already on its last frame. With
// 0 to 9 active, a request at frame 4 waits, while one at frame 9 takes over at once. There is a
// single pending slot: a second waiting request overwrites the first, and an immediate one
// discards it.
void start_set_requested(AnimFile* anim, const AnimFileRange* range) {
    if((range->flags & AnimFilePlayFlagFinishCurrent) && anim->seq.frame_idx != anim->start.active.end) {
        anim->start.pending = *range;
        anim->start.is_pending = true;
        return;
    }
    anim->start.active = *range;
    anim->start.is_pending = false;
    new_active(anim, &anim->start.active, AnimFileFrameFlagSwitchToRequested);
}

// The active range is on its last frame: what plays next, if anything.
bool start_last_frame(AnimFile* anim) {
    // A pending range goes before looping; otherwise a looping range would never give way to it.
    if(anim->start.is_pending) {
        anim->start.active = anim->start.pending;
        anim->start.is_pending = false;
        new_active(anim, &anim->start.active, AnimFileFrameFlagSwitchToRequested);
        return true;
    }
    if(anim->start.active.flags & AnimFilePlayFlagLoop) {
        new_active(anim, &anim->start.active, AnimFileFrameFlagLooping);
        return true;
    }
    new_active(anim, nullptr, AnimFileFrameFlagFinished);
    return false;
}

// Header, mask and pixels lie one after another in the file, so a single seek is enough. The frame
// header stays in a local until the whole record is read, which keeps seq.frame_hdr and
// seq.loaded_frame_offset describing the same record; anim_file_frame adds the two up to find the
// next one.
bool render(AnimFile* anim, uint32_t offset) {
    File* file = anim->file;
    if(!storage_file_seek(file, offset, true)) return report("cannot seek to the frame");
    AnimFileFrameHeader frame;
    if(!read_exactly(file, &frame, sizeof frame)) return report("frame header cut short");
    if(const char* error = anim_file_frame_header_check(&anim->meta.header, &frame)) return report(error);
    if(!read_exactly(file, anim->mask.mask_buffer, anim_file_mask_bytes(frame.mask_length)))
        return report("mask cut short");
    AnimFileBuffer* in = &anim->img.buffer_a;
    if(frame.pixel_length > in->max_bytes) return report("pixel data larger than a working frame");
    if(!read_exactly(file, in->data, frame.pixel_length)) return report("pixel data cut short");
    in->content = AnimFileBufferContentFromFile;
    in->filled_bytes = frame.pixel_length;
    // Read in full: from here on a failure skips the frame instead of
    // reading it again.
    anim->seq.frame_hdr = frame;
    anim->seq.loaded_frame_offset = offset;

    const AnimFileFrameFormat format = {anim->meta.info.width, anim->meta.info.height, anim->meta.color_format,
                                        (anim->options & AnimFileOptionIntermediateInternalBuffer) != 0};
    if(const char* error = anim_file_pipeline_run(&format, &anim->img, &frame, anim->mask.mask_buffer))
        return report(error);
    return true;
}

uint8_t* alloc_working_buffer(AnimFileBuffer* buffer, size_t bytes) {
    quor_check(!buffer->data, "working buffer allocated twice");
    buffer->data = static_cast<uint8_t*>(quor_malloc(bytes));
    buffer->max_bytes = bytes;
    buffer->filled_bytes = 0;
    buffer->content = AnimFileBufferContentUninitialized;
    return buffer->data;
}

// Carries the wanted name into the section walk and the latest match out of it, since the lambda
// captures nothing and sees only its context pointer.
struct SectionSearch {
    const char* name;
    AnimFileSection found;
    bool have;
};

} // namespace

extern "C" {

AnimFile* anim_file_alloc(Storage* storage, const char* path, uint32_t options) {
    quor_assert(storage);
    quor_assert(path);
    quor_assert(options < ANIM_FILE_OPTION_COUNT);
    // The code relies on this memory being zeroed: null data pointers mean "not allocated" to
    // anim_file_free and anim_file_set_out_buf.
    AnimFile* anim = static_cast<AnimFile*>(quor_malloc(sizeof(AnimFile)));
    anim->options = AnimFileOption(options);
    anim->file = storage_file_alloc(storage);
    if(const char* error = load(anim, path)) {
        report(error);
        anim_file_free(anim);
        return nullptr;
    }
    const AnimFileHeader* header = &anim->meta.header;
    // Range ends are inclusive, so a file of 10 frames starts with 0 to 9.
    anim->start.active = {0, header->frame_count - 1, frames_chunk_offset(header), AnimFilePlayFlagNone};
    new_active(anim, &anim->start.active, AnimFileFrameFlagNone);
    // No frame record lies at offset 0: the first call renders the first
    // frame.
    anim->seq.loaded_frame_offset = 0;
    return anim;
}

// Also accepts a decoder whose loading failed halfway, hence the null tests. The output buffer is
// left out of the loop because it belongs to the caller.
void anim_file_free(AnimFile* anim) {
    quor_check(anim);
    for(AnimFileBuffer* buffer : {&anim->img.buffer_a, &anim->img.buffer_b, &anim->img.buffer_persistent}) {
        if(buffer->data) quor_free(buffer->data);
    }
    if(anim->mask.mask_buffer) quor_free(anim->mask.mask_buffer);
    storage_file_free(anim->file);
    if(anim->meta.sections) quor_free(anim->meta.sections);
    quor_free(anim);
}

AnimFileInfo anim_file_info(AnimFile* anim) {
    quor_check(anim);
    return anim->meta.info;
}

void anim_file_set_out_buf(AnimFile* anim, uint32_t width, uint32_t height, uint8_t* buffer) {
    quor_check(anim);
    quor_assert(buffer);
    const AnimFileInfo& info = anim->meta.info;
    const bool intermediate = anim->options & AnimFileOptionIntermediateInternalBuffer;
    quor_assert(intermediate || (width == info.width && height == info.height),
                "anim output of another size needs the intermediate buffer");
    // The window is cut out of the frame and cannot be larger than it.
    quor_assert(width <= info.width && height <= info.height);
    AnimFileImage* img = &anim->img;
    // A null output pointer marks the first call. Later calls only swap the output and keep the
    // working frames, whose size depends on the file and not on the window.
    if(!img->buffer_cutout.data) {
        const size_t bytes = anim_file_working_buffer_size(info.width, info.height);
        alloc_working_buffer(&img->buffer_a, bytes);
        alloc_working_buffer(&img->buffer_b, bytes);
        if(intermediate) alloc_working_buffer(&img->buffer_persistent, bytes);
    }
    // Four bytes per pixel: a 64 by 32 window gives 8192 bytes.
    img->buffer_cutout = {buffer, size_t(width) * height * 4, 0, AnimFileBufferContentUninitialized};
    img->cutout_w = width;
    img->cutout_h = height;
    // A new decoder's kernel is all zeros.
    if(!dsp_2d_kernel_is_normalized(kKernelSize, img->cutout_kernel)) anim_file_image_set_cutout(img, 0, 0);
}

void anim_file_set_offset(AnimFile* anim, float x, float y) {
    quor_check(anim);
    anim_file_image_set_cutout(&anim->img, x, y);
}

// An unknown name returns false without an error line and leaves playback as it was. Only the
// winning record has its range checked, and that happens before any playback state changes.
bool anim_file_set_section(AnimFile* anim, uint32_t flags, const char* name) {
    quor_check(anim);
    quor_assert(name);
    SectionSearch search = {name, {}, false};
    const bool counted = anim_file_sections_walk(
        &anim->meta.header, anim->meta.sections,
        [](const AnimFileSection* section, const char* section_name, void* context) {
            auto* s = static_cast<SectionSearch*>(context);
            // The last record of a name wins.
            if(std::strcmp(section_name, s->name) == 0) {
                s->found = *section;
                s->have = true;
            }
            return true;
        },
        &search);
    if(!counted) return report("more section records than the header counts");
    if(!search.have) return false;
    if(const char* error = anim_file_section_range_check(&anim->meta.header, &search.found)) return report(error);
    const AnimFileRange range = {search.found.start, search.found.end, search.found.frame_offs, flags};
    start_set_requested(anim, &range);
    return true;
}

// Suppose a section covers frames 5 to 7 and another frame is loaded. The first call renders 5
// with SwitchToRequested, the next two render 6 and then 7, the latter with Last. The call after
// that reports Finished without rendering, or goes back to 5 with Looping if the range loops.
AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    quor_check(anim);
    quor_check(anim->img.buffer_cutout.data, "anim output buffer not set");
    AnimFileFrameInfo info = {AnimFileFrameFlagNone, anim->seq.frame_idx};
    bool render_one = true;
    if(anim->seq.loaded_frame_offset != anim->seq.requested_frame_offset) {
        // A new range, or a frame whose reading failed: render the
        // requested frame.
    } else if(anim->seq.frame_idx != anim->seq.last_frame_idx) {
        // The index moves before the read. If the read fails, the offsets differ on the next call,
        // so the first branch is taken and the index does not move twice.
        anim->seq.frame_idx++;
        // The sum is made in 64 bits and clamped. In 32 bits, 4294967290 plus a record of 100
        // bytes would wrap to 94 and point back near the start of the file.
        const uint64_t next =
            uint64_t(anim->seq.loaded_frame_offset) + anim_file_frame_record_size(&anim->seq.frame_hdr);
        anim->seq.requested_frame_offset = next > UINT32_MAX ? UINT32_MAX : uint32_t(next);
    } else {
        render_one = start_last_frame(anim);
    }
    // The range is over, so the output pixels stay untouched. Until another range is requested,
    // further calls end here again with Finished.
    if(!render_one) {
        info.flags = anim->seq.external_flags;
        anim->seq.external_flags = AnimFileFrameFlagNone;
        return info;
    }
    // The collected flags are not cleared on an error, so the next frame that renders still
    // reports the switch or the loop.
    if(!render(anim, anim->seq.requested_frame_offset)) {
        info.flags = AnimFileFrameFlagError;
        return info;
    }
    info.flags = anim->seq.external_flags;
    if(anim->seq.frame_idx == anim->seq.last_frame_idx) info.flags |= AnimFileFrameFlagLast;
    anim->seq.external_flags = AnimFileFrameFlagNone;
    return info;
}
}
