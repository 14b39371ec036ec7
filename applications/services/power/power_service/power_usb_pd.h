// USB Power Delivery sink on the UCPD port.
//
// It watches the CC lines, learns what a plain Type-C source offers
// (500, 1500 or 3000 mA), takes a PD source's capabilities, requests a
// fixed or programmable (PPS) supply, answers what a sink must answer,
// keeps a PPS contract alive and falls back to the passive Type-C current
// after the third hard reset. Every settled contract or fallback is
// reported to the power service (power_on_usb_pd_update).
//
// All protocol work runs in the power service's event loop, which reads
// the sink's queue through power_usb_pd_msg_handler; the UCPD interrupt
// only posts events, frees the transmitter and acknowledges messages.
#pragma once

#include <quor/core/event_loop.h>
#include <quor/core/message_queue.h>

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct PowerUsbPd PowerUsbPd;

#define POWER_USB_PD_CAPS_MAX 7

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint8_t pdo_id; // position in the source's message, from 1
    bool is_fixed;
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current; // mA
    size_t cap_number;
    uint8_t cc_line; // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current; // position of the accepted contract, 0 none
    PowerUsbPdCap cap[POWER_USB_PD_CAPS_MAX];
} PowerUsbPdCapability;

typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

#define PD_MESSAGE_DATA_SIZE 32

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_DATA_SIZE]; // header, then data objects
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

// Creates the sink (queue, timers, semaphore, mutex), not started; hands
// out its queue for the event loop.
PowerUsbPd* power_usb_pd_alloc(QuorMessageQueue** message_queue);
// Posts the start (once; a second start is a fatal check).
void power_usb_pd_start(PowerUsbPd* pd);
// Asks for `voltage_mv`; a current of 0 means the most the chosen
// capability offers.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);
// Event-loop callback of the sink's queue (context: the sink).
void power_usb_pd_msg_handler(QuorEventLoopObject* object, void* context);
}
