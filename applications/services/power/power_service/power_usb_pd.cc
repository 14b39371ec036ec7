// USB PD sink: CC handling, the protocol in the power service's loop, and
// the UCPD interrupt.
#include "power_usb_pd.h"

#include "power.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/mutex.h>
#include <quor/core/record.h>
#include <quor/core/semaphore.h>
#include <quor/core/timer.h>
#include <quor_hal/port/quor_port_ucpd.h>
#include <quor_hal/quor_hal_bus.h>
#include <quor_hal/quor_hal_dma.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_interrupt.h>

#include <cstring>

// Negotiates a USB-C supply in two halves that meet at one message queue. The interrupt turns CC
// changes, received messages and hard resets into PdMessage events, the timers and clients add
// polls, renewals and requests, and the loop's handler takes them one at a time. A usual
// attachment runs from a CC change through source capabilities, a 5 V request, Accept and PS_RDY
// to a report to the power service. tx_idle_sem guards the transmit buffer for both halves,
// cap_mutex the capabilities that other threads copy. The sink is allocated, its queue is attached
// to the loop, and then it is started once.
#define TAG "UsbPD"

namespace {

constexpr uint32_t kQueueSize = 16;
// The interrupt masks CC events after taking one and the poll unmasks them, so a bouncing plug
// posts about one state per period instead of flooding the queue.
constexpr uint32_t kCcPollMs = 500;
// A PPS source ends a contract that the sink does not renew in time, so the one-shot timer is
// started again after each PPS request.
constexpr uint32_t kPpsKeepAliveMs = 10000;
constexpr uint32_t kFirstTypecEventMs = 200;
// The longest message is a 2-byte header and seven 4-byte objects, 30 bytes, so it fits.
constexpr uint32_t kTxBufSize = 32;

// Levels 0 and 1 both give 500 mA, so a detached sink also has a figure to report.
constexpr uint32_t passive_current(uint8_t level) { return level == 2 ? 1500 : level == 3 ? 3000 : 500; }

// Message types (USB Power Delivery, revisions 2.0 and 3.0).
enum : uint8_t {
    // Control and data messages share their numbers: type 1 is GoodCRC without data objects and
    // Source Capabilities with them, so the object count has to be looked at before the type.
    PdMsgGoodCrc = 1,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPsRdy = 6,
    PdMsgGetSinkCaps = 8,
    PdMsgNotSupported = 16,
    PdMsgSourceCaps = 1, // data
    PdMsgRequest = 2, // data
    PdMsgSinkCaps = 4, // data
};

constexpr uint8_t kRevision30 = 2;
constexpr uint8_t kOrderedSetSop = 0;

// Fixed sink objects: 5 V and 9 V at 3 A, USB communications capable.
constexpr uint32_t kSinkCaps[2] = {0x0401912C, 0x0402D12C};

// The receive error flag is not in this set: the interrupt reads it from the status once a message
// ends. Hard reset detection is enabled separately in pd_start, so masking this set leaves it on.
constexpr uint32_t kMessageInterrupts = QuorPortUcpdFlagRxOrdDet | QuorPortUcpdFlagRxMsgEnd |
                                        QuorPortUcpdFlagTxMsgSent | QuorPortUcpdFlagTxMsgDisc |
                                        QuorPortUcpdFlagTxMsgAbt | QuorPortUcpdFlagTxis;
constexpr uint32_t kTypecInterrupts = QuorPortUcpdFlagTypecEvt1 | QuorPortUcpdFlagTypecEvt2;

// Headers are little-endian. The bytes A1 41 give 0x41A1: type 1, four objects, MessageID 0,
// revision field 2, and the source and DFP bits both set.
uint16_t header_of(const uint8_t* data) { return (uint16_t)(data[0] | data[1] << 8); }
uint8_t header_type(uint16_t h) { return h & 0x1F; }
uint8_t header_objects(uint16_t h) { return (h >> 12) & 7; }
uint8_t header_id(uint16_t h) { return (h >> 9) & 7; }
bool header_extended(uint16_t h) { return h & 0x8000; }
bool header_from_source_dfp(uint16_t h) { return (h & (1U << 8)) && (h & (1U << 5)); }
// The index counts from 0 and must be below the header's object count. Index 1 reads bytes 6 to 9;
// the highest possible, 6, ends at byte 29 of the 32.
uint32_t object_at(const uint8_t* data, uint8_t index) {
    const uint8_t* p = data + 2 + 4 * index;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

struct PowerUsbPd {
    QuorMessageQueue* message_queue;
    QuorTimer* cc_poll_timer;
    QuorTimer* pps_keep_alive_timer;
    // Taken before the transmit buffer is filled and given back by the interrupt when the message
    // ends, because the DMA still reads the buffer after the sending function has returned.
    QuorSemaphore* tx_idle_sem;
    QuorMutex* cap_mutex;
    // Written in the loop and copied out by power_usb_pd_get_capabilities, in both cases under
    // cap_mutex.
    PowerUsbPdCapability caps;
    // The supply asked for last. It becomes the current one on Accept, is reported on PS_RDY, and
    // its voltage and current are sent again to renew a PPS contract.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    // Both CC states as last posted, cc1 in the low half and cc2 in the high half: 3 and 0 give
    // 0x03. The initial 0xFF stands for nothing posted yet.
    uint8_t cc_irq_last;
    // The DMA writes into this message's data, so the interrupt copies it before arming the
    // receiver again.
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[kTxBufSize];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    // Counts hard resets over the whole attachment, not just those in a row; a line change or the
    // fallback clears it.
    uint8_t hrst_count;
    bool started;
    // Set while a PPS renewal is under way, so that its PS_RDY is not reported as a new contract.
    bool pps_keep_alive;
    // MessageID of the last message taken from the source (0xFF: none): a
    // source repeats a message whose GoodCRC it missed, and the repetition
    // is acknowledged but not acted on again.
    uint8_t rx_last_id;
};

namespace {

// For threads and timers, which may wait for room. The interrupt cannot wait, so it puts with a
// zero timeout and has to cope with a full queue.
void pd_post(PowerUsbPd* pd, const PdMessage* m) {
    quor_check(quor_message_queue_put(pd->message_queue, m, QuorWaitForever) == QuorStatusOk);
}

// Called from the loop's handlers, not from the interrupt, since it opens a record. The units are
// mV and mA.
void pd_report(uint32_t voltage, uint32_t current) {
    Power* power = static_cast<Power*>(quor_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage, current);
    quor_record_close(RECORD_POWER);
}

// Header of a message we send: sink, UFP, the source's revision.
uint16_t pd_header(PowerUsbPd* pd, uint8_t type, uint8_t objects, uint8_t id) {
    // The role bits 5 and 8 stay clear, which means UFP and sink. A Request with one object,
    // MessageID 0 and revision field 2 becomes 0x1082.
    return (uint16_t)((type & 0x1F) | (pd->src_rev_id & 3) << 6 | (id & 7) << 9 | (objects & 7) << 12);
}

void pd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // Waits for the previous message, a GoodCRC from the interrupt included, because both kinds
    // use tx_buf. The call returns once the transfer is started, not once it is sent.
    quor_check(quor_semaphore_acquire(pd->tx_idle_sem, QuorWaitForever) == QuorStatusOk);
    uint16_t h = pd_header(pd, type, count, pd->tx_msg_id);
    pd->tx_buf[0] = (uint8_t)h;
    pd->tx_buf[1] = (uint8_t)(h >> 8);
    // Objects go out lowest byte first, mirroring object_at.
    for(uint8_t i = 0; i < count; i++)
        for(int k = 0; k < 4; k++) pd->tx_buf[2 + 4 * i + k] = (uint8_t)(objects[i] >> (8 * k));
    pd->tx_len = (uint8_t)(2 + 4 * count);
    pd->tx_ord_set = QUOR_PORT_UCPD_TX_SOP;
    quor_port_ucpd_transmit(pd->tx_dma_ch, pd->tx_buf, pd->tx_len, pd->tx_ord_set);
}

void pd_send_not_supported(PowerUsbPd* pd) {
    // Not Supported came with revision 3.0; an older source gets Reject in its place.
    pd_transmit(pd, pd->src_rev_id == kRevision30 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

void pd_send_sink_caps(PowerUsbPd* pd) { pd_transmit(pd, PdMsgSinkCaps, kSinkCaps, 2); }

// From the interrupt: only when the transmitter is free at once. Holding
// the semaphore, it owns the transmit buffer too.
void pd_send_good_crc(PowerUsbPd* pd, uint8_t id) {
    // The interrupt cannot wait. Without a GoodCRC the source repeats its message, and
    // pd_handle_rx drops the copy by its MessageID.
    if(quor_semaphore_acquire(pd->tx_idle_sem, 0) != QuorStatusOk) return;
    // A GoodCRC carries the MessageID of the message it acknowledges, not the sink's own counter.
    uint16_t h = pd_header(pd, PdMsgGoodCrc, 0, id);
    pd->tx_buf[0] = (uint8_t)h;
    pd->tx_buf[1] = (uint8_t)(h >> 8);
    pd->tx_len = 2;
    pd->tx_ord_set = QUOR_PORT_UCPD_TX_SOP;
    quor_port_ucpd_transmit(pd->tx_dma_ch, pd->tx_buf, pd->tx_len, pd->tx_ord_set);
}

// The interrupt mask is changed by the loop and by the interrupt.
void pd_interrupts(uint32_t set, uint32_t clear) {
    // Reading and writing back the mask must not be split, or a change made by the interrupt in
    // between would be lost. A bit in both arguments ends up cleared.
    quor::CriticalSection cs;
    quor_port_ucpd_set_interrupts((quor_port_ucpd_interrupts() | set) & ~clear);
}

// More than a test: it also stores the source's revision, which the GoodCRC sent right after it
// already uses. Control type 1 is left out because a GoodCRC is itself not acknowledged.
bool pd_is_ack_required(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data) {
    if(ord_set != kOrderedSetSop) return false;
    uint16_t h = header_of(data);
    if(!header_from_source_dfp(h)) return false;
    pd->src_rev_id = (h >> 6) & 3;
    uint8_t type = header_type(h);
    if(header_objects(h) == 0) return type >= 2 && type <= 24;
    return (type >= 1 && type <= 12) || type == 15;
}

void pd_arm_rx(PowerUsbPd* pd) {
    quor_port_ucpd_rx_dma_start(pd->rx_dma_ch, pd->rx_msg.rx_done.data, PD_MESSAGE_DATA_SIZE);
}

void pd_isr(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    uint32_t sr = quor_port_ucpd_status();
    // Flags that are masked at the moment are ignored here, although sr still holds them for the
    // error check below.
    uint32_t active = sr & quor_port_ucpd_interrupts();

    if(active & kTypecInterrupts) {
        quor_port_ucpd_clear(kTypecInterrupts);
        // Masked until the next poll, which limits how often a moving contact can interrupt.
        pd_interrupts(0, kTypecInterrupts);
        uint8_t cc1 = quor_port_ucpd_cc_state(1);
        uint8_t cc2 = quor_port_ucpd_cc_state(2);
        uint8_t pair = (uint8_t)(cc1 | cc2 << 4);
        // The pair is remembered only after it was queued. With a full queue the old value stays,
        // so a later event can post the same state again.
        if(pair != pd->cc_irq_last) {
            PdMessage m = {};
            m.event = PdEventIdCCState;
            m.cc_state.cc1 = cc1;
            m.cc_state.cc2 = cc2;
            if(quor_message_queue_put(pd->message_queue, &m, 0) == QuorStatusOk) pd->cc_irq_last = pair;
        }
    }
    // The ordered set is known at the start of a message, its data at the end, so it is kept until
    // the end event puts both into one PdMessage.
    if(active & QuorPortUcpdFlagRxOrdDet) {
        pd->rx_irq_ord_set = quor_port_ucpd_rx_ordered_set();
        quor_port_ucpd_clear(QuorPortUcpdFlagRxOrdDet);
    }
    if(active & QuorPortUcpdFlagRxMsgEnd) {
        quor_port_ucpd_rx_dma_stop(pd->rx_dma_ch);
        bool error = sr & QuorPortUcpdFlagRxErr;
        quor_port_ucpd_clear(QuorPortUcpdFlagRxMsgEnd | QuorPortUcpdFlagRxErr | QuorPortUcpdFlagRxOvr);
        PdMessage m = {};
        if(error) {
            m.event = PdEventIdRxError;
            quor_message_queue_put(pd->message_queue, &m, 0);
        } else {
            // The copy brings the received data along; the event and ordered set are filled in
            // afterwards, as the DMA writes only the data bytes.
            m = pd->rx_msg;
            m.event = PdEventIdRxDone;
            m.rx_done.ord_set_type = pd->rx_irq_ord_set;
            // A message the loop will never see must not be acknowledged:
            // the source sends it again.
            if(quor_message_queue_put(pd->message_queue, &m, 0) == QuorStatusOk &&
               pd_is_ack_required(pd, m.rx_done.ord_set_type, m.rx_done.data))
                pd_send_good_crc(pd, header_id(header_of(m.rx_done.data)));
        }
        // Comes after the copy, because the next message lands in the same buffer. It is done
        // after an error too, or reception would stop there.
        pd_arm_rx(pd);
    }
    if(active & QuorPortUcpdFlagRxHrstDet) {
        quor_port_ucpd_clear(QuorPortUcpdFlagRxHrstDet);
        PdMessage m = {};
        m.event = PdEventIdHrst;
        quor_message_queue_put(pd->message_queue, &m, 0);
    }
    // The transmitter is free again however the last message ended.
    uint32_t tx_done = QuorPortUcpdFlagTxMsgSent | QuorPortUcpdFlagTxMsgDisc | QuorPortUcpdFlagTxMsgAbt;
    if(active & tx_done) {
        quor_port_ucpd_clear(tx_done);
        // Lets a waiting pd_transmit go on. Sent, discarded and aborted count alike, otherwise one
        // failed message would block all later ones.
        quor_semaphore_release(pd->tx_idle_sem);
    }
    if(active & QuorPortUcpdFlagTxis) quor_port_ucpd_clear(QuorPortUcpdFlagTxis);
    if(sr & QuorPortUcpdFlagHrstSent) quor_port_ucpd_clear(QuorPortUcpdFlagHrstSent);
}

// Expects cc_line and cc_line_level to be set already. It arms the DMA but does not enable the
// receiver: the callers do that afterwards, so the first message finds a buffer ready.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive;
    if(pd->cc_line) {
        quor_port_ucpd_select_line(pd->cc_line);
        // A new attachment starts its numbering afresh, and revision 3.0 is assumed until the
        // source's first message tells its own.
        pd->tx_msg_id = 0;
        pd->src_rev_id = kRevision30;
        pd->rx_last_id = 0xFF;
        pd_arm_rx(pd);
        pd_interrupts(kMessageInterrupts, 0);
        passive = passive_current(pd->cc_line_level);
    } else {
        quor_port_ucpd_rx_enable(false);
        quor_port_ucpd_rx_dma_stop(pd->rx_dma_ch);
        pd_interrupts(0, kMessageInterrupts);
        passive = passive_current(0);
    }
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    // The old source's offers no longer hold; with none left, a request finds nothing to choose
    // until new capabilities arrive.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    quor_mutex_release(pd->cap_mutex);
    pd_report(5000, passive);
}

// Exactly one line with a level selects it; none or both select none.
void pd_select_line(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if(cc2 && !cc1) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

void pd_timer_cc_poll(void* context) {
    PdMessage m = {};
    m.event = PdEventIdCCPoll;
    pd_post(static_cast<PowerUsbPd*>(context), &m);
}

void pd_timer_keep_alive(void* context) {
    PdMessage m = {};
    m.event = PdEventIdPpsKeepAlive;
    pd_post(static_cast<PowerUsbPd*>(context), &m);
}

bool wait_typec_event(void* context) {
    (void)context;
    return (quor_port_ucpd_status() & kTypecInterrupts) != 0;
}

// Runs in the loop from the start event and can hold it for about 200 ms while waiting for the
// first CC event.
void pd_start(PowerUsbPd* pd) {
    quor_check(!pd->started);
    quor_hal_gpio_init_simple(&gpio_usb_cc1, GpioModeAnalog);
    quor_hal_gpio_init_simple(&gpio_usb_cc2, GpioModeAnalog);
    quor_hal_bus_enable(QuorHalBusUCPD1);
    quor_hal_bus_enable(QuorHalBusCRC);
    quor_port_ucpd_init(QuorPortUcpdOrderedSetSop | QuorPortUcpdOrderedSetHardReset);
    quor_port_ucpd_dead_battery_disable();
    quor_check(quor_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    quor_check(quor_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    quor_port_ucpd_set_interrupts(kTypecInterrupts | QuorPortUcpdFlagRxHrstDet);
    quor_port_ucpd_sink_enable();
    // Nothing attached raises no event: a time-out instead of waiting for
    // ever, the line state is read below either way.
    for(uint32_t ms = 0; ms < kFirstTypecEventMs && !wait_typec_event(nullptr); ms++) quor_delay_ms(1);
    // The lines are read directly below, so the event that ended the wait is dropped before the
    // interrupt is installed.
    quor_port_ucpd_clear(kTypecInterrupts);
    quor_hal_interrupt_set_isr_ex(QuorHalInterruptIdUCPD1, QuorHalInterruptPriorityHighest, pd_isr, pd);

    uint8_t cc1 = quor_port_ucpd_cc_state(1);
    uint8_t cc2 = quor_port_ucpd_cc_state(2);
    // Keeps the interrupt from posting the state that is being handled here.
    pd->cc_irq_last = (uint8_t)(cc1 | cc2 << 4);
    pd_select_line(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if(pd->cc_line) {
        // The source starts over and sends its capabilities to a sink that
        // now listens.
        quor_port_ucpd_send_hard_reset();
        quor_port_ucpd_rx_enable(true);
    }

    // The first poll unmasks these, and from then on the interrupt follows the lines.
    pd_interrupts(0, kTypecInterrupts);
    quor_check(quor_timer_start(pd->cc_poll_timer, kCcPollMs) == QuorStatusOk);
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->started = true;
}

void pd_handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line, level;
    pd_select_line(cc1, cc2, &line, &level);
    // A new level on the same line does not count as a change, so a running contract is left
    // alone.
    if(line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    QUOR_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd_cc_line_change(pd);
    if(line) quor_port_ucpd_rx_enable(true);
}

// Replaces the stored capabilities with those of the message. It returns true for any non-empty
// list, even if no entry was of a kind that is kept.
bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t objects) {
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    size_t kept = 0;
    for(uint8_t p = 1; p <= objects; p++) {
        uint32_t pdo = object_at(data, (uint8_t)(p - 1));
        PowerUsbPdCap cap = {};
        uint32_t kind = pdo >> 30;
        if(kind == 0) {
            // Fixed supplies count in 50 mV and 10 mA steps: 180 and 300 mean 9000 mV and 3000 mA.
            cap.voltage_min = cap.voltage_max = ((pdo >> 10) & 0x3FF) * 50;
            cap.current_max = (pdo & 0x3FF) * 10;
            cap.is_fixed = true;
        } else if(kind == 3 && ((pdo >> 28) & 3) == 0) {
            // PPS ranges count in 100 mV and 50 mA steps: 33, 110 and 60 mean 3300 to 11000 mV at
            // 3000 mA.
            cap.voltage_min = ((pdo >> 8) & 0xFF) * 100;
            cap.voltage_max = ((pdo >> 17) & 0xFF) * 100;
            cap.current_max = (pdo & 0x7F) * 50;
            cap.is_fixed = false;
        } else {
            continue; // battery, variable and other supplies keep their position
        }
        if(cap.current_max > 3000) cap.current_max = 3000;
        // The position in the source's list, not in caps.cap: skipped entries leave gaps, and a
        // request has to name the source's number.
        cap.pdo_id = p;
        if(kept < POWER_USB_PD_CAPS_MAX) pd->caps.cap[kept++] = cap;
    }
    pd->caps.cap_number = kept;
    quor_mutex_release(pd->cap_mutex);
    return objects > 0;
}

// Prefers a fixed supply of exactly this voltage and takes a PPS range only if there is none.
// Among several matches the last one wins. Returns false, with nothing sent and the stored request
// unchanged, if no supply fits.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    const PowerUsbPdCap* chosen = nullptr;
    for(size_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerUsbPdCap& c = pd->caps.cap[i];
        if(c.is_fixed && c.voltage_min == voltage && c.current_max >= current) chosen = &c;
    }
    if(!chosen) {
        for(size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerUsbPdCap& c = pd->caps.cap[i];
            if(!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max && c.current_max >= current)
                chosen = &c;
        }
    }
    if(!chosen) {
        quor_mutex_release(pd->cap_mutex);
        return false;
    }
    // Copied because chosen points into the capabilities, which may be used only under the mutex,
    // while the supply kind is needed again after the release.
    PowerUsbPdCap cap = *chosen;
    // With 0 every current passes the search above, and the supply's own maximum is then
    // requested.
    if(current == 0) current = cap.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    // The position goes into the top bits; bits 25 and 24 state USB communication capability and
    // no USB suspend.
    uint32_t rdo = (uint32_t)cap.pdo_id << 28 | 1U << 25 | 1U << 24;
    if(cap.is_fixed) {
        QUOR_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        quor_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        // Operating and maximum current are the same, in 10 mA steps: 3000 mA puts 300 into both
        // fields.
        rdo |= (current / 10) << 10 | (current / 10);
    } else {
        QUOR_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        // PPS takes 20 mV and 50 mA steps: 9000 mV at 3000 mA gives 450 and 60. Division rounds
        // down, so 9010 mV also asks for 9000.
        rdo |= (voltage / 20) << 9 | (current / 50);
    }
    // Released before sending, because pd_transmit may wait for the transmitter and readers of the
    // capabilities should not wait with it.
    quor_mutex_release(pd->cap_mutex);
    pd_transmit(pd, PdMsgRequest, &rdo, 1);
    if(!cap.is_fixed) quor_check(quor_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == QuorStatusOk);
    return true;
}

void pd_handle_rx(PowerUsbPd* pd, const PdMessage* m) {
    // Messages that were still queued when the plug was pulled are dropped.
    if(!pd->cc_line) return;
    if(m->rx_done.ord_set_type != kOrderedSetSop) {
        QUOR_LOG_W(TAG, "Unknown Ordered Set type %u", m->rx_done.ord_set_type);
        return;
    }
    const uint8_t* data = m->rx_done.data;
    uint16_t h = header_of(data);
    if(!header_from_source_dfp(h)) return;
    uint8_t type = header_type(h);
    uint8_t objects = header_objects(h);
    // A GoodCRC carries the sink's MessageID, so it must neither be compared with the source's
    // last one nor replace it.
    if(!(objects == 0 && type == PdMsgGoodCrc)) {
        if(header_id(h) == pd->rx_last_id) return;
        pd->rx_last_id = header_id(h);
    }
    if(header_extended(h)) {
        pd_send_not_supported(pd);
        QUOR_LOG_W(TAG, "Unsupported ext msg %u", type);
    } else if(objects) {
        if(type == PdMsgSourceCaps) {
            if(pd_msg_parse_capabilities(pd, data, objects)) {
                // The first request goes through the queue like a client's. Its current of 0 asks
                // for all that the 5 V supply offers.
                PdMessage r = {};
                r.event = PdEventIdRequest;
                r.request_power.voltage_mv = 5000;
                r.request_power.current_ma = 0;
                pd_post(pd, &r);
            }
        } else {
            pd_send_not_supported(pd);
            QUOR_LOG_W(TAG, "Unsupported data msg %u", type);
        }
    } else {
        switch(type) {
        // The number moves on only when the source has confirmed the message, and wraps from 7 to
        // 0.
        case PdMsgGoodCrc: pd->tx_msg_id = (pd->tx_msg_id + 1) & 7; break;
        // Accept settles which supply was agreed, but the voltage may still be changing; the
        // report waits for PS_RDY.
        case PdMsgAccept:
            quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
            pd->caps.cap_id_current = pd->req_cap_id;
            quor_mutex_release(pd->cap_mutex);
            break;
        case PdMsgPsRdy:
            // A renewed PPS contract is the same contract: nothing to report.
            if(pd->pps_keep_alive)
                pd->pps_keep_alive = false;
            else
                pd_report(pd->req_voltage, pd->req_current);
            break;
        case PdMsgGetSinkCaps: pd_send_sink_caps(pd); break;
        default:
            pd_send_not_supported(pd);
            QUOR_LOG_W(TAG, "Unsupported control msg %u", type);
            break;
        }
    }
}

void pd_handle_hard_reset(PowerUsbPd* pd) {
    // A hard reset restarts the numbering on both sides. Keeping the old MessageID could make the
    // source's next message look like a repetition.
    pd->rx_last_id = 0xFF;
    pd->tx_msg_id = 0;
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    quor_timer_stop(pd->pps_keep_alive_timer);
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    pd->caps.cap_id_current = 0;
    quor_mutex_release(pd->cap_mutex);
    QUOR_LOG_W(TAG, "HRST");
    // The first two resets stop here and leave the receiver on for a new negotiation; the third
    // goes on to the fallback.
    if(++pd->hrst_count < 3) return;
    pd->hrst_count = 0;
    QUOR_LOG_W(TAG, "Fallback to passive mode");
    // Passive: the receiver off, the line kept, the Type-C current only.
    quor_port_ucpd_rx_enable(false);
    quor_port_ucpd_rx_dma_stop(pd->rx_dma_ch);
    // As the line is kept, pd_handle_cc_state sees no change, and the receiver stays off until the
    // line selection changes.
    pd_interrupts(0, kMessageInterrupts);
    uint32_t passive = passive_current(pd->cc_line_level);
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    quor_mutex_release(pd->cap_mutex);
    pd_report(5000, passive);
}

} // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(QuorMessageQueue** message_queue) {
    quor_check(message_queue);
    // The capability count and the started flag are not set below but are read later, so this
    // relies on zeroed memory.
    auto* pd = static_cast<PowerUsbPd*>(quor_malloc(sizeof(PowerUsbPd)));
    pd->message_queue = quor_message_queue_alloc(kQueueSize, sizeof(PdMessage));
    pd->cc_poll_timer = quor_timer_alloc(pd_timer_cc_poll, QuorTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = quor_timer_alloc(pd_timer_keep_alive, QuorTimerTypeOnce, pd);
    pd->tx_idle_sem = quor_semaphore_alloc(1, 1);
    pd->cap_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    pd->caps.passive_mode_current = passive_current(0);
    pd->cc_irq_last = 0xFF;
    pd->rx_last_id = 0xFF;
    pd->src_rev_id = kRevision30;
    pd->req_voltage = 5000;
    *message_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    quor_check(pd);
    PdMessage m = {};
    m.event = PdEventIdStart;
    pd_post(pd, &m);
}

// Returns once the request is queued. The outcome arrives later through the power service's
// update; a request that fits no supply produces none.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    quor_check(pd);
    PdMessage m = {};
    m.event = PdEventIdRequest;
    m.request_power.voltage_mv = voltage_mv;
    m.request_power.current_ma = current_ma;
    pd_post(pd, &m);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    quor_check(pd);
    quor_check(out);
    quor_mutex_acquire(pd->cap_mutex, QuorWaitForever);
    *out = pd->caps;
    quor_mutex_release(pd->cap_mutex);
}

void power_usb_pd_msg_handler(QuorEventLoopObject* object, void* context) {
    (void)object;
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage m;
    // The loop calls this when the queue holds a message, so nothing is waited for, and one
    // message is taken per call.
    quor_check(quor_message_queue_get(pd->message_queue, &m, 0) == QuorStatusOk);
    switch(m.event) {
    case PdEventIdCCState: pd_handle_cc_state(pd, m.cc_state.cc1, m.cc_state.cc2); break;
    case PdEventIdRxDone: pd_handle_rx(pd, &m); break;
    case PdEventIdRxError: QUOR_LOG_W(TAG, "Rx error"); break;
    case PdEventIdHrst: pd_handle_hard_reset(pd); break;
    case PdEventIdCCPoll:
        pd_interrupts(kTypecInterrupts, 0);
        break;
    case PdEventIdStart: pd_start(pd); break;
    case PdEventIdRequest: pd_send_request(pd, m.request_power.voltage_mv, m.request_power.current_ma); break;
    case PdEventIdPpsKeepAlive:
        // Set before the request goes out, so that the PS_RDY answering it is taken as a renewal.
        // pd_send_request clears it again if it picks a fixed supply.
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default: quor_crash("Invalid PD event");
    }
}
}
