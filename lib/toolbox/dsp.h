// Small signal and image helpers: a first-order low-pass filter and
// convolution of 4-byte pixels with small square kernels (used to move
// images by fractions of a pixel).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct {
    uint8_t* first_pixel;
    uint32_t width;
    uint32_t stride; // pixels per row in memory
    uint32_t height;
    uint8_t channels; // bytes per pixel; only 4 is accepted
} DspImageBuffer;

// alpha * previous_output + (1 - alpha) * input.
float dsp_low_pass(float input, float previous_output, float alpha);

// Kernels are size x size floats, row-major, size odd.
bool dsp_2d_kernel_is_normalized(size_t size, const float* kernel);
// Bilinear weights that shift an image by (x, y) pixels, each in (-1, 0]
// (the negated fractional part of a position).
void dsp_2d_kernel_subpixel_translate(size_t size, float* kernel, float x, float y);
// Convolves `source` into `destination` (cleared first); destination pixel
// (dx, dy) reads the window centred on source pixel (dx + offset_x,
// dy + offset_y). Pixels whose centre falls outside the source stay zero.
// The source must be readable size / 2 pixels beyond its edges: the window
// is not clipped. Channels are summed in fixed point (8 fractional bits)
// and clamped to 0..255.
void dsp_2d_kernel_apply(size_t size, const float* kernel, const DspImageBuffer* source,
                         DspImageBuffer* destination, int32_t offset_x, int32_t offset_y);
}
