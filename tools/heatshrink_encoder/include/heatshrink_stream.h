// Whole-buffer helpers over the encoder and the firmware's decoder kit, and
// the 7-byte container header that precedes compressed files on the card:
// the ASCII bytes "HSDS", a version byte, window_sz2, lookahead_sz2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t HEATSHRINK_CONTAINER_HEADER_SIZE = 7;
constexpr uint8_t HEATSHRINK_CONTAINER_VERSION = 1;

struct HeatshrinkContainerHeader {
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

// Raw stream, no header. False for parameters outside the kit's limits.
bool heatshrink_compress(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                         std::vector<uint8_t>* out);
// Raw stream, no header. False for bad parameters or a corrupt stream.
bool heatshrink_decompress(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                           std::vector<uint8_t>* out);

void heatshrink_container_write_header(uint8_t out[HEATSHRINK_CONTAINER_HEADER_SIZE], uint8_t window_sz2,
                                       uint8_t lookahead_sz2);
// False when fewer than 7 bytes are given or the magic is wrong. The
// exponents are returned as stored; the decoder checks their range.
bool heatshrink_container_read_header(const uint8_t* data, size_t size, HeatshrinkContainerHeader* header);

// Header (version 1) followed by the compressed stream.
bool heatshrink_container_compress(const uint8_t* data, size_t size, uint8_t window_sz2,
                                   uint8_t lookahead_sz2, std::vector<uint8_t>* out);
bool heatshrink_container_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
