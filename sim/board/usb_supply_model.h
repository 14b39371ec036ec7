// USB supply model: what is plugged into the board's USB-C port - nothing,
// a plain 5 V source that advertises its current on CC (default USB,
// 1.5 A or 3.0 A), or a USB Power Delivery source.
//
// The supply drives VBUS (the charger model watches it) and one CC line,
// or both with an odd cable (the UCPD model reads the level). A PD source
// also talks on CC: after attach and after every hard reset it sends its
// Source_Capabilities (fixed and programmable objects) every 150 ms until
// the sink acknowledges, answers a valid Request with Accept and, once its
// output has moved, PS_RDY; it replies GoodCRC to everything it receives,
// asks once for the sink's capabilities after the first contract, expects a
// PPS contract to be renewed within 15 s, and starts over on a hard reset.
// Messages take their bit time on the wire (BMC at 300 kbit/s). Its faults
// make it send hard resets after its first contracts or stay silent.
#pragma once

#include "fault.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct PdSourceCapability {
    bool fixed = true;
    uint32_t mv_min = 5000; // fixed: the voltage
    uint32_t mv_max = 5000;
    uint32_t ma = 3000;
};

struct UsbSupplyConfig {
    enum class Kind : uint8_t { None, Plain, Pd };
    Kind kind = Kind::Plain;
    uint8_t rp_level = 2; // CC advertisement: 1 default USB, 2 1.5 A, 3 3.0 A
    uint8_t cc_line = 1; // 1 CC1, 2 CC2, 3 both (an unusual cable)
    std::vector<PdSourceCapability> caps; // Pd: in message order (first must be 5 V fixed)
    uint8_t revision = 2; // PD specification revision of the source (1: 2.0, 2: 3.0)
    bool plugged_at_start = true; // false: it comes with plug()

    // "none", "usb[:500|1500|3000]" or "pd[:CAP,CAP...]" with CAP as
    // "9V/2A" (fixed) or "3.3-11V/3A" (programmable); an optional ",cc2" or
    // ",both" picks the CC line. Empty string on success.
    static std::string parse(const std::string& text, UsbSupplyConfig* out);
    std::string describe() const;
};

// The sink's end of the CC wire (the UCPD model).
class PdSink {
public:
    virtual ~PdSink() = default;
    // A message from the source has crossed the wire: its ordered set
    // (0 SOP) and its bytes (header and data objects).
    virtual void pd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) = 0;
    virtual void pd_hard_reset() = 0;
};

class UsbSupplyModel {
public:
    static constexpr uint8_t kOrderedSetSop = 0;
    static constexpr uint64_t kNever = UINT64_MAX;

    static std::span<const FaultSpec> faults();

    // Power-on: what is plugged in when the board powers up (no events).
    void power_on(const UsbSupplyConfig& config);
    // Before the run: what is plugged in from power-on (no events; the
    // wiring stays).
    void configure(const UsbSupplyConfig& config);
    // The run has begun: a PD source starts talking.
    void start();
    const UsbSupplyConfig& config() const { return config_; }
    void connect(PdSink* sink) { sink_ = sink; }
    // Called on every change of VBUS or of the CC levels.
    void add_listener(std::function<void()> listener);

    // Plugs the configured supply in or out now (VBUS, CC and the PD
    // source follow).
    void plug();
    void unplug();
    bool plugged();
    uint32_t vbus_mv();
    // The current the supply delivers at most: its CC advertisement, or
    // the current of the PD contract.
    uint32_t current_limit_ma();
    // Rp level on CC1 (line 1) or CC2 (line 2): 0 nothing.
    uint8_t cc_level(uint8_t line);

    // From the sink (the UCPD model) once a message or hard reset has
    // crossed the wire.
    void sink_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes);
    void sink_hard_reset();

    // Faults.
    void set_hard_resets_after_contract(uint32_t count) { hard_resets_left_ = count; }
    void set_silent(bool silent) { silent_ = silent; }

    // Inspection.
    struct Contract {
        uint8_t position = 0; // 0: none (implicit 5 V)
        uint32_t mv = 5000;
        uint32_t ma = 0;
    };
    Contract contract();
    uint32_t hard_resets_received();
    uint32_t hard_resets_sent();
    uint32_t requests();
    // The MessageID the source gives its next message.
    uint8_t next_message_id();
    std::vector<uint32_t> sink_capabilities(); // the sink's answer to Get_Sink_Cap
    std::vector<std::string> log(); // what the source saw and did

private:
    void changed_locked(std::unique_lock<std::mutex>& lk);
    void start_source_locked(uint64_t delay_cycles);
    void send_locked(std::vector<uint8_t> bytes, uint64_t delay_cycles, bool expect_ack);
    void send_control_locked(uint8_t type, uint64_t delay_cycles);
    void pump_locked();
    void acked_locked();
    void caps_due(uint64_t generation);
    void transmit(uint64_t generation);
    void ack_timeout(uint64_t generation, uint64_t token);
    void source_hard_reset_locked(const char* why);
    void handle_request_locked(uint32_t rdo);
    void ps_ready(uint64_t generation);
    void pps_timeout(uint64_t generation, uint64_t token);
    std::vector<uint8_t> caps_message_locked();
    std::vector<uint8_t> header_locked(uint8_t type, uint8_t objects);
    void note_locked(const std::string& text);

    std::mutex mu_;
    UsbSupplyConfig config_;
    PdSink* sink_ = nullptr;
    std::vector<std::function<void()>> listeners_;
    bool plugged_ = false;
    uint32_t vbus_mv_ = 0;

    // PD source protocol.
    uint64_t generation_ = 0; // bumped on plug, unplug and hard reset
    uint8_t tx_id_ = 0;
    uint64_t ack_token_ = 0;
    struct Pending {
        std::vector<uint8_t> bytes;
        uint64_t not_before;
        bool expect_ack; // false: capabilities, repeated by their interval instead
    };
    std::deque<Pending> txq_;
    bool sending_ = false; // the queue's head is on the wire or waits for its GoodCRC
    bool awaiting_ack_ = false;
    uint32_t retries_ = 0;
    bool caps_acked_ = false;
    uint32_t caps_sent_ = 0;
    Contract contract_;
    Contract pending_;
    bool asked_sink_caps_ = false;
    uint64_t pps_token_ = 0;
    uint32_t hard_resets_left_ = 0;
    bool hard_reset_pending_ = false;
    bool silent_ = false;
    uint32_t hard_resets_received_ = 0;
    uint32_t hard_resets_sent_ = 0;
    uint32_t requests_ = 0;
    std::vector<uint32_t> sink_caps_;
    std::vector<std::string> log_;
    uint64_t wire_free_at_ = 0;
};

} // namespace sim
