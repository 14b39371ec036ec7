// UCPD model: the microcontroller's USB Type-C / Power Delivery port on the
// CC lines, as the sink driver programs it.
//
// With the CC detectors on in sink mode it reads each line's level (the
// Rp advertisement of the attached supply: 0 none, 1 default USB, 2 1.5 A,
// 3 3.0 A) and flags a Type-C event when a level changes. With the PHY
// receiver on, a message arriving on the selected line raises "ordered set
// detected" and, once it has crossed the wire, its bytes are in the
// receive DMA buffer and "message end" is flagged (with the error flag when
// no buffer was armed or it was too small); a Hard Reset raises its own
// flag. A transmission takes its bit time, reaches the supply and then
// flags "message sent". Interrupts follow the status and mask registers as
// a level: set while any unmasked flag is set.
#pragma once

#include "usb_supply_model.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class UcpdModel : public PdSink {
public:
    // SR bits.
    static constexpr uint32_t kTxis = 1U << 0;
    static constexpr uint32_t kTxMsgDisc = 1U << 1;
    static constexpr uint32_t kTxMsgSent = 1U << 2;
    static constexpr uint32_t kTxMsgAbt = 1U << 3;
    static constexpr uint32_t kHrstDisc = 1U << 4;
    static constexpr uint32_t kHrstSent = 1U << 5;
    static constexpr uint32_t kRxOrdDet = 1U << 9;
    static constexpr uint32_t kRxHrstDet = 1U << 10;
    static constexpr uint32_t kRxOvr = 1U << 11;
    static constexpr uint32_t kRxMsgEnd = 1U << 12;
    static constexpr uint32_t kRxErr = 1U << 13;
    static constexpr uint32_t kTypecEvt1 = 1U << 14;
    static constexpr uint32_t kTypecEvt2 = 1U << 15;
    static constexpr uint32_t kIrq = 106;

    void connect(UsbSupplyModel* usb);
    void power_on();

    // Register level (the port calls these).
    void enable(bool on);
    void set_rx_ordered_sets(uint32_t mask); // bit 0 SOP .. bit 3 Hard Reset (RXORDSETEN)
    void set_sink_mode(bool on); // ANAMODE sink, both detectors on
    void set_dead_battery(bool on);
    void set_interrupts(uint32_t mask);
    uint32_t interrupts();
    uint32_t status(); // SR with the two CC voltage states in bits 16..19
    void clear(uint32_t flags);
    uint8_t cc_state(uint8_t line);
    void select_line(uint8_t line); // PHYCCSEL: 1 CC1, 2 CC2
    void rx_enable(bool on);
    uint8_t rx_ordered_set();
    void rx_dma_start(uint8_t* buffer, uint32_t size);
    void rx_dma_stop();
    void transmit(const uint8_t* data, uint32_t size, uint8_t ordered_set);
    void transmit_hard_reset();

    // PdSink.
    void pd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) override;
    void pd_hard_reset() override;

    // Inspection: what the sink sent, in order (hard resets as empty).
    struct Sent {
        uint64_t cycles;
        uint8_t ordered_set;
        std::vector<uint8_t> bytes;
        bool hard_reset;
    };
    std::vector<Sent> sent();
    uint32_t messages_dropped(); // arrived while nothing listened
    bool receiving();
    uint8_t selected_line();
    bool dead_battery();

private:
    void levels_changed();
    void raise_locked(uint32_t flags);

    std::mutex mu_;
    UsbSupplyModel* usb_ = nullptr;
    bool enabled_ = false;
    bool sink_mode_ = false;
    bool dead_battery_ = true; // the pull-downs are on from reset until disabled
    uint32_t rx_sets_ = 0;
    uint32_t imr_ = 0;
    uint32_t sr_ = 0;
    uint8_t levels_[2] = {};
    uint8_t line_ = 0;
    bool rx_on_ = false;
    uint8_t rx_ordset_ = 0;
    uint8_t* rx_buffer_ = nullptr;
    uint32_t rx_size_ = 0;
    bool tx_busy_ = false;
    uint64_t generation_ = 0;
    std::vector<Sent> sent_;
    uint32_t dropped_ = 0;
};

} // namespace sim
