/*
 * Answers the bootloader's text menu with a state machine that runs inside an event loop. A run
 * prepares the shared SlUpdater, takes the serial port, restarts the chip and blocks until a
 * handler stops the loop. Received bytes pass from the interrupt through rx_buffer into rx_string,
 * where sl_updater_handle_rx looks for the prompt of the current state, answers it and moves on;
 * during the upload the bytes go to the Kermit engine instead. An idle timer and a periodic tick
 * end a dialogue that falls silent or stands still. The result is read from bootloader_state after
 * the loop returns, so a handler must set the final state before stopping.
 */
#include "sl_updater.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor_hal/quor_hal_power.h>
#include <quor_hal/quor_hal_serial_control.h>

#include <cstring>

#define TAG "SlUpdater"

// Rows go from fastest to slowest, so a higher throttle means a slower link. The characters follow
// the bootloader's menu, not the row order: throttle 3 answers '5' and sets 115200.
const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

constexpr size_t kRxBufferSize = 512;
// Silence allowed until the install wait, where the idle timer callback swaps in the caller's
// install timeout.
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kInitialBaud = 115200;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kImageTypeDelayMs = 10;
constexpr uint8_t kKermitTimeoutSeconds = 2;
// 'U' is 0x55, a byte of alternating bits, which is the frame the auto baud mode used below
// measures.
constexpr uint8_t kLeader = 'U';
// Unmatched text is kept for prompts split across chunks, but a peer that
// talks without end must not eat the heap: past the cap only the tail,
// longer than any prompt, is kept.
constexpr size_t kRxStringCap = 2048;
constexpr size_t kRxStringKeep = 256;
// The idle timer only catches silence. A bootloader that keeps talking but
// never moves on (an error loop) would hold the update for ever; no step of
// the dialogue takes this long, not even a 9000-byte packet at 9600 baud.
constexpr uint32_t kStallLimitMs = 120000;

const char* const kPromptEnterU = "Enter 'U'";
// Prompts are compared byte for byte. The line ending belongs to the match, so the answer waits
// until the whole line has arrived.
const char* const kPromptBaudMenu = "Change UART Baud Rate\r\n";
const char* const kPromptBaudList = "5 115200\r\n";
const char* const kPromptBaudDone = "Baud Rate was updated successfully!";
const char* const kPromptNextCommand = "Enter Next Command";
const char* const kPromptSlotRadio = "Enter Wireless Image No(0-f)";
const char* const kPromptSlotApp = "Enter M4 Image No(1-f)";
const char* const kPromptSendRadio = "Send NWP firmware(*.rps) ";
const char* const kPromptSendApp = "Send MCU firmware(*.rps)";
const char* const kPromptInstallOk = "Upgradation Successful";
const char* const kPromptInstallFail = "Upgradation Failed";
const char* const kVersionLine = "BootLoader Version";

void report(SlUpdater* u, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if(u->progress_callback) u->progress_callback(phase, percentage, u->progress_callback_context);
}

// Where `needle` starts in the received text, or -1. The text may hold
// NULs (noise on the line), so this does not stop at one.
long find_in_rx(const SlUpdater* u, const char* needle) {
    const char* data = quor_string_get_cstr(u->rx_string);
    size_t size = quor_string_size(u->rx_string);
    size_t n = std::strlen(needle);
    // An empty needle counts as not found, so it can't trigger a state change.
    if(n == 0 || n > size) return -1;
    // The bound i + n <= size keeps memcmp inside the text: a 9-byte prompt in 10 received bytes
    // is tried at offsets 0 and 1.
    for(size_t i = 0; i + n <= size; i++)
        if(data[i] == needle[0] && std::memcmp(data + i, needle, n) == 0) return (long)i;
    return -1;
}

void send_byte(SlUpdater* u, uint8_t byte) { quor_hal_serial_tx(u->serial_handle, &byte, 1, QuorWaitForever); }

// The period is remembered because incoming data restarts the timer with the same value, and the
// tick compares it with the install timeout.
void idle_timer_start(SlUpdater* u, uint32_t period_ms) {
    u->idle_timer_period = period_ms;
    quor_event_loop_timer_start(u->idle_timer, period_ms);
}

// Leaves bootloader_state as it is: stopping in a state other than InstallSuccess makes the run a
// failure.
void sl_updater_stop(SlUpdater* u) {
    QUOR_LOG_I(TAG, "Stopping event loop, state: %d", (int)u->bootloader_state);
    quor_event_loop_stop(u->event_loop);
}

// ---- Kermit io ---------------------------------------------------------------

int32_t sl_updater_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* u = static_cast<SlUpdater*>(context);
    size_t got = storage_file_read(u->firmware_file, buffer, length);
    // A count of 0 alone would look like the end of the file, so the error state decides whether
    // the engine gets -1.
    if(storage_file_get_error(u->firmware_file) != FSE_OK) {
        QUOR_LOG_E(TAG, "Firmware file read error: %s", storage_error_get_desc(storage_file_get_error(u->firmware_file)));
        return -1;
    }
    if(u->progress_callback && got > 0) {
        // The position already includes the chunk just read. Dividing by size + 1 keeps the result
        // below 100: at the end of a 1000-byte file it is 100000 / 1001 = 99. The 64-bit
        // arithmetic keeps the product from overflowing on large images.
        uint64_t position = storage_file_tell(u->firmware_file);
        uint64_t size = storage_file_size(u->firmware_file);
        report(u, SlUpdaterProgressPhaseUploading, (uint8_t)(position * 100U / (size + 1U)));
    }
    return (int32_t)got;
}

int32_t sl_updater_serial_send(void* context, const uint8_t* bytes, size_t length) {
    auto* u = static_cast<SlUpdater*>(context);
    QUOR_LOG_T(TAG, "Sending %d bytes", (int)length);
    return (int32_t)quor_hal_serial_tx(u->serial_handle, bytes, length, QuorWaitForever);
}

// The engine gets this table with the updater as its context, which is how both functions get back
// from the void pointer to the file and the port.
const KermitIo kermit_io = {
    .src_file_read = sl_updater_file_read,
    .comms_send = sl_updater_serial_send,
};

// ---- reception -----------------------------------------------------------------

// Interrupt context: move what the port holds into the stream buffer. A
// buffer the loop has not drained yet loses the bytes that do not fit; the
// loop reports the loss.
void sl_updater_rx_callback(QuorHalSerialHandle* handle, QuorHalSerialRxEvent event, void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if(!(event & QuorHalSerialRxEventData)) return;
    // Bytes are gathered in groups of 16 to save stream buffer calls: 40 waiting bytes make two
    // sends of 16 and a last one of 8.
    uint8_t bytes[16];
    size_t n = 0;
    while(quor_hal_serial_rx_available(handle)) {
        bytes[n++] = quor_hal_serial_rx(handle);
        if(n == sizeof(bytes)) {
            // A timeout of 0, because an interrupt must not wait for room. If 10 of the 16 bytes
            // fit, the other 6 are counted as dropped.
            size_t sent = quor_stream_buffer_send(u->rx_buffer, bytes, n, 0);
            u->rx_dropped = u->rx_dropped + (uint32_t)(n - sent);
            n = 0;
        }
    }
    if(n) {
        size_t sent = quor_stream_buffer_send(u->rx_buffer, bytes, n, 0);
        u->rx_dropped = u->rx_dropped + (uint32_t)(n - sent);
    }
}

bool sl_updater_check_rx_for(SlUpdater* u, const char* prompt) {
    if(find_in_rx(u, prompt) < 0) return false;
    // A match clears the whole text, including what followed the prompt, so an old prompt can't be
    // matched again in a later state. Without a match the text stays and can be searched for
    // another prompt.
    quor_string_reset(u->rx_string);
    return true;
}

// Probe mode: the version line is in the menu text that ends with the
// speed-change line.
void take_version_line(SlUpdater* u) {
    long at = find_in_rx(u, kVersionLine);
    // Without a version line bootloader_version stays empty, which the probe branch turns into a
    // failure.
    if(at < 0) return;
    const char* data = quor_string_get_cstr(u->rx_string) + at;
    size_t rest = quor_string_size(u->rx_string) - (size_t)at;
    size_t n = 0;
    while(n < rest && data[n] != '\r' && data[n] != '\n' && data[n] != '\0') n++;
    // The line is kept from its label up to the first CR, LF or NUL, or to the end of the text:
    // "BootLoader Version 1.1\r\n" is stored without its line ending.
    quor_string_set_strn(u->bootloader_version, data, n);
}

// Takes at most one step per call, and is called once for each batch of received data. A state
// entered here first looks at the text on the next call.
void sl_updater_handle_rx(SlUpdater* u) {
    // The index is in range because sl_update_inner_run clamps the throttle before the loop
    // starts.
    const SlUpdaterBaudrate& row = sl_updater_baudrate[u->baud_throttle];
    switch(u->bootloader_state) {
    case Si917BootloaderStateInit:
        if(sl_updater_check_rx_for(u, kPromptEnterU)) {
            send_byte(u, kLeader);
            QUOR_LOG_I(TAG, "Leader sent: %c", kLeader);
            u->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        // A probe ends at the menu: it sends no menu choice, so neither the link speed nor the
        // stored image is changed.
        if(u->bootloader_mode == Si917BootloaderModeProbe) {
            if(find_in_rx(u, kPromptBaudMenu) >= 0) {
                take_version_line(u);
                quor_string_reset(u->rx_string);
                QUOR_LOG_I(TAG, "Bootloader: %s", quor_string_get_cstr(u->bootloader_version));
                u->bootloader_state = quor_string_empty(u->bootloader_version) ? Si917BootloaderStateInstallFail
                                                                                : Si917BootloaderStateInstallSuccess;
                sl_updater_stop(u);
            }
            break;
        }
        if(sl_updater_check_rx_for(u, kPromptBaudMenu)) {
            // The speed change is requested for every throttle, even when the chosen row equals
            // the initial 115200, so the dialogue has a single path.
            send_byte(u, 'b');
            QUOR_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            u->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(sl_updater_check_rx_for(u, kPromptBaudList)) {
            // The choice must be sent before the port changes speed, since the bootloader still
            // listens at the old one. For throttle 0, '4' goes out first, then the port is set to
            // 921600 and the leader follows at the new speed.
            send_byte(u, (uint8_t)row.choice[0]);
            QUOR_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
            quor_hal_serial_set_baud_rate(u->serial_handle, row.baudrate);
            QUOR_LOG_I(TAG, "Reference baud set %ld", (long)quor_hal_serial_get_baud_rate(u->serial_handle));
            send_byte(u, kLeader);
            // The worker, and with it this loop, waits in here; the receive
            // interrupt keeps filling the stream buffer meanwhile.
            if(quor_hal_serial_set_auto_baud_rate(u->serial_handle, QuorHalSerialAutoBaudRateMode0x55Frame,
                                                  kAutoBaudTimeoutMs)) {
                QUOR_LOG_I(TAG, "Baud rate auto set %ld", (long)quor_hal_serial_get_baud_rate(u->serial_handle));
            } else {
                // A failed measurement does not end the run. The state moves on either way, and
                // the next one waits for the bootloader to confirm the speed.
                QUOR_LOG_E(TAG, "Baud rate auto set failed");
            }
            u->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Sent before the text is checked, so the leader is repeated for each batch of data until
        // the confirmation is found, and once more with the batch that completes it.
        send_byte(u, kLeader);
        QUOR_LOG_I(TAG, "New Leader sent: %c", kLeader);
        if(sl_updater_check_rx_for(u, kPromptBaudDone)) {
            QUOR_LOG_I(TAG, "BL baud rate set to %ld", (long)row.baudrate);
            u->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(sl_updater_check_rx_for(u, kPromptNextCommand)) {
            quor_delay_ms(kImageTypeDelayMs);
            // The menu has separate entries for the two images: 'B' loads the radio stack, '4' the
            // application.
            uint8_t type = u->is_stack_image ? 'B' : '4';
            send_byte(u, type);
            QUOR_LOG_I(TAG, "Image type set to: %c", type);
            u->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        // The prompts give different ranges, 0-f for the radio and 1-f for the application; the
        // answers '0' and '1' are the first slot of each.
        if(sl_updater_check_rx_for(u, u->is_stack_image ? kPromptSlotRadio : kPromptSlotApp)) {
            uint8_t slot = u->is_stack_image ? '0' : '1';
            send_byte(u, slot);
            QUOR_LOG_I(TAG, "Image slot set to: %c", slot);
            u->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(sl_updater_check_rx_for(u, u->is_stack_image ? kPromptSendRadio : kPromptSendApp)) {
            QUOR_LOG_W(TAG, "Kermit init");
            // Set before the first packet goes out, so that the peer's reply is handed to the
            // engine and not searched for prompts. If the start fails, this state is left behind
            // and the run reports a failure.
            u->bootloader_state = Si917BootloaderStateKermitSend;
            if(!kermit_start(u->kermit, kKermitTimeoutSeconds)) {
                QUOR_LOG_E(TAG, "Kermit error");
                sl_updater_stop(u);
            }
        }
        break;
    case Si917BootloaderStateKermitSend:
        if(kermit_is_active(u->kermit)) {
            // The size is passed explicitly because packet bytes may include NUL. The text is
            // cleared after feeding, so the engine sees each byte once.
            size_t n = quor_string_size(u->rx_string);
            bool ok = n == 0 ||
                      kermit_feed_serial_data(u->kermit, reinterpret_cast<const uint8_t*>(quor_string_get_cstr(u->rx_string)), n);
            quor_string_reset(u->rx_string);
            if(!ok) {
                QUOR_LOG_E(TAG, "Kermit error");
                sl_updater_stop(u);
            }
        } else {
            // Reached with the first data after the peer acknowledged the break packet. That text
            // is not cleared, so the search for the install verdict includes it.
            QUOR_LOG_I(TAG, "Kermit upload complete");
            u->bootloader_state = Si917BootloaderStateWaitInstall;
            report(u, SlUpdaterProgressPhaseAwaitingInstall, 0);
        }
        break;
    case Si917BootloaderStateWaitInstall:
        if(sl_updater_check_rx_for(u, kPromptInstallOk)) {
            QUOR_LOG_W(TAG, "Install success");
            u->bootloader_state = Si917BootloaderStateInstallSuccess;
            sl_updater_stop(u);
        } else if(sl_updater_check_rx_for(u, kPromptInstallFail)) {
            QUOR_LOG_E(TAG, "Install failed");
            u->bootloader_state = Si917BootloaderStateInstallFail;
            sl_updater_stop(u);
        }
        break;
    // Data can still be handled between the verdict and the loop's actual stop; the stop is then
    // simply requested again.
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail: sl_updater_stop(u); break;
    default:
        QUOR_LOG_E(TAG, "Invalid state: %d", (int)u->bootloader_state);
        sl_updater_stop(u);
        break;
    }
}

void sl_updater_rx_buffer_callback(QuorEventLoopObject* object, void* context) {
    (void)object;
    auto* u = static_cast<SlUpdater*>(context);
    // Restarted with the period it runs with now.
    idle_timer_start(u, u->idle_timer_period);
    uint32_t dropped;
    {
        // Reading and clearing must be one step: a drop counted by the interrupt between the two
        // would be wiped out. Logging stays outside to keep the section short.
        quor::CriticalSection cs;
        dropped = u->rx_dropped;
        u->rx_dropped = 0;
    }
    if(dropped) {
        u->rx_dropped_total += dropped;
        QUOR_LOG_W(TAG, "Receive overrun: %lu bytes dropped", (unsigned long)dropped);
    }
    uint8_t chunk[64];
    size_t n;
    // Empties the buffer without waiting, so that the interrupt has its full room again before the
    // text is handled.
    while((n = quor_stream_buffer_receive(u->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t i = 0; i < n; i++) quor_string_push_back(u->rx_string, (char)chunk[i]);
    }
    // The Kermit state is exempt because trimming would cut bytes out of a packet. Elsewhere, 2100
    // bytes of text are cut from offset 1844, which leaves the last 256.
    if(u->bootloader_state != Si917BootloaderStateKermitSend && quor_string_size(u->rx_string) > kRxStringCap)
        quor_string_right(u->rx_string, quor_string_size(u->rx_string) - kRxStringKeep);
    sl_updater_handle_rx(u);
}

// ---- watchdog and install progress -------------------------------------------

void sl_update_idle_timer_callback(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    uint32_t install_period = (uint32_t)u->install_timeout_seconds * 1000U;
    // The first expiry in the install wait only switches periods. With a 30-second timeout, 3
    // seconds of silence bring the code here, and the run ends after 30 more; data arriving in
    // between restarts whichever period is current.
    if(u->bootloader_state == Si917BootloaderStateWaitInstall && u->idle_timer_period != install_period) {
        idle_timer_start(u, install_period);
        QUOR_LOG_I(TAG, "Setting install timeout to %d seconds", (int)u->install_timeout_seconds);
        return;
    }
    QUOR_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(u);
}

// Whether the dialogue moved on since the last look; false once it has
// stood still past the stall limit.
bool sl_updater_check_progress(SlUpdater* u) {
    uint32_t now = quor_get_tick();
    // The state stays the same during the whole upload, so the engine's sequence counter is what
    // shows movement there.
    if(u->bootloader_state != u->progress_state || u->kermit->seq_counter != u->progress_seq) {
        u->progress_state = u->bootloader_state;
        u->progress_seq = u->kermit->seq_counter;
        u->progress_tick = now;
        return true;
    }
    // Unsigned subtraction stays correct when the tick counter wraps: from 0xFFFFFF00 to 0x100
    // gives 512. The limit also covers the install wait, so an install timeout of more than two
    // minutes does not extend it.
    return now - u->progress_tick < kStallLimitMs;
}

void sl_updater_tick(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if(!sl_updater_check_progress(u)) {
        QUOR_LOG_E(TAG, "No progress in state %d", (int)u->bootloader_state);
        sl_updater_stop(u);
        return;
    }
    if(u->bootloader_state != Si917BootloaderStateWaitInstall) return;
    uint32_t period = u->idle_timer_period;
    // Until the idle timer callback has switched to the install timeout there is no install time
    // to show. The test for 0 protects the division below.
    if(period != (uint32_t)u->install_timeout_seconds * 1000U || period == 0) return;
    // The new period may not be applied yet: then nothing has elapsed.
    if(quor_event_loop_timer_get_interval(u->idle_timer) != period) return;
    uint32_t remaining = quor_event_loop_timer_get_remaining_time(u->idle_timer);
    uint32_t elapsed = remaining < period ? period - remaining : period;
    // This is the share of the timeout used up, not of the work done: 22500 ms left of 30000 gives
    // 25. New data restarts the timer, so the value can fall back.
    report(u, SlUpdaterProgressPhaseAwaitingInstall, (uint8_t)(elapsed * 100U / period));
}

SlUpdaterStatus sl_update_inner_run(SlUpdater* u, Si917BootloaderMode mode, uint8_t baud_throttle) {
    // Throttle 6 passes the caller's check but has no row of its own; it becomes 5, the 9600 row.
    u->baud_throttle = baud_throttle < SL_UPDATER_BAUDRATE_COUNT ? baud_throttle : SL_UPDATER_BAUDRATE_COUNT - 1;
    // Leftovers of an earlier run must go first: old text could match a prompt, and the progress
    // snapshot below copies the engine's counter after its reset.
    kermit_reset_state(u->kermit);
    quor_string_reset(u->rx_string);
    quor_stream_buffer_reset(u->rx_buffer);
    u->rx_dropped = 0;
    idle_timer_start(u, kIdleTimeoutMs);
    u->bootloader_mode = mode;
    u->bootloader_state = Si917BootloaderStateInit;
    u->progress_state = u->bootloader_state;
    u->progress_seq = u->kermit->seq_counter;
    u->progress_tick = quor_get_tick();

    u->serial_handle = quor_hal_serial_control_acquire(QuorHalSerialIdUsart2);
    if(!u->serial_handle) {
        QUOR_LOG_E(TAG, "Serial port is busy");
        // The timer was started before the port was acquired, so this early return has to stop it
        // itself.
        quor_event_loop_timer_stop(u->idle_timer);
        return SlUpdaterStatusFailure;
    }
    quor_hal_serial_init(u->serial_handle, kInitialBaud);
    // Reception is set up before the chip is restarted, so that the bootloader's first prompt is
    // not missed.
    quor_hal_serial_set_rx_callback(u->serial_handle, sl_updater_rx_callback, u);
    quor_hal_serial_async_rx_start(u->serial_handle, false);

    quor_hal_power_reset_917(true);
    send_byte(u, 0x00);

    quor_event_loop_run(u->event_loop);

    // Timeouts, stalls and Kermit errors leave some other state behind, and all of them become
    // Failure.
    SlUpdaterStatus status =
        u->bootloader_state == Si917BootloaderStateInstallSuccess ? SlUpdaterStatusOk : SlUpdaterStatusFailure;

    quor_event_loop_timer_stop(u->idle_timer);
    quor_hal_power_reset_917(false);
    // Reception stops before the callback is removed and the port is released, so the interrupt
    // can't use this updater after the run.
    quor_hal_serial_async_rx_stop(u->serial_handle);
    quor_hal_serial_set_rx_callback(u->serial_handle, nullptr, nullptr);
    quor_hal_serial_control_release(u->serial_handle);
    // A null handle marks the updater as idle; free, run and probe check for it.
    u->serial_handle = nullptr;
    return status;
}

} // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    QUOR_LOG_I(TAG, "Starting");
    // The serial handle, the progress callback and the drop counters are not set here, so this
    // relies on quor_malloc returning zeroed memory.
    auto* u = static_cast<SlUpdater*>(quor_malloc(sizeof(SlUpdater)));
    u->event_loop = quor_event_loop_alloc();
    // The trigger level of 1 lets a single received byte wake the loop.
    u->rx_buffer = quor_stream_buffer_alloc(kRxBufferSize, 1);
    u->rx_string = quor_string_alloc();
    u->bootloader_version = quor_string_alloc();
    u->kermit = kermit_alloc(&kermit_io, u);
    u->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    u->firmware_file = storage_file_alloc(u->storage);
    u->install_timeout_seconds = 1;
    u->baud_throttle = 0;
    u->bootloader_state = Si917BootloaderStateInit;
    u->idle_timer = quor_event_loop_timer_alloc(u->event_loop, sl_update_idle_timer_callback,
                                                QuorEventLoopTimerTypePeriodic, u);
    quor_event_loop_subscribe_stream_buffer(u->event_loop, u->rx_buffer, QuorEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, u);
    quor_event_loop_tick_set(u->event_loop, kTickMs, sl_updater_tick, u);
    return u;
}

void sl_updater_free(SlUpdater* updater) {
    quor_check(updater);
    // The port is held only during a run, so this catches freeing the updater from inside its own
    // progress callback.
    quor_check(updater->serial_handle == nullptr);
    // Tick, subscription and timer are detached from the loop before it is freed, and the stream
    // buffer goes only after its subscription. Likewise the file is freed before the storage
    // record is closed.
    quor_event_loop_tick_set(updater->event_loop, 0, nullptr, nullptr);
    quor_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    quor_event_loop_timer_free(updater->idle_timer);
    quor_event_loop_free(updater->event_loop);
    quor_stream_buffer_free(updater->rx_buffer);
    storage_file_free(updater->firmware_file);
    quor_record_close(RECORD_STORAGE);
    kermit_free(updater->kermit);
    quor_string_free(updater->bootloader_version);
    quor_string_free(updater->rx_string);
    quor_free(updater);
    QUOR_LOG_I(TAG, "Stopped");
}

// The context is kept as a bare pointer and stays the caller's: it must remain valid for as long
// as runs can report progress.
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    quor_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    quor_check(updater);
    quor_check(firmware_path);
    quor_check(updater->serial_handle == nullptr);
    quor_check(baud_throttle <= 6);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    if(!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUOR_LOG_E(TAG, "Failed to open firmware file");
        // A failed open still leaves the handle to be closed before reuse.
        storage_file_close(updater->firmware_file);
        // Returned for any failed open, before the co-processor has been touched.
        return SlUpdaterStatusFileNotFound;
    }
    SlUpdaterStatus status = sl_update_inner_run(updater, Si917BootloaderModeDefault, baud_throttle);
    // Closed after success and failure alike, so the next run can reopen the image and send it
    // from the start.
    storage_file_close(updater->firmware_file);
    return status;
}

bool sl_updater_probe_version(SlUpdater* updater) {
    quor_check(updater);
    quor_check(updater->serial_handle == nullptr);
    // Cleared first because a non-empty version is what counts as success; an old one would hide a
    // failed read.
    quor_string_reset(updater->bootloader_version);
    // Row 3 is the initial 115200, but a probe stops before the speed change and does not use it.
    return sl_update_inner_run(updater, Si917BootloaderModeProbe, 3) == SlUpdaterStatusOk;
}

// The total is updated when the loop handles received data and is not reset between runs.
uint32_t sl_updater_get_rx_dropped(const SlUpdater* updater) {
    quor_check(updater);
    return updater->rx_dropped_total;
}
}
