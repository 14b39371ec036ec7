// Co-processor model: the wireless co-processor as the update stage sees
// it - a reset line and a boot-select line (through the GPIO model) and, when
// it leaves reset with boot-select low, a ROM bootloader on USART2 with a
// text menu, a speed menu with an auto-baud leader, image type and slot
// questions, a Kermit receiver and an install verdict after a delay.
//
// Everything it sends goes out byte by byte at its line speed, as device
// events on the simulated clock. Misbehaviour is configured per bootloader
// session (one session per reset into the bootloader), so a test can make
// the first attempt fail and the second succeed. It keeps every image it
// received and the ones it installed.
#pragma once

#include "fault.h"

#include "gpio_model.h"
#include "usart_model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// ---- Kermit on the wire (shared with the tests) ------------------------------
struct KermitFrame {
    uint8_t seq = 0;
    uint8_t type = 0;
    bool extended = false;
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw; // the packet as it came, MARK to check
};

// Splits a byte stream into Kermit packets (normal and extended form); bytes
// between packets are skipped, a MARK inside a packet restarts it.
class KermitParser {
public:
    enum class Result { None, Frame, BadCheck, TooLong };
    explicit KermitParser(size_t max_data = 9024) : max_data_(max_data) {}
    void set_max_data(size_t max_data) { max_data_ = max_data; }
    Result feed(uint8_t byte, KermitFrame& out);
    void reset();

private:
    enum class St { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check };
    St st_ = St::Mark;
    size_t max_data_;
    size_t want_ = 0;
    KermitFrame cur_;
};

uint8_t kermit_wire_check(const uint8_t* bytes, size_t count);
// A packet with type-1 checks: the normal form up to 91 data bytes, the
// extended form above.
std::vector<uint8_t> kermit_wire_packet(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data);
// Undoes control prefixing ('#'); false on a prefix at the very end.
bool kermit_wire_decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// ---- the co-processor -----------------------------------------------------------
class CoprocModel : public UsartPeer {
public:
    struct Behaviour {
        bool silent = false; // says nothing, ever
        bool garbage_only = false; // noise instead of any prompt
        uint32_t error_loop_ms = 0; // never gets to its prompt: an error line this often, for ever
        bool split_prompts = false; // every prompt arrives in pieces with pauses
        uint32_t split_gap_us = 3000;
        size_t noise_before_text = 0; // random bytes (NUL included) before each text
        uint8_t leader_answer = 'U'; // its answer to the leader at the new speed; 0: none
        size_t flood_after_menu = 0; // chatter after "Enter Next Command" at the new speed
        uint32_t nak_data_packets = 0; // NAK the first n data packets once each
        bool nak_storm = false; // NAK every data packet, every time it comes
        int bad_check_ack = -1; // ACK of packet n (0 is 'S') goes out with a wrong check
        int wrong_seq_ack = -1; // ACK of packet n carries the wrong sequence number
        int silent_after_packet = -1; // stops answering after packet n
        uint32_t max_len = 94; // announced in the Send-Init answer
        uint32_t max_ext_len = 9024;
        uint32_t init_ack_len = 13; // data bytes of the Send-Init answer
        uint32_t retry_ms = 1000; // its own Kermit timeout: repeats the last answer
        bool install_ok = true;
        uint32_t install_ms = 300; // from the transfer's end to the verdict
        uint32_t menu_pause_ms = 40; // after the speed change, before the menu
        uint32_t boot_delay_ms = 30; // from leaving reset to its first prompt
        uint32_t speed_switch_us = 200; // from the speed choice to the new speed
    };

    struct Session {
        uint64_t start_cycles = 0;
        std::string commands; // every menu answer, in order ('b', '4', 'B', '0', ...)
        char speed_choice = 0;
        uint32_t baud = 115200; // speed after the speed menu
        char image_type = 0; // 'B' radio, '4' application
        char slot = 0;
        std::string file_name;
        std::vector<uint8_t> data;
        bool slot_overwritten = false; // its first data packet reached the slot
        bool transfer_done = false;
        bool verdict_sent = false;
        bool install_ok = false;
        uint64_t transfer_start_cycles = 0;
        uint64_t transfer_end_cycles = 0;
        uint32_t packets = 0;
        uint32_t retransmissions = 0; // packets seen twice
        size_t largest_data_field = 0;
        uint32_t garbled_bytes = 0; // received at a speed it was not listening at
    };

    static constexpr const char* kVersionLine = "BootLoader Version 1.0.7";

    // Its injectable faults (one row per --fault name).
    static std::span<const FaultSpec> faults();

    // Wires the model to its line and pins; called at power-on.
    void connect(UsartModel* usart, GpioModel* gpio, uint32_t reset_port, uint32_t reset_pin, uint32_t boot_port,
                 uint32_t boot_pin);
    // Takes the model off its line and pins until the next power-on: it
    // says nothing and ignores its reset line (a real co-processor on a host
    // port stands in its place). The pull-ups stay: the real chip has them.
    void disconnect();
    void power_on();

    // Behaviour of bootloader session i is behaviours[min(i, size - 1)].
    void set_behaviours(std::vector<Behaviour> behaviours);
    // Changes the behaviour of every session, those set so far included.
    void change_behaviours(const std::function<void(Behaviour&)>& change);
    void set_behaviour(const Behaviour& behaviour) { set_behaviours({behaviour}); }

    std::vector<Session> sessions();
    // The co-processor's flash, kept in a folder across runs and power
    // cuts: "<dir>/<type>_<slot>.bin" for each installed image ("B_0.bin"
    // the radio image in slot 0, "4_1.bin" the application in slot 1) and
    // "<dir>/writing" naming the slot an upload is writing ("B/0"). The
    // upload overwrites its slot as the data comes, so from its first data
    // packet the slot holds no image until its install succeeds; a cut or
    // a failure in between leaves it so. Attaching a folder loads what it
    // holds (and makes it); power-on detaches it and starts empty, in
    // memory only, as does an empty path. Empty string on success.
    std::string set_store_dir(const std::string& dir);
    // Installed images by (image type, slot).
    std::map<std::pair<char, char>, std::vector<uint8_t>> installed();
    // The slot an upload is writing or left half-written, as "B/0"; "" when none.
    std::string writing();
    uint32_t normal_boots();
    bool in_reset();
    bool in_bootloader();
    // Cycle time of the last reset release.
    uint64_t last_release_cycles();

    void on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) override;

    // A hostile peer: sees each piece of text or packet before it goes on
    // the line and may change, cut, extend or drop it (empty). Runs under
    // the model's lock and must not call back into it.
    std::function<void(std::string& text)> output_filter;

private:
    enum class St {
        Off,
        Firmware,
        WaitU,
        Menu,
        SpeedMenu,
        Leader,
        LeaderAgain,
        SlotQuestion,
        Kermit,
        Installing,
    };

    struct Out {
        uint8_t byte;
        uint64_t gap_cycles; // line idle before this byte
    };

    const Behaviour& beh() const;
    uint64_t char_cycles() const;
    void on_reset_line(bool level);
    void start_bootloader();
    // Queues `text`; noise, when configured, goes before it.
    void say(const std::string& text, uint64_t gap_cycles = 0, bool noise = true);
    void say_prompt(const std::string& text);
    void say_menu();
    void pump_locked();
    void send_next(uint64_t generation);
    void handle_byte(uint8_t byte);
    void handle_kermit(uint8_t byte);
    void answer_packet(const KermitFrame& f);
    void send_answer(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data, bool corrupt_check);
    void arm_retry();
    void after(uint64_t cycles, void (CoprocModel::*fn)(uint64_t), uint64_t token);
    void retry_due(uint64_t token);
    void finish_install(uint64_t generation);
    void loading_line(uint64_t generation);
    void speed_switch(uint64_t generation);
    void menu_again(uint64_t generation);
    void error_line(uint64_t generation);
    void begin_slot_write_locked(const Session& s);
    void persist_locked(std::pair<char, char> key);

    std::mutex mu_;
    UsartModel* usart_ = nullptr;
    GpioModel* gpio_ = nullptr;
    uint32_t boot_port_ = 0, boot_pin_ = 0;
    std::vector<Behaviour> behaviours_{Behaviour{}};
    std::vector<Session> sessions_;
    std::map<std::pair<char, char>, std::vector<uint8_t>> installed_;
    uint32_t normal_boots_ = 0;
    std::string store_dir_;
    std::pair<char, char> writing_{0, 0}; // {0, 0}: no slot half-written
    uint64_t release_cycles_ = 0;
    bool disconnected_ = false;

    St st_ = St::Firmware;
    uint64_t generation_ = 0; // bumped at every reset: stale events see it
    uint32_t baud_ = 115200;
    uint32_t pending_baud_ = 115200;
    UsartFrame frame_;
    std::deque<Out> out_;
    bool pumping_ = false;
    uint64_t line_free_at_ = 0;
    uint32_t noise_state_ = 0x2545F491;

    KermitParser parser_;
    int expected_seq_ = 0;
    uint32_t good_packets_ = 0;
    uint32_t naks_left_ = 0;
    int naked_seq_ = -1; // the data packet NAKed last: its repetition is taken
    std::vector<uint8_t> last_answer_;
    uint64_t retry_token_ = 0;
    uint32_t retries_ = 0;
    bool mute_ = false;
};

} // namespace sim
