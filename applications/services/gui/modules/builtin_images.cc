/*
 * Turns small text drawings into LVGL images at compile time. The rows go through argb or i1 into
 * constant pixel arrays, and dsc wraps each array in a descriptor that points at it, so nothing is
 * decoded or allocated at run time.
 */
#include "builtin_images.h"

#include <array>
#include <cstdint>

namespace {

// Pictures are drawn as text, one string a row: '.' is transparent, '#'
// white, 'r' red, '+' a half-transparent white edge.
template <int W, int H>
constexpr std::array<uint8_t, W * H * 4> argb(const char* const (&rows)[H]) {
    std::array<uint8_t, W * H * 4> out{};
    for(int y = 0; y < H; y++)
        for(int x = 0; x < W; x++) {
            // Bytes are stored blue, green, red, alpha, so 'r' is a strong red with a little blue
            // and green.
            uint8_t* p = &out[(size_t)(y * W + x) * 4];
            switch(rows[y][x]) {
            case '#': p[0] = p[1] = p[2] = p[3] = 0xFF; break;
            case '+': p[0] = p[1] = p[2] = 0xFF, p[3] = 0x80; break;
            case 'r': p[0] = 0x30, p[1] = 0x30, p[2] = 0xE0, p[3] = 0xFF; break;
            default: break; // transparent black
            }
        }
    return out;
}

// 1 bit a pixel behind a two-colour palette (index 0 transparent, 1 white).
template <int W, int H>
constexpr std::array<uint8_t, 8 + (W + 7) / 8 * H> i1(const char* const (&rows)[H]) {
    std::array<uint8_t, 8 + (W + 7) / 8 * H> out{};
    out[4] = out[5] = out[6] = out[7] = 0xFF;
    // The leftmost pixel is the highest bit and each row starts on a new byte: "##.....##" becomes
    // 0xC1 0x80.
    for(int y = 0; y < H; y++)
        for(int x = 0; x < W; x++)
            if(rows[y][x] == '#') out[8 + (size_t)(y * ((W + 7) / 8) + x / 8)] |= (uint8_t)(0x80 >> (x % 8));
    return out;
}

constexpr const char* install_rows[12] = {
    ".....##.....",
    ".....##.....",
    ".....##.....",
    ".....##.....",
    "..#..##..#..",
    "..##.##.##..",
    "...######...",
    "....####....",
    "#....##....#",
    "#..........#",
    "#..........#",
    "############",
};

constexpr const char* error_front_rows[8] = {
    "..rrrr..",
    ".rrrrrr.",
    "rr#rr#rr",
    "rrr##rrr",
    "rrr##rrr",
    "rr#rr#rr",
    ".rrrrrr.",
    "..rrrr..",
};

constexpr const char* error_back_rows[11] = {
    "...+###+...",
    "..#+...+#..",
    ".#...#...#.",
    "++...#...++",
    "#....#....#",
    "#....#....#",
    "#.........#",
    "++...#...++",
    ".#.......#.",
    "..#+...+#..",
    "...+###+...",
};

constexpr const char* load_error_rows[9] = {
    "#########",
    "##.....##",
    "#.#...#.#",
    "#..#.#..#",
    "#...#...#",
    "#..#.#..#",
    "#.#...#.#",
    "##.....##",
    "#########",
};

// The row count is checked by the array's type, the row length is not: characters beyond the width
// are dropped without an error.
constexpr auto install_px = argb<12, 12>(install_rows);
constexpr auto error_front_px = argb<8, 8>(error_front_rows);
constexpr auto error_back_px = argb<11, 11>(error_back_rows);
constexpr auto load_error_px = i1<9, 9>(load_error_rows);

// Keeps only the address of px, so the array must have static storage. N counts the palette of an
// indexed image too.
template <size_t N>
constexpr lv_image_dsc_t dsc(lv_color_format_t cf, uint32_t w, uint32_t h, uint32_t stride, const std::array<uint8_t, N>& px) {
    lv_image_dsc_t d{};
    d.header.magic = LV_IMAGE_HEADER_MAGIC;
    d.header.cf = cf;
    d.header.w = w;
    d.header.h = h;
    d.header.stride = stride;
    d.data_size = (uint32_t)N;
    d.data = px.data();
    return d;
}

} // namespace

extern "C" {
const lv_image_dsc_t I_install_back_12x12 = dsc(LV_COLOR_FORMAT_ARGB8888, 12, 12, 12 * 4, install_px);
const lv_image_dsc_t I_error_front_8x8 = dsc(LV_COLOR_FORMAT_ARGB8888, 8, 8, 8 * 4, error_front_px);
const lv_image_dsc_t I_error_back_11x11 = dsc(LV_COLOR_FORMAT_ARGB8888, 11, 11, 11 * 4, error_back_px);
// Nine 1-bit pixels need 2 bytes a row; with the 8 palette bytes the data is 8 + 2 * 9 = 26 bytes.
const lv_image_dsc_t I_load_error_9x9 = dsc(LV_COLOR_FORMAT_I1, 9, 9, 2, load_error_px);
}
