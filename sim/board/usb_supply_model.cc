/*
 * Plays the supply on a USB-C cable: nothing, a plain 5 V source, or a Power Delivery source that
 * offers capabilities, judges requests and moves VBUS. Outgoing messages wait in txq_ and leave
 * one at a time through pump_locked() and transmit(), until the sink's GoodCRC or ack_timeout()
 * lets the next one go. Delayed protocol steps carry the generation_ they were scheduled under;
 * plugging, unplugging, configuring and hard resets raise it, so stale steps drop out. Methods
 * ending in _locked need mu_ held, while the sink and the listeners are called with it released.
 */
#include "usb_supply_model.h"

#include "board.h"

#include <host_kernel.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr uint64_t kUs = host_kernel::kCyclesPerUs;
// One kernel tick serves as the millisecond in all the times below.
constexpr uint64_t kMs = host_kernel::kCyclesPerTick;

// Control and data message types as both ends use them.
enum : uint8_t {
    kCtrlGoodCrc = 1,
    kCtrlAccept = 3,
    kCtrlReject = 4,
    kCtrlPsRdy = 6,
    kCtrlGetSourceCap = 7,
    kCtrlGetSinkCap = 8,
    kCtrlSoftReset = 13,
    kCtrlNotSupported = 16,
    // Data types reuse the control numbers: 1 is GoodCRC without data objects and source
    // capabilities with them. A type therefore means something only together with the header's
    // object count.
    kDataSourceCaps = 1,
    kDataRequest = 2,
    kDataSinkCaps = 4,
};

// Fifty announcements 150 ms apart keep an unanswered source offering for about 7.5 s.
constexpr uint32_t kCapsIntervalMs = 150;
constexpr uint32_t kCapsCount = 50;
constexpr uint32_t kFirstCapsMs = 200;
constexpr uint32_t kAckTimeoutUs = 3000; // lenient: the sink answers from its interrupt
// Counted after the first attempt, so a message goes out at most three times.
constexpr uint32_t kRetries = 2;
constexpr uint32_t kSrcTransitionMs = 30;
constexpr uint32_t kPpsTimeoutMs = 15000;
constexpr uint32_t kHardResetRecoverMs = 300;

// BMC at 300 kbit/s: preamble, SOP, 4b5b bytes, CRC and EOP.
uint64_t wire_cycles(size_t bytes) { return (uint64_t)((64 + 20 + bytes * 10 + 40 + 5) * 10 / 3) * kUs / 1; }

// Reads four bytes without a bounds check; sink_message() compares the length with the object
// count before it gets here.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Accepts a number followed by exactly one V, above 0 and up to 21: "9V" gives 9000, while "9",
// "9Vx" and "22V" fail and leave *mv as it was.
bool parse_volts(const std::string& s, uint32_t* mv) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if(!end || end == s.c_str() || (*end != 'V' && *end != 'v') || end[1] || v <= 0 || v > 21) return false;
    *mv = (uint32_t)std::lround(v * 1000);
    return true;
}

bool parse_amps(const std::string& s, uint32_t* ma) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if(!end || end == s.c_str() || (*end != 'A' && *end != 'a') || end[1] || v <= 0 || v > 5) return false;
    *ma = (uint32_t)std::lround(v * 1000);
    return true;
}

// Returns an empty string on success and the complaint otherwise, in which case *cap may be half
// filled. "3.3-11V/3A" becomes a programmable range from 3300 to 11000 mV at 3000 mA.
std::string parse_cap(const std::string& text, PdSourceCapability* cap) {
    size_t slash = text.find('/');
    if(slash == std::string::npos) return "'" + text + "': a capability is VOLTS/AMPS, like 9V/2A or 3.3-11V/3A";
    std::string volts = text.substr(0, slash);
    if(!parse_amps(text.substr(slash + 1), &cap->ma)) return "'" + text + "': the current must be like 2A";
    size_t dash = volts.find('-');
    if(dash == std::string::npos) {
        cap->fixed = true;
        if(!parse_volts(volts, &cap->mv_min)) return "'" + text + "': the voltage must be like 9V";
        cap->mv_max = cap->mv_min;
    } else {
        cap->fixed = false;
        // Only the upper end is written with its unit, so the lower one gets a V appended to
        // satisfy parse_volts().
        if(!parse_volts(volts.substr(0, dash) + "V", &cap->mv_min) || !parse_volts(volts.substr(dash + 1), &cap->mv_max) ||
           cap->mv_min >= cap->mv_max)
            return "'" + text + "': a programmable range must be like 3.3-11V";
    }
    return "";
}

} // namespace

// ---- configuration -------------------------------------------------------------

std::string UsbSupplyConfig::parse(const std::string& text, UsbSupplyConfig* out) {
    // Everything is gathered in a local copy, so *out stays untouched when the text is refused.
    UsbSupplyConfig c;
    std::string kind = text.substr(0, text.find(':'));
    std::vector<std::string> items;
    if(text.find(':') != std::string::npos) {
        std::string rest = text.substr(text.find(':') + 1);
        size_t start = 0;
        for(size_t comma; (comma = rest.find(',', start)) != std::string::npos; start = comma + 1)
            items.push_back(rest.substr(start, comma - start));
        // The piece after the last comma is added even when empty, so "usb:" yields one empty item
        // and is refused below instead of passing as "usb".
        items.push_back(rest.substr(start));
    }
    // The CC line, wherever it is in the list.
    for(auto it = items.begin(); it != items.end();) {
        if(*it == "cc1" || *it == "cc2" || *it == "both") {
            // A bit mask that cc_level() tests: 1 for CC1, 2 for CC2, 3 for both. These options
            // are taken out of the list, so the branches below see only currents or capabilities.
            c.cc_line = *it == "cc1" ? 1 : *it == "cc2" ? 2 : 3;
            it = items.erase(it);
        } else if(*it == "rev2") {
            c.revision = 1;
            it = items.erase(it);
        } else {
            ++it;
        }
    }
    if(kind == "none") {
        if(!items.empty()) return "none takes nothing after it";
        c.kind = Kind::None;
    } else if(kind == "usb") {
        c.kind = Kind::Plain;
        if(items.size() > 1) return "usb takes one current: 500, 1500 or 3000";
        if(!items.empty()) {
            if(items[0] == "500") c.rp_level = 1;
            else if(items[0] == "1500") c.rp_level = 2;
            else if(items[0] == "3000") c.rp_level = 3;
            else return "usb: the advertised current is 500, 1500 or 3000";
        }
    } else if(kind == "pd") {
        c.kind = Kind::Pd;
        c.rp_level = 3;
        if(items.empty()) items = {"5V/3A", "9V/2A"};
        for(const std::string& item : items) {
            PdSourceCapability cap;
            std::string err = parse_cap(item, &cap);
            if(!err.empty()) return err;
            c.caps.push_back(cap);
        }
        // The message header has three bits for the object count, so 7 is the most it can express.
        if(c.caps.size() > 7) return "a source offers at most 7 capabilities";
        // Index 0 is there in any case, because an empty list was replaced by the default offer
        // above.
        if(!c.caps[0].fixed || c.caps[0].mv_min != 5000) return "the first capability must be 5V fixed";
    } else {
        return "'" + kind + "': none, usb or pd";
    }
    *out = c;
    return "";
}

std::string UsbSupplyConfig::describe() const {
    if(kind == Kind::None) return "unplugged";
    char buf[64];
    std::string s;
    if(kind == Kind::Plain) {
        static const char* level[] = {"", "500 mA", "1.5 A", "3 A"};
        s = std::string("5 V source advertising ") + level[rp_level & 3];
    } else {
        s = "PD source";
        for(const PdSourceCapability& c : caps) {
            if(c.fixed)
                std::snprintf(buf, sizeof buf, " %.1fV/%.2fA", c.mv_min / 1000.0, c.ma / 1000.0);
            else
                std::snprintf(buf, sizeof buf, " %.1f-%.1fV/%.2fA", c.mv_min / 1000.0, c.mv_max / 1000.0, c.ma / 1000.0);
            s += buf;
        }
    }
    if(cc_line == 2) s += ", CC2";
    if(cc_line == 3) s += ", both CC lines";
    return s;
}

// ---- plug and wire ------------------------------------------------------------------

void UsbSupplyModel::power_on(const UsbSupplyConfig& config) {
    {
        // Listeners and the sink have to be registered again after this. The lock ends with the
        // block because configure() takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lk(mu_);
        listeners_.clear();
        sink_ = nullptr;
    }
    configure(config);
}

void UsbSupplyModel::configure(const UsbSupplyConfig& config) {
    std::lock_guard<std::mutex> lk(mu_);
    config_ = config;
    plugged_ = config.kind != UsbSupplyConfig::Kind::None && config.plugged_at_start;
    vbus_mv_ = plugged_ ? 5000 : 0;
    // Events scheduled under the former configuration find another generation and drop out.
    generation_++;
    contract_ = Contract{};
    // The fault settings are cleared here as well, so they must be applied after the last
    // configure().
    hard_resets_left_ = 0;
    silent_ = false;
    hard_resets_received_ = hard_resets_sent_ = requests_ = 0;
    sink_caps_.clear();
    log_.clear();
    wire_free_at_ = 0;
}

void UsbSupplyModel::start() {
    std::lock_guard<std::mutex> lk(mu_);
    // A supply plugged in from the beginning gets its first capabilities event here, since
    // configure() only sets the state; one plugged in later gets it from plug().
    if(plugged_ && config_.kind == UsbSupplyConfig::Kind::Pd) start_source_locked(kFirstCapsMs * kMs);
}

void UsbSupplyModel::add_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lk(mu_);
    listeners_.push_back(std::move(listener));
}

// Works on a copy of the list with the lock released, so a listener may call back into the model
// or add another listener. The state can be different when this returns, which is why callers do
// it as their last step.
void UsbSupplyModel::changed_locked(std::unique_lock<std::mutex>& lk) {
    auto listeners = listeners_;
    lk.unlock();
    for(auto& l : listeners) l();
    lk.lock();
}

void UsbSupplyModel::plug() {
    std::unique_lock<std::mutex> lk(mu_);
    if(plugged_ || config_.kind == UsbSupplyConfig::Kind::None) return;
    plugged_ = true;
    vbus_mv_ = 5000;
    generation_++;
    contract_ = Contract{};
    asked_sink_caps_ = false;
    note_locked("plugged in");
    if(config_.kind == UsbSupplyConfig::Kind::Pd) start_source_locked(kFirstCapsMs * kMs);
    changed_locked(lk);
}

void UsbSupplyModel::unplug() {
    std::unique_lock<std::mutex> lk(mu_);
    if(!plugged_) return;
    plugged_ = false;
    vbus_mv_ = 0;
    generation_++;
    // The transmit event in flight will drop out by its generation and never clear sending_. Left
    // set, that flag would stop pump_locked() for good.
    txq_.clear();
    sending_ = awaiting_ack_ = false;
    contract_ = Contract{};
    note_locked("unplugged");
    changed_locked(lk);
}

bool UsbSupplyModel::plugged() {
    std::lock_guard<std::mutex> lk(mu_);
    return plugged_;
}

uint32_t UsbSupplyModel::vbus_mv() {
    std::lock_guard<std::mutex> lk(mu_);
    return vbus_mv_;
}

uint32_t UsbSupplyModel::current_limit_ma() {
    std::lock_guard<std::mutex> lk(mu_);
    if(!plugged_) return 0;
    // A position of 0 means no contract, and then the current advertised on CC applies.
    if(contract_.position) return contract_.ma;
    static const uint32_t rp_ma[] = {500, 500, 1500, 3000};
    return rp_ma[config_.rp_level & 3];
}

uint8_t UsbSupplyModel::cc_level(uint8_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!plugged_) return 0;
    // The line argument is a bit like those in cc_line, so a supply on both lines answers for 1
    // and for 2.
    return (config_.cc_line & line) ? config_.rp_level : 0;
}

// ---- PD source ---------------------------------------------------------------------

void UsbSupplyModel::note_locked(const std::string& text) {
    char t[32];
    std::snprintf(t, sizeof t, "%10.3f ms ", (double)host_kernel::now_cycles() / (double)kMs);
    log_.push_back(t + text);
}

std::vector<uint8_t> UsbSupplyModel::header_locked(uint8_t type, uint8_t objects) {
    // Type in bits 0 to 4, revision in 6 and 7, id in 9 to 11, object count in 12 to 14, low byte
    // first. Accept (3) with revision 1 and id 0 is 0x0163, sent as 0x63, 0x01.
    uint16_t h = (uint16_t)(type & 0x1F) | 1U << 5 /* DFP */ | (uint16_t)((config_.revision & 3) << 6) |
                 1U << 8 /* source */ | (uint16_t)((tx_id_ & 7) << 9) | (uint16_t)((objects & 7) << 12);
    return {(uint8_t)h, (uint8_t)(h >> 8)};
}

std::vector<uint8_t> UsbSupplyModel::caps_message_locked() {
    std::vector<uint8_t> m = header_locked(kDataSourceCaps, (uint8_t)config_.caps.size());
    for(size_t i = 0; i < config_.caps.size(); i++) {
        const PdSourceCapability& c = config_.caps[i];
        uint32_t pdo;
        if(c.fixed) {
            // Fixed supplies count in 50 mV and 10 mA steps: 9V/2A is 180 << 10 | 200, or 0x2D0C8.
            pdo = (c.mv_min / 50) << 10 | std::min<uint32_t>(c.ma / 10, 0x3FF);
            if(i == 0) pdo |= 1U << 26 | 1U << 27; // USB communications capable, unconstrained
        } else {
            // Programmable supplies count in 100 mV and 50 mA steps: 3.3-11V/3A stores 110, 33 and
            // 60.
            pdo = 3U << 30 | (c.mv_max / 100) << 17 | (c.mv_min / 100) << 8 | std::min<uint32_t>(c.ma / 50, 0x7F);
        }
        for(int k = 0; k < 4; k++) m.push_back((uint8_t)(pdo >> (8 * k)));
    }
    return m;
}

// Puts the protocol state back to its beginning and schedules the first capabilities. A caller
// that restarts a running source raises generation_ first; the event then carries the new value
// while the old ones lapse.
void UsbSupplyModel::start_source_locked(uint64_t delay_cycles) {
    caps_acked_ = false;
    caps_sent_ = 0;
    awaiting_ack_ = false;
    sending_ = false;
    retries_ = 0;
    txq_.clear();
    tx_id_ = 0;
    uint64_t gen = generation_;
    host_kernel::schedule_in(delay_cycles, [this, gen] { caps_due(gen); });
}

void UsbSupplyModel::caps_due(uint64_t gen) {
    std::lock_guard<std::mutex> lk(mu_);
    // An acknowledged announcement ends the repetition here: the event returns without scheduling
    // another.
    if(gen != generation_ || !plugged_ || silent_ || caps_acked_) return;
    if(caps_sent_ >= kCapsCount) {
        note_locked("no answer to the capabilities: stays at 5 V without PD");
        return;
    }
    caps_sent_++;
    // Unacknowledged capabilities are not retried at once; they come again
    // after the interval.
    send_locked(caps_message_locked(), 0, false);
    host_kernel::schedule_in(kCapsIntervalMs * kMs, [this, gen] { caps_due(gen); });
}

// One message at a time, as a protocol layer sends them: the next goes out
// once the one before has its GoodCRC or has failed.
void UsbSupplyModel::send_locked(std::vector<uint8_t> bytes, uint64_t delay_cycles, bool expect_ack) {
    txq_.push_back({std::move(bytes), host_kernel::now_cycles() + delay_cycles, expect_ack});
    pump_locked();
}

void UsbSupplyModel::send_control_locked(uint8_t type, uint64_t delay_cycles) {
    send_locked(header_locked(type, 0), delay_cycles, true);
}

void UsbSupplyModel::pump_locked() {
    // sending_ stays set from here until the GoodCRC or the timeout, not just while the bits are
    // on the wire. The queue is strictly in order, so a front message with a late not_before also
    // holds back those behind it.
    if(sending_ || txq_.empty()) return;
    sending_ = true;
    uint64_t gen = generation_;
    uint64_t start = std::max({host_kernel::now_cycles(), txq_.front().not_before, wire_free_at_});
    // Reserves the wire up to the end of this message. A bare two-byte header is 149 bits, which
    // at 300 kbit/s makes 496 us.
    wire_free_at_ = start + wire_cycles(txq_.front().bytes.size());
    host_kernel::schedule_at(wire_free_at_, [this, gen] { transmit(gen); });
}

void UsbSupplyModel::transmit(uint64_t gen) {
    PdSink* sink;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(gen != generation_ || !plugged_ || txq_.empty()) return;
        sink = sink_;
        // The id is the one of the moment it goes out.
        bytes = txq_.front().bytes;
        // Bits 9 to 11 of the header are bits 1 to 3 of its second byte, so id 5 is written as
        // 0x0A. The queued copy keeps its old id, and a retry is stamped again with the same
        // tx_id_.
        bytes[1] = (uint8_t)((bytes[1] & ~0x0E) | (tx_id_ & 7) << 1);
        // Set before the sink is called, because its GoodCRC may come back from within
        // pd_message().
        awaiting_ack_ = true;
        // Each attempt has its own token, so the timer of an earlier one cannot end a later one.
        uint64_t token = ++ack_token_;
        host_kernel::schedule_in(kAckTimeoutUs * kUs, [this, gen, token] { ack_timeout(gen, token); });
    }
    if(sink) sink->pd_message(kOrderedSetSop, bytes);
}

void UsbSupplyModel::acked_locked() {
    awaiting_ack_ = false;
    sending_ = false;
    retries_ = 0;
    // The id advances only on a GoodCRC and wraps from 7 to 0; a message given up leaves it
    // unchanged.
    tx_id_ = (tx_id_ + 1) & 7;
    txq_.pop_front();
    pump_locked();
}

void UsbSupplyModel::ack_timeout(uint64_t gen, uint64_t token) {
    std::lock_guard<std::mutex> lk(mu_);
    if(gen != generation_ || token != ack_token_ || !awaiting_ack_ || txq_.empty()) return;
    awaiting_ack_ = false;
    sending_ = false;
    Pending& p = txq_.front();
    // The message is still at the front of the queue, so pumping again repeats it.
    if(p.expect_ack && retries_ < kRetries) {
        retries_++;
        pump_locked();
        return;
    }
    retries_ = 0;
    // Copied out first, because p refers to the element that pop_front() destroys.
    bool expected = p.expect_ack;
    txq_.pop_front();
    // Capabilities nobody hears are normal before the sink listens (the
    // interval repeats them); any other message lost is a protocol error
    // the source answers with a hard reset.
    if(expected) source_hard_reset_locked("no GoodCRC");
    else pump_locked();
}

void UsbSupplyModel::source_hard_reset_locked(const char* why) {
    hard_resets_sent_++;
    note_locked(std::string("sends Hard Reset: ") + why);
    generation_++;
    contract_ = Contract{};
    if(vbus_mv_ != 5000 && plugged_) vbus_mv_ = 5000;
    PdSink* sink = sink_;
    // Read after the increment, so this event survives the reset that it belongs to, while a
    // further reset or an unplug cancels it.
    uint64_t gen = generation_;
    // The signal waits for the wire and then takes the time of a message without bytes, 430 us.
    uint64_t at = std::max(host_kernel::now_cycles(), wire_free_at_) + wire_cycles(0);
    host_kernel::schedule_at(at, [this, sink, gen] {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if(gen != generation_) return;
        }
        if(sink) sink->pd_hard_reset();
    });
    start_source_locked(kHardResetRecoverMs * kMs);
}

void UsbSupplyModel::sink_hard_reset() {
    std::unique_lock<std::mutex> lk(mu_);
    if(!plugged_ || config_.kind != UsbSupplyConfig::Kind::Pd || silent_) return;
    hard_resets_received_++;
    note_locked("Hard Reset from the sink");
    generation_++;
    // Noted before VBUS is set back to 5 V, since the comparison would always be false afterwards.
    bool changed = vbus_mv_ != 5000;
    contract_ = Contract{};
    vbus_mv_ = 5000;
    start_source_locked(kHardResetRecoverMs * kMs);
    if(changed) changed_locked(lk);
}

void UsbSupplyModel::sink_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) {
    std::unique_lock<std::mutex> lk(mu_);
    if(!plugged_ || config_.kind != UsbSupplyConfig::Kind::Pd || silent_ || ordered_set != kOrderedSetSop ||
       bytes.size() < 2)
        return;
    uint16_t h = (uint16_t)(bytes[0] | bytes[1] << 8);
    uint8_t type = h & 0x1F;
    uint8_t id = (h >> 9) & 7;
    uint8_t objects = (h >> 12) & 7;
    // A sink's message has both role bits clear: bit 8 for the source and bit 5 for the DFP.
    bool from_sink = !(h & (1U << 8)) && !(h & (1U << 5));
    // Two header bytes and four per object must be there, so one object needs at least 6 bytes;
    // the le32() calls below rely on this.
    if(!from_sink || bytes.size() < 2 + 4U * objects) {
        note_locked("ignored a message that is not from a sink");
        return;
    }
    if(objects == 0 && type == kCtrlGoodCrc) {
        // Only the id of the message in flight counts, so a late GoodCRC for an earlier one is
        // ignored.
        if(awaiting_ack_ && id == tx_id_ && !txq_.empty()) {
            const std::vector<uint8_t>& b = txq_.front().bytes;
            // The object count tells capabilities from a control message of type 1. Once they are
            // acknowledged, caps_due() stops repeating them.
            if((b[0] & 0x1F) == kDataSourceCaps && ((b[1] >> 4) & 7)) caps_acked_ = true;
            acked_locked();
        }
        return;
    }
    // GoodCRC for the sink's message, with its id, right after it.
    uint16_t g = (uint16_t)(kCtrlGoodCrc | 1U << 5 | (config_.revision & 3) << 6 | 1U << 8 | id << 9);
    // The GoodCRC bypasses txq_, as it is not acknowledged itself. By moving wire_free_at_ it
    // pushes replies pumped after it, such as the Accept, behind it on the wire.
    uint64_t at = std::max(host_kernel::now_cycles(), wire_free_at_);
    wire_free_at_ = at + wire_cycles(2);
    PdSink* sink = sink_;
    uint64_t gen = generation_;
    host_kernel::schedule_at(wire_free_at_, [this, sink, gen, g] {
        {
            std::lock_guard<std::mutex> lk2(mu_);
            if(gen != generation_) return;
        }
        if(sink) sink->pd_message(kOrderedSetSop, {(uint8_t)g, (uint8_t)(g >> 8)});
    });

    if(objects && type == kDataRequest) {
        handle_request_locked(le32(bytes, 2));
    } else if(objects && type == kDataSinkCaps) {
        sink_caps_.clear();
        for(uint8_t i = 0; i < objects; i++) sink_caps_.push_back(le32(bytes, 2 + 4 * i));
        note_locked("sink capabilities received");
    } else if(!objects && type == kCtrlGetSourceCap) {
        caps_acked_ = false;
        caps_sent_ = 0;
        // Unlike the periodic announcement, this answer must be acknowledged: it is retried and,
        // if lost, ends in a hard reset.
        send_locked(caps_message_locked(), 200 * kUs, true);
    } else if(!objects && (type == kCtrlNotSupported || type == kCtrlReject)) {
        note_locked(type == kCtrlReject ? "sink answered Reject" : "sink answered Not_Supported");
    } else if(!objects && type == kCtrlSoftReset) {
        send_control_locked(kCtrlAccept, 200 * kUs);
    } else {
        char t[64];
        std::snprintf(t, sizeof t, "sink sent %s message %u", objects ? "data" : "control", type);
        note_locked(t);
    }
}

void UsbSupplyModel::handle_request_locked(uint32_t rdo) {
    requests_++;
    // Positions count from 1, so 2 picks caps[1], and 0 is refused before any lookup.
    uint32_t pos = rdo >> 28;
    bool ok = pos >= 1 && pos <= config_.caps.size();
    Contract c;
    char t[96];
    if(ok) {
        const PdSourceCapability& cap = config_.caps[pos - 1];
        c.position = (uint8_t)pos;
        if(cap.fixed) {
            c.mv = cap.mv_min;
            c.ma = ((rdo >> 10) & 0x3FF) * 10;
            ok = c.ma <= cap.ma;
        } else {
            // Programmable requests count in 20 mV and 50 mA steps: 450 and 60 ask for 9000 mV and
            // 3000 mA. The voltage must lie within the offered range, both ends included.
            c.mv = ((rdo >> 9) & 0xFFF) * 20;
            c.ma = (rdo & 0x7F) * 50;
            ok = c.mv >= cap.mv_min && c.mv <= cap.mv_max && c.ma <= cap.ma;
        }
    }
    std::snprintf(t, sizeof t, "Request position %u: %u mV %u mA -> %s", pos, c.mv, c.ma, ok ? "Accept" : "Reject");
    note_locked(t);
    if(!ok) {
        send_control_locked(kCtrlReject, 200 * kUs);
        return;
    }
    // Accepted but not yet in force: contract_ and VBUS keep their old values until ps_ready() 30
    // ms later.
    pending_ = c;
    send_control_locked(kCtrlAccept, 200 * kUs);
    uint64_t gen = generation_;
    host_kernel::schedule_in(kSrcTransitionMs * kMs, [this, gen] { ps_ready(gen); });
    // A programmable contract lapses unless it is asked for again in time.
    if(!config_.caps[pos - 1].fixed) {
        // Every programmable request takes a new token, which voids the previous timer and starts
        // the 15 s again.
        uint64_t token = ++pps_token_;
        host_kernel::schedule_in(kPpsTimeoutMs * kMs, [this, gen, token] { pps_timeout(gen, token); });
    } else {
        // Changing to a fixed supply voids a programmable timer still running.
        pps_token_++;
    }
}

void UsbSupplyModel::ps_ready(uint64_t gen) {
    std::unique_lock<std::mutex> lk(mu_);
    if(gen != generation_ || !plugged_) return;
    bool changed = vbus_mv_ != pending_.mv;
    contract_ = pending_;
    // VBUS changes before PS_RDY is queued, so the sink finds the new voltage in place when the
    // message arrives.
    vbus_mv_ = pending_.mv;
    send_control_locked(kCtrlPsRdy, 0);
    // Asked once and not after each contract; plug() clears the flag for a new connection.
    if(!asked_sink_caps_) {
        asked_sink_caps_ = true;
        send_control_locked(kCtrlGetSinkCap, 50 * kMs);
    }
    // A faulty source: a while after its contract it starts over. The
    // contracts of one negotiation (5 V, then 9 V) count once.
    if(hard_resets_left_ && !hard_reset_pending_) {
        hard_reset_pending_ = true;
        host_kernel::schedule_in(100 * kMs, [this, gen] {
            std::lock_guard<std::mutex> lk2(mu_);
            // Cleared before the generation is checked. If an unplug made this event stale and the
            // flag stayed set, no later contract could trigger a reset.
            hard_reset_pending_ = false;
            if(gen != generation_ || !plugged_) return;
            // Counted only when the reset is really sent, so one cut short by an unplug or another
            // reset is not used up.
            hard_resets_left_--;
            source_hard_reset_locked("injected fault");
        });
    }
    if(changed) changed_locked(lk);
}

void UsbSupplyModel::pps_timeout(uint64_t gen, uint64_t token) {
    std::unique_lock<std::mutex> lk(mu_);
    if(gen != generation_ || token != pps_token_ || !plugged_) return;
    // Taken before the reset, which itself puts vbus_mv_ back to 5000.
    bool changed = vbus_mv_ != 5000;
    source_hard_reset_locked("programmable contract not renewed");
    if(changed) changed_locked(lk);
}

// ---- inspection ---------------------------------------------------------------------

UsbSupplyModel::Contract UsbSupplyModel::contract() {
    std::lock_guard<std::mutex> lk(mu_);
    return contract_;
}

uint32_t UsbSupplyModel::hard_resets_received() {
    std::lock_guard<std::mutex> lk(mu_);
    return hard_resets_received_;
}

uint32_t UsbSupplyModel::hard_resets_sent() {
    std::lock_guard<std::mutex> lk(mu_);
    return hard_resets_sent_;
}

uint8_t UsbSupplyModel::next_message_id() {
    std::lock_guard<std::mutex> lk(mu_);
    return tx_id_;
}

uint32_t UsbSupplyModel::requests() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

std::vector<uint32_t> UsbSupplyModel::sink_capabilities() {
    std::lock_guard<std::mutex> lk(mu_);
    return sink_caps_;
}

std::vector<std::string> UsbSupplyModel::log() {
    std::lock_guard<std::mutex> lk(mu_);
    return log_;
}

// ---- faults -------------------------------------------------------------------------

std::span<const FaultSpec> UsbSupplyModel::faults() {
    static const FaultSpec table[] = {
        {"usb-unplug", "usb-unplug=MS", FaultSpec::Required, 0, 0, 86400000,
         "the USB supply is unplugged MS ms after power-on",
         [](Board& b, uint64_t ms) {
             // Scheduling waits for the board's start hook. ms is captured by value, but the board
             // by reference, so it has to outlive the event.
             b.at_start([&b, ms] { host_kernel::schedule_at(ms * kMs, [&b] { b.usb.unplug(); }); });
             return std::string();
         }},
        {"usb-plug", "usb-plug=MS", FaultSpec::Required, 0, 0, 86400000,
         "the USB supply (see --supply) is plugged in MS ms\nafter power-on",
         [](Board& b, uint64_t ms) {
             // Not there from power-on, then.
             UsbSupplyConfig c = b.usb.config();
             // A non-empty string reports why the fault cannot be applied; the other entries
             // return an empty one.
             if(c.kind == UsbSupplyConfig::Kind::None) return std::string("usb-plug needs a --supply to plug in");
             // With this cleared, start() finds nothing plugged in, and the source first speaks
             // after the scheduled plug().
             c.plugged_at_start = false;
             b.usb.configure(c);
             b.at_start([&b, ms] { host_kernel::schedule_at(ms * kMs, [&b] { b.usb.plug(); }); });
             return std::string();
         }},
        {"pd-hard-resets", "pd-hard-resets=N", FaultSpec::Required, 0, 0, 100,
         "the PD source sends a hard reset after each of its\nfirst N contracts",
         [](Board& b, uint64_t n) {
             b.usb.set_hard_resets_after_contract((uint32_t)n);
             return std::string();
         }},
        {"pd-silent", "pd-silent", FaultSpec::None, 0, 0, 0, "the PD source never says anything on CC",
         [](Board& b, uint64_t) {
             // caps_due() then sends nothing, and messages and hard resets from the sink go
             // unanswered, while VBUS stays at 5 V.
             b.usb.set_silent(true);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
