/*
 * Frames and settings arrive on other threads and reach the panel on the service's own event loop.
 * A draw packs into the draw buffer and raises the frame bit. The loop then exchanges the two
 * buffer pointers and marks the frame unsent, and the next frame-sync pulse writes it out.
 * Contrast, gamma and sleep are stored under a second mutex and applied when their bits arrive, so
 * the controller is touched only by the service thread. The two mutexes are separate and never
 * held together.
 */
#include "back_display.h"

#include <quor/core/check.h>
#include <quor/core/event_loop.h>
#include <quor/core/memmgr.h>
#include <quor/core/mutex.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_gpio.h>

#include <cstring>

#define BACK_DISPLAY_START_CONTRAST 25

struct BackDisplaySrv {
    QuorEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    QuorMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // Set by a buffer swap and cleared by the write, so pulses without a new frame cost no
    // transfer.
    bool dirty;
    QuorMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    BackDisplayContrast sensor_contrast;
    uint32_t sleep_holders;
};

namespace {

// Runs as the pin's interrupt callback, where waiting for a mutex or a panel write is impossible,
// so it only raises a bit for the loop.
void back_display_fr_callback(void* context) {
    quor_assert(context);
    auto* srv = static_cast<BackDisplaySrv*>(context);
    quor_event_loop_set_custom_event(srv->event_loop, BackDisplayEventTearing);
}

// One call may carry several bits. The frame bit is handled before the pulse bit, so a frame and a
// pulse that arrive together go out on that same pulse.
void back_display_event_callback(uint32_t events, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    if(events & BackDisplayEventFrame) {
        quor_check(quor_mutex_acquire(srv->buffers_mutex, QuorWaitForever) == QuorStatusOk);
        uint8_t* t = srv->send_buffer;
        srv->send_buffer = srv->draw_buffer;
        srv->draw_buffer = t;
        quor_check(quor_mutex_release(srv->buffers_mutex) == QuorStatusOk);
        srv->dirty = true;
    }
    if((events & BackDisplayEventTearing) && srv->dirty) {
        // Only this thread swaps send_buffer, so it is written unlocked
        // while the GUI may pack the next frame into the other one.
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
    }
    quor_check(quor_mutex_acquire(srv->property_mutex, QuorWaitForever) == QuorStatusOk);
    // The value is read when it is applied, not when the bit was raised: if 40 and then 90 are
    // stored before this runs, only 90 is sent.
    if(events & BackDisplayEventContrast) ssd1320_set_contrast(srv->sensor_contrast);
    if(events & BackDisplayEventGamma) ssd1320_set_grayscale_table(&srv->gamma_table);
    if(events & BackDisplayEventSleep) ssd1320_sleep_mode(srv->sleep_holders != 0);
    quor_check(quor_mutex_release(srv->property_mutex) == QuorStatusOk);
}

BackDisplaySrv* back_display_alloc(void) {
    auto* srv = static_cast<BackDisplaySrv*>(quor_malloc(sizeof(BackDisplaySrv)));
    srv->event_loop = quor_event_loop_alloc();
    srv->buffers_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->dirty = false;
    srv->property_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    srv->sensor_contrast = BACK_DISPLAY_START_CONTRAST;
    // The loop, mutexes and buffer pointers must be ready before the interrupt and the record
    // below let others reach srv.
    quor_event_loop_set_custom_event_callback(srv->event_loop, back_display_event_callback, srv);

    ssd1320_init();
    ssd1320_set_contrast(srv->sensor_contrast);

    quor_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    quor_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_fr_callback, srv);

    quor_thread_set_current_priority(QuorThreadPriorityHigh);
    // Published last, so whoever opens the record finds an initialised controller and service.
    quor_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

// Call it after the value is stored and the lock released: the loop may run at once and must find
// the new value.
void raise_property(BackDisplaySrv* srv, BackDisplayEvent event) {
    quor_event_loop_set_custom_event(srv->event_loop, event);
}

} // namespace

extern "C" {

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* srv = back_display_alloc();
    quor_event_loop_run(srv->event_loop);
    return 0;
}

uint16_t back_display_get_width(void) { return SSD1320_WIDTH; }
uint16_t back_display_get_height(void) { return SSD1320_HEIGHT; }

void buffer_l8_to_l4(const uint8_t* in, uint8_t* out) {
    // Four pixels a word: each 16-bit lane (left, right) becomes one byte
    // (right's upper nibble high, left's upper nibble low).
    for(size_t i = 0; i < SSD1320_FRAME_SIZE; i += 2) {
        uint32_t v;
        // Two output bytes stand for four input bytes, hence the offset 2 * i. The copy lets the
        // input start at an unaligned address.
        memcpy(&v, in + 2 * i, sizeof v);
        // Pixels 12 34 56 78 (hex) load as 0x78563412. The masks leave 0x00050001 and 0x00700030,
        // so w is 0x00750031 and the output bytes are 31 and 75.
        uint32_t w = ((v >> 4) & 0x000F000FU) | ((v >> 8) & 0x00F000F0U);
        out[i] = (uint8_t)w;
        out[i + 1] = (uint8_t)(w >> 16);
    }
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    quor_assert(srv);
    quor_assert(data);
    // The lock keeps the loop from exchanging the pointers in the middle of packing, which would
    // put a half-packed buffer up for sending.
    quor_check(quor_mutex_acquire(srv->buffers_mutex, QuorWaitForever) == QuorStatusOk);
    buffer_l8_to_l4(data, srv->draw_buffer);
    quor_check(quor_mutex_release(srv->buffers_mutex) == QuorStatusOk);
    quor_event_loop_set_custom_event(srv->event_loop, BackDisplayEventFrame);
}

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast) {
    quor_assert(srv);
    quor_check(quor_mutex_acquire(srv->property_mutex, QuorWaitForever) == QuorStatusOk);
    srv->sensor_contrast = contrast;
    quor_check(quor_mutex_release(srv->property_mutex) == QuorStatusOk);
    raise_property(srv, BackDisplayEventContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table) {
    quor_assert(srv);
    quor_assert(table);
    quor_check(quor_mutex_acquire(srv->property_mutex, QuorWaitForever) == QuorStatusOk);
    // The whole table is copied, so the caller's need not outlive the call.
    srv->gamma_table = *table;
    quor_check(quor_mutex_release(srv->property_mutex) == QuorStatusOk);
    raise_property(srv, BackDisplayEventGamma);
}

// Two sleeps and one wake leave a count of 1 and the panel asleep. A wake at 0 is ignored, because
// the unsigned count would otherwise wrap to a huge number of holders.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    quor_assert(srv);
    quor_check(quor_mutex_acquire(srv->property_mutex, QuorWaitForever) == QuorStatusOk);
    if(sleep)
        srv->sleep_holders++;
    else if(srv->sleep_holders > 0)
        srv->sleep_holders--;
    quor_check(quor_mutex_release(srv->property_mutex) == QuorStatusOk);
    raise_property(srv, BackDisplayEventSleep);
}
}
