/*
 * Compares the header, the section records and a frame header with one another and answers null or
 * a fixed text naming the first mismatch; nothing is changed or kept. The checks build on one
 * another, so the order matters: the header check comes first because the later ones subtract from
 * frame_count and index by sections_chunk_length. The sections check must then pass before the
 * walk, which relies on the chunk's final 0 to end its names.
 */
#include "anim_file_codec.h"

#include <cstring>
#include <quor/core/check.h>

extern "C" {

const char* anim_file_header_check(const AnimFileHeader* header, uint64_t file_size) {
    quor_check(header);
    if(std::memcmp(header->signature, ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE_LENGTH) != 0) return "bad signature";
    if(header->color_format >= ANIM_FILE_COLOR_FORMAT_COUNT) return "unknown color format";
    if(header->flags != 0) return "unknown flags";
    if(header->section_count == 0) return "no sections";
    if(header->frame_count == 0) return "no frames";
    // Summed in 64 bits because both lengths come from the file: 34 + 0xFFFFFFFF + 1 would wrap to
    // 34 in 32 bits and match a bare header.
    const uint64_t expected =
        uint64_t(ANIM_FILE_HEADER_SIZE) + header->sections_chunk_length + header->frames_chunk_length;
    if(file_size != expected) return "file length does not match the chunks";
    if(header->sections_chunk_length > ANIM_FILE_SECTIONS_MAX_LENGTH) return "sections chunk too long";
    return nullptr;
}

bool anim_file_sections_walk(const AnimFileHeader* header, const uint8_t* chunk, AnimFileSectionVisitor visitor,
                             void* context) {
    quor_check(header);
    quor_check(chunk);
    quor_check(visitor);
    const uint32_t length = header->sections_chunk_length;
    uint32_t position = 0;
    uint32_t index = 0;
    // Testing position first keeps the subtraction from wrapping. A tail shorter than 13 bytes
    // ends the walk with true: "default" takes 12 + 7 + 1 = 20 bytes, so a 33-byte chunk has room
    // for one more record with an empty name.
    while(position < length && length - position >= ANIM_FILE_SECTION_MIN_SIZE) {
        // The visitor has already seen section_count records by now. Fewer records than declared
        // still end in true.
        if(index >= header->section_count) return false;
        AnimFileSection section;
        // The visitor gets a copy that lives only for the call, while the name points into the
        // chunk.
        std::memcpy(&section, chunk + position, sizeof section);
        const char* name = reinterpret_cast<const char*>(chunk + position + ANIM_FILE_SECTION_SIZE);
        // The chunk's last byte is 0, so the name ends inside it.
        const size_t name_length = std::strlen(name);
        if(!visitor(&section, name, context)) return true;
        position += uint32_t(ANIM_FILE_SECTION_SIZE + name_length + 1);
        index++;
    }
    return true;
}

const char* anim_file_sections_check(const AnimFileHeader* header, const uint8_t* chunk) {
    quor_check(header);
    quor_check(chunk);
    const uint32_t length = header->sections_chunk_length;
    // The zero test must come first, or length - 1 would wrap.
    if(length == 0 || chunk[length - 1] != 0) return "sections chunk not terminated";
    if(length < ANIM_FILE_SECTION_MIN_SIZE) return "no first section";
    AnimFileSection first;
    std::memcpy(&first, chunk, sizeof first);
    if(std::strcmp(reinterpret_cast<const char*>(chunk + ANIM_FILE_SECTION_SIZE), ANIM_FILE_DEFAULT_SECTION) != 0)
        return "first section is not \"default\"";
    // With 10 frames the range must be 0 to 9. The header check has ruled out a frame_count of 0,
    // which would wrap here.
    if(first.start != 0 || first.end != header->frame_count - 1) return "first section does not cover every frame";
    if(first.frame_offs != ANIM_FILE_HEADER_SIZE + length) return "first section does not start at the first frame";
    return nullptr;
}

const char* anim_file_section_range_check(const AnimFileHeader* header, const AnimFileSection* section) {
    quor_check(header);
    quor_check(section);
    // Playing from `start` counts up to `end`: an end before the start or
    // past the last frame would walk off the frames chunk and never finish.
    if(section->start > section->end || section->end >= header->frame_count) return "section range outside the frames";
    const uint64_t frames_start = uint64_t(ANIM_FILE_HEADER_SIZE) + header->sections_chunk_length;
    // The end is exclusive, so an empty frames chunk fails for any offset.
    if(section->frame_offs < frames_start || section->frame_offs >= frames_start + header->frames_chunk_length)
        return "section offset outside the frames chunk";
    return nullptr;
}

const char* anim_file_frame_header_check(const AnimFileHeader* header, const AnimFileFrameHeader* frame) {
    quor_check(header);
    quor_check(frame);
    // Comes before the nibbles are turned into enums: 0x42 passes, while 0x43 and 0x50 match no
    // known pair.
    if(!anim_file_joint_encoding_is_valid(frame->joint_encoding)) return "unknown frame encoding";
    const AnimFileMaskEncoding mask = anim_file_mask_encoding(frame->joint_encoding);
    if(mask == AnimFileMaskEncodingFullyBlack || mask == AnimFileMaskEncodingFullyWhite) {
        if(frame->mask_length != 0) return "mask data on a plain mask";
    } else if(frame->mask_length > header->max_mask_length) {
        return "mask longer than the header allows";
    }
    // Raw frames are exempt because max_pixel_length describes the compressed ones only.
    if(anim_file_pixel_encoding(frame->joint_encoding) != AnimFilePixelEncodingRaw &&
       frame->pixel_length > header->max_pixel_length)
        return "pixel data longer than the header allows";
    return nullptr;
}
}
