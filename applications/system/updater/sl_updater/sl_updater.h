// Co-processor update: restarts the co-processor into its ROM bootloader,
// answers the bootloader's text menu (link speed, image type, slot), sends
// the image with the Kermit sender and waits for the install verdict.
//
// A run executes on the caller's thread, which runs the updater's private
// event loop: allocate, run and free the updater on one thread. The serial
// receive interrupt only moves bytes into a stream buffer; everything else
// happens in the loop.
#pragma once

#include "kermit.h"

#include <quor/core/event_loop.h>
#include <quor/core/quor_string.h>
#include <quor/core/stream_buffer.h>
#include <quor_hal/quor_hal_serial.h>
#include <storage/storage.h>

#include <cstdint>

extern "C" {

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4, // not entered
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0, // install an image
    Si917BootloaderModeProbe = 1, // read the bootloader's version line only
} Si917BootloaderMode;

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

// One row of the speed menu: the bootloader's answer character and the speed.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudrate;

#define SL_UPDATER_BAUDRATE_COUNT 6
// Row = baud throttle: 921600, 460800, 230400, 115200, 38400, 9600.
extern const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct {
    QuorEventLoop* event_loop;
    QuorStreamBuffer* rx_buffer;
    QuorString* rx_string;
    QuorString* bootloader_version;
    QuorHalSerialHandle* serial_handle;
    QuorEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Period the idle timer was last started with (the loop applies timer
    // changes only at its next pass, so its own idea may lag behind).
    uint32_t idle_timer_period;
    // Tick of the dialogue's last step forward (a new state or an answered
    // Kermit packet): a peer that talks without ever getting anywhere does
    // not reset this, only the idle timer.
    uint32_t progress_tick;
    Si917BootloaderState progress_state;
    uint8_t progress_seq;
    // Bytes the receive interrupt had no room for since the loop last looked.
    volatile uint32_t rx_dropped;
    uint32_t rx_dropped_total;
} SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
// One attempt: FileNotFound when the image cannot be opened, Ok when the
// bootloader reported a successful install.
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);
// Restarts the co-processor into its bootloader only to read its version
// line ("BootLoader Version ..."); true when one was read. The text is in
// `bootloader_version`.
bool sl_updater_probe_version(SlUpdater* updater);
// Bytes dropped by the receive interrupt over the updater's life.
uint32_t sl_updater_get_rx_dropped(const SlUpdater* updater);
}
