/*
 * Provides a one-step smoothing filter and a small convolution for images with four 8-bit
 * channels. The subpixel function overwrites a caller's kernel with bilinear weights; the apply
 * function convolves with that or another square kernel of odd size. Nothing is kept between
 * calls, so the caller carries the filter's last output and owns kernels and images.
 */
#include "dsp.h"

#include <cmath>
#include <cstring>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {
constexpr float kEpsilon = 0.001f;
} // namespace

extern "C" {

// A larger alpha smooths more: alpha 0.75 with previous output 8 and input 4 gives 7.
float dsp_low_pass(float input, float previous_output, float alpha) {
    return alpha * previous_output + (1.0f - alpha) * input;
}

bool dsp_2d_kernel_is_normalized(size_t size, const float* kernel) {
    quor_check(kernel);
    float sum = 0.0f;
    for(size_t i = 0; i < size * size; i++) sum += kernel[i];
    return std::fabs(sum - 1.0f) < kEpsilon;
}

void dsp_2d_kernel_subpixel_translate(size_t size, float* kernel, float x, float y) {
    quor_check(kernel);
    quor_check(size > 2 && size % 2 == 1);
    const float limit = float(size - 1) + kEpsilon;
    quor_check(std::fabs(x) < limit && std::fabs(y) < limit);

    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // For x = -0.25 and y = 0, dx is 1: the centre gets 0.75 and its right neighbour 0.25. A shift
    // within kEpsilon has almost no weight to place, so the offset 1 only has to stay inside the
    // kernel, which size > 2 ensures.
    const int dx = ax > kEpsilon ? -int(std::floor(x)) : 1;
    const int dy = ay > kEpsilon ? -int(std::floor(y)) : 1;
    const int centre = int(size / 2);
    // The neighbours must stay inside the kernel, or the weights would be
    // written past its end.
    quor_check(centre + dx >= 0 && centre + dx < int(size) && centre + dy >= 0 && centre + dy < int(size));

    std::memset(kernel, 0, size * size * sizeof(float));
    auto at = [&](int col, int row) -> float& { return kernel[size_t(row) * size + size_t(col)]; };
    // Added, not assigned: for a positive shift the neighbour is the centre.
    at(centre, centre) += (1.0f - ax) * (1.0f - ay);
    at(centre + dx, centre) += ax * (1.0f - ay);
    at(centre, centre + dy) += (1.0f - ax) * ay;
    at(centre + dx, centre + dy) += ax * ay;
}

void dsp_2d_kernel_apply(size_t size, const float* kernel, const DspImageBuffer* source,
                         DspImageBuffer* destination, int32_t offset_x, int32_t offset_y) {
    quor_check(kernel);
    quor_check(source);
    quor_check(destination);
    quor_check(size % 2 == 1);
    quor_check(source->first_pixel && destination->first_pixel);
    quor_check(destination->width <= source->width && destination->height <= source->height);
    quor_check(source->channels == 4 && destination->channels == 4);

    int32_t* weights = static_cast<int32_t*>(quor_malloc(size * size * sizeof(int32_t)));
    // Fixed point with 8 fraction bits, cut toward zero: 0.3 becomes 76 and 0.7 becomes 179,
    // together 255 rather than 256, so a flat 255 area comes out as 254.
    for(size_t i = 0; i < size * size; i++) weights[i] = int32_t(kernel[i] * 256.0f);

    for(uint32_t row = 0; row < destination->height; row++) {
        // Pixels skipped below keep this zero in all four channels. Since it runs before the
        // source is read, the two images must not share pixels.
        std::memset(destination->first_pixel + size_t(row) * destination->stride * 4, 0, size_t(destination->width) * 4);
    }

    const int32_t half = int32_t(size / 2);
    for(uint32_t dy = 0; dy < destination->height; dy++) {
        // Widened to 64 bits so that a negative offset gives a negative row instead of wrapping.
        // With offset_y = -2, destination rows 0 and 1 stay zero and row 2 takes source row 0.
        const int64_t sy = int64_t(dy) + offset_y;
        if(sy < 0 || sy >= int64_t(source->height)) continue;
        for(uint32_t dx = 0; dx < destination->width; dx++) {
            const int64_t sx = int64_t(dx) + offset_x;
            if(sx < 0 || sx >= int64_t(source->width)) continue;
            int32_t sum[4] = {0, 0, 0, 0};
            for(int32_t ky = 0; ky < int32_t(size); ky++) {
                const int64_t row = sy - half + ky;
                const uint8_t* line = source->first_pixel + row * int64_t(source->stride) * 4;
                for(int32_t kx = 0; kx < int32_t(size); kx++) {
                    const int32_t w = weights[ky * int32_t(size) + kx];
                    const uint8_t* px = line + (sx - half + kx) * 4;
                    for(int c = 0; c < 4; c++) sum[c] += w * px[c];
                }
            }
            uint8_t* out = destination->first_pixel + (size_t(dy) * destination->stride + dx) * 4;
            for(int c = 0; c < 4; c++) {
                // Removes the 256 scale; negative weights or a kernel sum above 1 can leave the
                // byte range, hence the clamp.
                const int32_t v = sum[c] >> 8;
                out[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    quor_free(weights);
}
}
