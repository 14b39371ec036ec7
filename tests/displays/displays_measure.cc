// Cost of the two per-frame conversions: the front display's stream
// encoding (gamma and index tables, dual-line words) and the back
// display's L8 to L4 packing. Prints host time per frame; under callgrind
// (scripts/display_instructions.sh) only the measured loops are counted.
#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <front_display/front_display_driver.h>

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

template<typename F>
void measure(const char* what, int frames, F&& f) {
    f(); // warm caches and tables
    auto t0 = std::chrono::steady_clock::now();
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < frames; i++) f();
    CALLGRIND_STOP_INSTRUMENTATION;
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-28s %d frames, %.0f ns per frame (host)\n", what, frames, ns / frames);
}

} // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : "";
    const int frames = RUNNING_ON_VALGRIND ? 100 : 20000;
    static uint16_t gamma[256], index[FRONT_DISPLAY_PIXELS];
    static uint8_t rgb[FRONT_DISPLAY_FRAME_SIZE], stream[FRONT_DISPLAY_STREAM_SIZE];
    static uint8_t l8[160 * 80], l4[160 * 80 / 2];
    led_driver_build_gamma_lut(gamma, 100);
    led_driver_build_index_lut(index);
    for(size_t i = 0; i < sizeof rgb; i++) rgb[i] = (uint8_t)(i * 7 + i / 216);
    for(size_t i = 0; i < sizeof l8; i++) l8[i] = (uint8_t)(i * 3 + i / 160);
    if(!*only || !strcmp(only, "front"))
        measure("front frame encode", frames, [&] { led_driver_encode_buffer(gamma, index, rgb, stream); });
    if(!*only || !strcmp(only, "back")) measure("back frame pack", frames, [&] { buffer_l8_to_l4(l8, l4); });
    // Keep the results alive.
    return stream[100] == 0x77 && l4[5] == 0x77;
}
