/*
 * Plays the far end of a serial link: a text-menu bootloader that receives firmware images by
 * Kermit and installs them. A rising reset line with the boot strap low opens a session; received
 * bytes enter through on_tx, move the state st_ along in handle_byte, and during an upload go
 * through the Kermit parser to answer_packet. Replies are queued by say and leave one at a time as
 * clock events. All state sits behind mu_, and deferred events carry generation_, which reset,
 * power-on and disconnect advance so that stale ones do nothing. The Behaviour chosen for the
 * session bends these steps into faults.
 */
#include "coproc_model.h"

#include "board.h"
#include "fault.h"

#include <host_kernel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace sim {

// ---- Kermit on the wire -------------------------------------------------------

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCr = 0x0D;

// Moves a small number into the printable range: 0 becomes a space and 94 becomes '~'.
uint8_t tochar(uint32_t x) { return (uint8_t)(x + 32); }
// The cast keeps the result within a byte, so a character below space wraps to a large value: CR
// (13) gives 237, which the length test in the parser then refuses.
uint32_t unchar(uint8_t c) { return (uint8_t)(c - 32); }

// Folds bits 6 and 7 of the sum back into the low six, so that they count too. A sum of 200 has 3
// in those bits; 203 & 0x3F is 11, sent as '+'.
uint8_t check_of_sum(uint32_t s) { return tochar((s + ((s >> 6) & 3)) & 0x3F); }

uint64_t us_to_cycles(uint64_t us) { return us * host_kernel::kCyclesPerUs; }
uint64_t ms_to_cycles(uint64_t ms) { return ms * host_kernel::kCyclesPerTick; }

} // namespace

uint8_t kermit_wire_check(const uint8_t* bytes, size_t count) {
    uint32_t s = 0;
    for(size_t i = 0; i < count; i++) s += bytes[i];
    return check_of_sum(s);
}

// The length field counts all that follows it up to and including the check. With n data bytes
// that is n + 3 (sequence, type, check), and 91 data bytes give 94, the largest value one length
// character carries here.
std::vector<uint8_t> kermit_wire_packet(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p;
    p.push_back(kMark);
    if(data.size() <= 91) {
        p.push_back(tochar((uint32_t)data.size() + 3));
        p.push_back(tochar(seq));
        p.push_back(type);
    } else {
        // A length of 0 announces the extended form. The real length, data plus check, follows as
        // two base-95 digits: 200 data bytes give 201 = 2 * 95 + 11, sent as '"' and '+'.
        p.push_back(tochar(0));
        p.push_back(tochar(seq));
        p.push_back(type);
        p.push_back(tochar(((uint32_t)data.size() + 1) / 95));
        p.push_back(tochar(((uint32_t)data.size() + 1) % 95));
        // The header has its own check over the five characters after MARK, so that a receiver can
        // trust the length before it counts data by it.
        p.push_back(kermit_wire_check(p.data() + 1, 5));
    }
    p.insert(p.end(), data.begin(), data.end());
    // Covers everything after MARK, in the extended form the header check too. It must be computed
    // before the check itself and the CR are appended.
    p.push_back(kermit_wire_check(p.data() + 1, p.size() - 1));
    p.push_back(kCr);
    return p;
}

// Appends to `out` without clearing it, which lets the data of successive packets build up in one
// buffer. "#M" becomes 0x0D, "##" becomes '#', and 0xCD after a prefix becomes 0x8D because the
// test ignores the top bit.
bool kermit_wire_decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    for(size_t i = 0; i < in.size(); i++) {
        uint8_t c = in[i];
        if(c != '#') {
            out.push_back(c);
            continue;
        }
        if(++i >= in.size()) return false;
        uint8_t n = in[i];
        uint8_t low = n & 0x7F;
        // A prefixed '?'..'_' is a control character; anything else stands
        // for itself (the prefix quoting itself).
        out.push_back(low >= 0x3F && low <= 0x5F ? (uint8_t)(n ^ 0x40) : n);
    }
    return true;
}

void KermitParser::reset() {
    st_ = St::Mark;
    cur_ = KermitFrame{};
}

// Takes one byte and moves one state on. `out` is written only when the result is Frame; BadCheck
// and TooLong drop the packet, and the rest of its bytes are skipped until the next MARK.
KermitParser::Result KermitParser::feed(uint8_t b, KermitFrame& out) {
    // Tested before the state, so a packet cut short cannot swallow the one after it.
    if(b == kMark) {
        cur_ = KermitFrame{};
        cur_.raw.push_back(b);
        st_ = St::Len;
        return Result::None;
    }
    if(st_ == St::Mark) return Result::None;
    cur_.raw.push_back(b);
    switch(st_) {
    case St::Len: {
        uint32_t len = unchar(b);
        if(len == 0) {
            cur_.extended = true;
        } else if(len < 3 || len > 94) {
            // Lengths 1 and 2 could not even cover sequence, type and check. The result is None,
            // not BadCheck, so the receiver sends no NAK for it.
            reset();
            return Result::None;
        } else {
            want_ = len - 3;
        }
        st_ = St::Seq;
        return Result::None;
    }
    case St::Seq:
        cur_.seq = (uint8_t)unchar(b);
        st_ = St::Type;
        return Result::None;
    case St::Type:
        cur_.type = b;
        // A normal packet of length 3 has no data, so it goes straight to the check; waiting in
        // Data would take the check for a data byte.
        st_ = cur_.extended ? St::LenX1 : (want_ ? St::Data : St::Check);
        return Result::None;
    case St::LenX1:
        want_ = unchar(b) * 95;
        st_ = St::LenX2;
        return Result::None;
    case St::LenX2:
        want_ += unchar(b);
        st_ = St::HCheck;
        return Result::None;
    case St::HCheck:
        // raw now holds MARK, the five header characters and this check. A length of 0 is refused
        // as well, since it must count at least the final check and the subtraction below would
        // wrap.
        if(b != kermit_wire_check(cur_.raw.data() + 1, 5) || want_ == 0) {
            reset();
            return Result::BadCheck;
        }
        want_ -= 1; // the length counts the check
        // Only the extended form needs this limit test; a normal packet cannot announce more than
        // 91 data bytes.
        if(want_ > max_data_) {
            reset();
            return Result::TooLong;
        }
        st_ = want_ ? St::Data : St::Check;
        return Result::None;
    case St::Data:
        cur_.data.push_back(b);
        if(cur_.data.size() == want_) st_ = St::Check;
        return Result::None;
    case St::Check: {
        // Leaves out MARK at the front and the check just appended at the end, hence size - 2.
        bool good = b == kermit_wire_check(cur_.raw.data() + 1, cur_.raw.size() - 2);
        st_ = St::Mark;
        if(!good) {
            cur_ = KermitFrame{};
            return Result::BadCheck;
        }
        out = std::move(cur_);
        cur_ = KermitFrame{};
        return Result::Frame;
    }
    default: reset(); return Result::None;
    }
}

// ---- the co-processor -------------------------------------------------------------

namespace {

const char* const kBootPrompt = "\r\n\r\nEnter 'U' to start the boot menu\r\n";
const char* const kSpeedMenu = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

// Returns 0 for a character that is not on the speed menu; the caller treats that as an invalid
// option.
uint32_t speed_of(char choice) {
    switch(choice) {
    case '0': return 9600;
    case '1': return 38400;
    case '2': return 230400;
    case '3': return 460800;
    case '4': return 921600;
    case '5': return 115200;
    default: return 0;
    }
}

int hex_digit(uint8_t c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// The model's own fields are set under the lock, but the calls into the USART and GPIO models come
// after it is released: on_reset_line takes mu_ too, and a std::mutex cannot be locked twice by
// one thread.
void CoprocModel::connect(UsartModel* usart, GpioModel* gpio, uint32_t reset_port, uint32_t reset_pin,
                          uint32_t boot_port, uint32_t boot_pin) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        usart_ = usart;
        gpio_ = gpio;
        boot_port_ = boot_port;
        boot_pin_ = boot_pin;
    }
    usart->attach(this);
    // The co-processor pulls both of its lines up itself.
    gpio->set_board_pull(reset_port, reset_pin, GpioModel::Pull::Up);
    gpio->set_board_pull(boot_port, boot_pin, GpioModel::Pull::Up);
    gpio->add_listener(reset_port, reset_pin, [this](bool level) { on_reset_line(level); });
}

// Queued events may still fire afterwards. The new generation makes them return at once, and
// disconnected_ keeps on_reset_line from reviving the model before power_on.
void CoprocModel::disconnect() {
    std::lock_guard<std::mutex> lk(mu_);
    disconnected_ = true;
    usart_ = nullptr;
    generation_++;
    out_.clear();
    pumping_ = false;
    st_ = St::Off;
}

// Clearing sessions_ also restarts the choice of behaviour at the first entry. behaviours_ itself
// is kept, so faults set earlier hold across a power cycle.
void CoprocModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    disconnected_ = false;
    sessions_.clear();
    installed_.clear();
    writing_ = {0, 0};
    store_dir_.clear();
    normal_boots_ = 1; // it came out of power-on reset into its firmware
    st_ = St::Firmware;
    generation_++;
    out_.clear();
    pumping_ = false;
    baud_ = pending_baud_ = 115200;
    frame_ = UsartFrame{};
    line_free_at_ = 0;
}

void CoprocModel::set_behaviours(std::vector<Behaviour> behaviours) {
    std::lock_guard<std::mutex> lk(mu_);
    // beh() takes size() - 1 as its upper bound, so the list must not be empty; an empty one
    // stands for a single well-behaved entry.
    if(behaviours.empty()) behaviours.push_back(Behaviour{});
    behaviours_ = std::move(behaviours);
}

// `change` runs with mu_ held and so must not call the model's public methods.
void CoprocModel::change_behaviours(const std::function<void(Behaviour&)>& change) {
    std::lock_guard<std::mutex> lk(mu_);
    for(Behaviour& b : behaviours_) change(b);
}

// Detaches first and sets store_dir_ only at the very end. After an error the model therefore
// writes nothing to the folder, because persist_locked returns while store_dir_ is empty.
std::string CoprocModel::set_store_dir(const std::string& dir) {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lk(mu_);
    store_dir_.clear();
    installed_.clear();
    writing_ = {0, 0};
    if(dir.empty()) return "";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if(ec) return "cannot make " + dir + ": " + ec.message();
    for(const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Accepts names of the form "B_0.bin": seven characters, type at 0 and slot at 2. A
        // leftover "B_0.bin.tmp" from an interrupted write is longer and is skipped.
        if(name.size() != 7 || name[1] != '_' || name.compare(3, 4, ".bin") != 0 || !e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if(!in.eof() && in.fail()) return "cannot read " + e.path().string();
        installed_[{name[0], name[2]}] = std::move(bytes);
    }
    // A folder that cannot be opened yields an end iterator, so the loop runs zero times and the
    // error shows up only here.
    if(ec) return "cannot read " + dir + ": " + ec.message();
    std::ifstream marker(dir + "/writing");
    std::string text;
    if(marker && std::getline(marker, text) && text.size() == 3 && text[1] == '/') writing_ = {text[0], text[2]};
    store_dir_ = dir;
    return "";
}

std::string CoprocModel::writing() {
    std::lock_guard<std::mutex> lk(mu_);
    return writing_.first ? std::string{writing_.first, '/', writing_.second} : "";
}

// From the first data packet on, the slot holds neither its old image nor
// the new one.
void CoprocModel::begin_slot_write_locked(const Session& s) {
    const std::pair<char, char> key{s.image_type, s.slot};
    // The erase has to come before persist_locked, which reads a missing map entry as the order to
    // delete the image file.
    installed_.erase(key);
    writing_ = key;
    persist_locked(key);
}

// Writes the slot's image (or its absence) and the marker through to the
// store, each file replaced whole.
void CoprocModel::persist_locked(std::pair<char, char> key) {
    namespace fs = std::filesystem;
    if(store_dir_.empty()) return;
    std::error_code ec;
    const std::string image = store_dir_ + "/" + key.first + "_" + key.second + ".bin";
    auto it = installed_.find(key);
    if(it == installed_.end()) {
        fs::remove(image, ec);
    } else if(FILE* f = std::fopen((image + ".tmp").c_str(), "wb")) {
        // The image goes to a .tmp file and is renamed only if the write and the close both
        // succeeded, so a failed write leaves no short file under the real name. fclose stands
        // first in the && so that the file is closed even when the write failed.
        bool ok = std::fwrite(it->second.data(), 1, it->second.size(), f) == it->second.size();
        ok = std::fclose(f) == 0 && ok;
        if(ok) fs::rename(image + ".tmp", image, ec);
    }
    const std::string marker = store_dir_ + "/writing";
    if(!writing_.first) {
        fs::remove(marker, ec);
    } else if(FILE* f = std::fopen(marker.c_str(), "w")) {
        std::fprintf(f, "%c/%c\n", writing_.first, writing_.second);
        std::fclose(f);
    }
}

std::vector<CoprocModel::Session> CoprocModel::sessions() {
    std::lock_guard<std::mutex> lk(mu_);
    return sessions_;
}

std::map<std::pair<char, char>, std::vector<uint8_t>> CoprocModel::installed() {
    std::lock_guard<std::mutex> lk(mu_);
    return installed_;
}

uint32_t CoprocModel::normal_boots() {
    std::lock_guard<std::mutex> lk(mu_);
    return normal_boots_;
}

bool CoprocModel::in_reset() {
    std::lock_guard<std::mutex> lk(mu_);
    return st_ == St::Off;
}

// Counts each state but Off and Firmware, so an upload or a running install is still the
// bootloader.
bool CoprocModel::in_bootloader() {
    std::lock_guard<std::mutex> lk(mu_);
    return st_ != St::Off && st_ != St::Firmware;
}

uint64_t CoprocModel::last_release_cycles() {
    std::lock_guard<std::mutex> lk(mu_);
    return release_cycles_;
}

// Picks by the number of the latest session and stays on the last entry once the list runs out:
// with two behaviours, sessions 0 and 1 use one each and session 2 uses the second again. Before
// the first session it gives entry 0.
const CoprocModel::Behaviour& CoprocModel::beh() const {
    size_t i = sessions_.empty() ? 0 : sessions_.size() - 1;
    return behaviours_[std::min(i, behaviours_.size() - 1)];
}

// Time one character takes on the line at the current speed, rounded to the nearest cycle. Ten
// bits at 115200 baud last about 86.8 microseconds.
uint64_t CoprocModel::char_cycles() const {
    return (uint64_t)std::llround(frame_.bits_per_char() * (double)host_kernel::kCyclesPerSecond / baud_);
}

// Both edges cut off whatever was being said. pumping_ must be cleared by hand, because the event
// that would have cleared it now sees a stale generation and returns early; left set, it would
// block all later output.
void CoprocModel::on_reset_line(bool level) {
    std::lock_guard<std::mutex> lk(mu_);
    if(disconnected_) return;
    generation_++;
    out_.clear();
    pumping_ = false;
    mute_ = false;
    if(!level) {
        st_ = St::Off;
        return;
    }
    release_cycles_ = host_kernel::now_cycles();
    // A speed chosen in an earlier session does not survive a reset; the menu talk starts at
    // 115200 again.
    baud_ = pending_baud_ = 115200;
    // The boot strap is sampled as the chip leaves reset.
    if(gpio_ && !gpio_->level(boot_port_, boot_pin_)) {
        start_bootloader();
    } else {
        st_ = St::Firmware;
        normal_boots_++;
    }
}

void CoprocModel::start_bootloader() {
    // The session has to exist before the first beh() call, which selects the behaviour by the
    // number of sessions.
    sessions_.push_back(Session{});
    sessions_.back().start_cycles = host_kernel::now_cycles();
    st_ = St::WaitU;
    parser_.reset();
    if(beh().silent) return;
    if(beh().error_loop_ms) {
        after(ms_to_cycles(beh().error_loop_ms), &CoprocModel::error_line, generation_);
        return;
    }
    // The ROM takes a moment before it talks.
    say_prompt(kBootPrompt);
    if(!out_.empty()) out_.front().gap_cycles += ms_to_cycles(beh().boot_delay_ms);
    pump_locked();
}

// Puts text on the output queue, with the pause attached to the first byte queued, be it noise or
// text. The filter sees the text before noise or garbage is applied. The generator is seeded with
// a constant and carries its state from call to call, so the same course of events gives the same
// noise.
void CoprocModel::say(const std::string& said, uint64_t gap_cycles, bool noise) {
    if(beh().silent || mute_) return;
    std::string text = said;
    if(output_filter) output_filter(text);
    const Behaviour& b = beh();
    uint64_t gap = gap_cycles;
    for(size_t i = 0; noise && i < b.noise_before_text; i++) {
        noise_state_ = noise_state_ * 1103515245u + 12345u;
        out_.push_back(Out{(uint8_t)(noise_state_ >> 16), gap});
        gap = 0;
    }
    for(char c : text) {
        uint8_t byte = (uint8_t)c;
        if(b.garbage_only) {
            noise_state_ = noise_state_ * 1103515245u + 12345u;
            byte = (uint8_t)(noise_state_ >> 16);
        }
        out_.push_back(Out{byte, gap});
        gap = 0;
    }
    pump_locked();
}

void CoprocModel::say_prompt(const std::string& text) {
    const Behaviour& b = beh();
    if(!b.split_prompts || text.size() < 3) {
        say(text);
        return;
    }
    // In three pieces, the cuts inside the prompt's words.
    size_t a = text.size() / 3, c = 2 * text.size() / 3;
    say(text.substr(0, a));
    say(text.substr(a, c - a), us_to_cycles(b.split_gap_us), false);
    say(text.substr(c), us_to_cycles(b.split_gap_us), false);
}

void CoprocModel::say_menu() {
    say("\r\n");
    say(std::string(kVersionLine) + "\r\n");
    say("B Burn wireless image\r\n");
    say("4 Burn M4 image\r\n");
    say_prompt("b Change UART Baud Rate\r\n");
    say_prompt("Enter Next Command\r\n");
}

// Schedules the front byte only; pumping_ marks that one event is outstanding, so repeated calls
// are harmless. The event falls at the end of the character, after any idle gap, and counts from
// line_free_at_ if that is later than now.
void CoprocModel::pump_locked() {
    if(pumping_ || out_.empty() || !usart_) return;
    pumping_ = true;
    uint64_t now = host_kernel::now_cycles();
    uint64_t start = std::max(now, line_free_at_) + out_.front().gap_cycles;
    uint64_t done = start + char_cycles();
    uint64_t gen = generation_;
    host_kernel::schedule_at(done, [this, gen] { send_next(gen); });
}

void CoprocModel::send_next(uint64_t generation) {
    uint8_t byte;
    uint32_t baud;
    UsartFrame frame;
    UsartModel* usart;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(generation != generation_ || out_.empty()) return;
        byte = out_.front().byte;
        out_.pop_front();
        baud = baud_;
        frame = frame_;
        usart = usart_;
        line_free_at_ = host_kernel::now_cycles();
    }
    // Called without the lock, so that a reply reaching on_tx from inside this call can take mu_.
    // pumping_ is still true here, so anything said meanwhile is queued and does not start a
    // second chain of events.
    usart->receive(byte, baud, frame);
    std::lock_guard<std::mutex> lk(mu_);
    // The lock was open during the delivery and a reset may have come in; then pumping_ belongs to
    // the new generation and must be left alone.
    if(generation != generation_) return;
    pumping_ = false;
    pump_locked();
}

// Runs a member function later with a token that the function itself compares with the current
// state. Nothing is cancelled; outdated events fire and return.
void CoprocModel::after(uint64_t cycles, void (CoprocModel::*fn)(uint64_t), uint64_t token) {
    host_kernel::schedule_in(cycles, [this, fn, token] { (this->*fn)(token); });
}

void CoprocModel::on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) {
    std::lock_guard<std::mutex> lk(mu_);
    if(st_ == St::Off || st_ == St::Firmware || sessions_.empty()) return;
    // Allows 3 percent either way: at 115200 the sender may run from 111744 to 118656 baud.
    double ratio = (double)baud / baud_;
    if(ratio < 0.97 || ratio > 1.03 || frame.data_bits != frame_.data_bits || frame.parity != frame_.parity) {
        // Not what its receiver is set to: a garbled character, thrown away.
        sessions_.back().garbled_bytes++;
        return;
    }
    if(beh().silent) return;
    handle_byte(byte);
}

// Runs under mu_, taken by on_tx. Each state reacts to the bytes it expects; a wrong answer to the
// speed or slot question brings the menu back, while other unexpected bytes are dropped.
void CoprocModel::handle_byte(uint8_t byte) {
    Session& s = sessions_.back();
    switch(st_) {
    case St::WaitU:
        if(byte == 'U') {
            st_ = St::Menu;
            say_menu();
        }
        break;
    case St::Menu:
        if(byte == 'b') {
            s.commands.push_back('b');
            st_ = St::SpeedMenu;
            say_prompt(kSpeedMenu);
        } else if(byte == 'B' || byte == '4') {
            s.commands.push_back((char)byte);
            s.image_type = (char)byte;
            st_ = St::SlotQuestion;
            say_prompt(byte == 'B' ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
        }
        // Anything else (leaders, NULs) is not a command.
        break;
    case St::SpeedMenu: {
        uint32_t speed = speed_of((char)byte);
        if(!speed) {
            say("\r\nInvalid option\r\n");
            st_ = St::Menu;
            say_menu();
            break;
        }
        s.commands.push_back((char)byte);
        s.speed_choice = (char)byte;
        // baud_ stays as it is until speed_switch runs, so bytes sent at the new speed too early
        // are counted as garbled in on_tx.
        pending_baud_ = speed;
        st_ = St::Leader;
        // The ROM switches once the answer's stop bit has passed.
        after(us_to_cycles(beh().speed_switch_us), &CoprocModel::speed_switch, generation_);
        break;
    }
    case St::Leader:
        // The first 'U' counts only once the new speed is in force. If the choice equals the
        // current speed, as with '5' after a reset, that holds at once.
        if(byte == 'U' && baud_ == pending_baud_) {
            s.baud = baud_;
            st_ = St::LeaderAgain;
            if(beh().leader_answer) say(std::string(1, (char)beh().leader_answer), us_to_cycles(50), false);
        }
        break;
    case St::LeaderAgain:
        if(byte == 'U') {
            st_ = St::Menu;
            say("\r\nBaud Rate was updated successfully!\r\n");
            // The state is already Menu during this pause, so a command sent before the menu text
            // is accepted; menu_again then finds another state and stays quiet.
            after(ms_to_cycles(beh().menu_pause_ms), &CoprocModel::menu_again, generation_);
        }
        break;
    case St::SlotQuestion: {
        int slot = hex_digit(byte);
        // Radio images may use slot 0, application images start at slot 1, so '0' is valid after
        // 'B' and refused after '4'. A character that is no hex digit gives -1 and fails both
        // tests.
        bool ok = s.image_type == 'B' ? slot >= 0 : slot >= 1;
        if(!ok) {
            say("\r\nInvalid image number\r\n");
            st_ = St::Menu;
            say_menu();
            break;
        }
        s.commands.push_back((char)byte);
        s.slot = (char)byte;
        st_ = St::Kermit;
        // Each upload starts with a fresh parser, sequence number 0 and an empty data buffer,
        // since several uploads can follow one another in a session.
        parser_.reset();
        parser_.set_max_data(beh().max_ext_len);
        expected_seq_ = 0;
        good_packets_ = 0;
        naks_left_ = beh().nak_data_packets;
        naked_seq_ = -1;
        last_answer_.clear();
        retries_ = 0;
        mute_ = false;
        s.data.clear();
        say_prompt(s.image_type == 'B' ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ");
        break;
    }
    case St::Kermit: handle_kermit(byte); break;
    default: break;
    }
}

void CoprocModel::speed_switch(uint64_t generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if(generation != generation_ || st_ != St::Leader) return;
    baud_ = pending_baud_;
}

void CoprocModel::menu_again(uint64_t generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if(generation != generation_ || st_ != St::Menu) return;
    say_menu();
    size_t flood = beh().flood_after_menu;
    if(flood) say(std::string(flood, '.'));
}

// Reschedules itself, so the line repeats until a reset, power-on or disconnect changes the
// generation.
void CoprocModel::error_line(uint64_t generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if(generation != generation_) return;
    say("\r\nFlash read error, retrying\r\n");
    after(ms_to_cycles(beh().error_loop_ms), &CoprocModel::error_line, generation_);
}

void CoprocModel::handle_kermit(uint8_t byte) {
    KermitFrame f;
    switch(parser_.feed(byte, f)) {
    case KermitParser::Result::Frame: answer_packet(f); break;
    case KermitParser::Result::BadCheck:
    case KermitParser::Result::TooLong:
        // A damaged packet has no sequence number to rely on, so the NAK names the packet the
        // receiver is waiting for.
        if(!mute_) send_answer((uint8_t)expected_seq_, 'N', {}, false);
        break;
    default: break;
    }
}

// Sorts out repeats and wrong numbers first, then configured refusals, and only then counts the
// packet and acts on its type. expected_seq_ advances only for an accepted packet, so a refused
// one can be sent again under the same number.
void CoprocModel::answer_packet(const KermitFrame& f) {
    Session& s = sessions_.back();
    const Behaviour& b = beh();
    if(mute_) return;
    // Adding 63 modulo 64 steps back by one without going negative: 0 gives 63 and 5 gives 4.
    // good_packets_ must be above 0, as before the first packet there is no predecessor to repeat.
    int previous = (expected_seq_ + 63) % 64;
    if(f.seq == previous && !last_answer_.empty() && good_packets_ > 0) {
        // The sender missed our answer and repeated itself.
        s.retransmissions++;
        say(std::string(last_answer_.begin(), last_answer_.end()), 0, false);
        arm_retry();
        return;
    }
    if(f.seq != expected_seq_) {
        send_answer((uint8_t)expected_seq_, 'N', {}, false);
        return;
    }
    if(f.type == 'D' && b.nak_storm) {
        send_answer(f.seq, 'N', {}, false);
        return;
    }
    // With nak_data_packets = 2 and data starting at sequence 2, packets 2 and 3 are each refused
    // once and taken on repetition, and packet 4 is taken at once.
    if(f.type == 'D' && naks_left_ > 0 && f.seq != naked_seq_) {
        naks_left_--;
        naked_seq_ = f.seq;
        send_answer(f.seq, 'N', {}, false);
        return;
    }
    // Counts accepted packets from 0 and does not wrap as sequence numbers do: packet 70 travels
    // as sequence 6, yet the per-packet faults below still tell the two apart.
    int index = (int)good_packets_;
    good_packets_++;
    s.packets++;
    std::vector<uint8_t> answer_data;
    bool finished = false;
    switch(f.type) {
    case 'S': {
        s.transfer_start_cycles = host_kernel::now_cycles();
        // The last two characters give max_ext_len as base-95 digits; 9024 is 94 * 95 + 94, sent
        // as "~~". An init_ack_len below 13 cuts fields off the end.
        answer_data = {tochar(b.max_len),
                       tochar(5),
                       tochar(0),
                       0x40,
                       tochar(kCr),
                       '#',
                       'N',
                       '1',
                       ' ',
                       tochar(2),
                       tochar(0),
                       tochar(b.max_ext_len / 95),
                       tochar(b.max_ext_len % 95)};
        // Extra capability fields, as fuller receivers send them.
        while(answer_data.size() < b.init_ack_len) answer_data.push_back(tochar(0));
        answer_data.resize(b.init_ack_len);
        break;
    }
    case 'F':
        s.file_name.assign(f.data.begin(), f.data.end());
        answer_data = f.data;
        break;
    case 'D': {
        s.largest_data_field = std::max(s.largest_data_field, f.data.size());
        if(!kermit_wire_decode(f.data, s.data)) {
            good_packets_--;
            s.packets--;
            send_answer(f.seq, 'N', {}, false);
            return;
        }
        if(!s.slot_overwritten) {
            s.slot_overwritten = true;
            begin_slot_write_locked(s);
        }
        break;
    }
    case 'Z': break;
    case 'B': finished = true; break;
    default:
        // An error packet or something it does not know: give up.
        st_ = St::Menu;
        say("\r\nUpgradation Failed\r\n");
        return;
    }
    // Advanced before the answer is bent or withheld: the packet has been taken, so if the sender
    // repeats it, it is recognised as the previous one.
    expected_seq_ = (expected_seq_ + 1) % 64;
    if(index == b.silent_after_packet) {
        mute_ = true;
        return;
    }
    uint8_t seq = index == b.wrong_seq_ack ? (uint8_t)((f.seq + 5) % 64) : f.seq;
    send_answer(seq, 'Y', answer_data, index == b.bad_check_ack);
    if(finished) {
        s.transfer_done = true;
        s.transfer_end_cycles = host_kernel::now_cycles();
        st_ = St::Installing;
        // Makes the retry timer just armed by send_answer stale, so the final ACK is not repeated
        // into the install messages.
        retry_token_++;
        after(ms_to_cycles(1), &CoprocModel::loading_line, generation_);
        after(ms_to_cycles(b.install_ms), &CoprocModel::finish_install, generation_);
    }
}

void CoprocModel::send_answer(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data, bool corrupt_check) {
    std::vector<uint8_t> p = kermit_wire_packet(seq, type, data);
    if(corrupt_check) {
        // Say it wrong once; the retry that follows says it right.
        std::vector<uint8_t> bad = p;
        // Steps to the next of the 64 check characters, '_' wrapping to a space, so it always
        // differs from the right one. The check sits second from the end, before the CR.
        bad[bad.size() - 2] = (uint8_t)(((bad[bad.size() - 2] - 32 + 1) & 0x3F) + 32);
        last_answer_ = p;
        say(std::string(bad.begin(), bad.end()), 0, false);
    } else {
        last_answer_ = p;
        say(std::string(p.begin(), p.end()), 0, false);
    }
    retries_ = 0;
    arm_retry();
}

// Each call outdates the timers armed before it, so only the latest can fire. The generation in
// the upper half of the token does the same across resets. retries_ is left alone here;
// send_answer clears it for a new answer.
void CoprocModel::arm_retry() {
    uint64_t token = ++retry_token_;
    after(ms_to_cycles(beh().retry_ms), &CoprocModel::retry_due, token ^ (generation_ << 32));
}

void CoprocModel::retry_due(uint64_t token) {
    std::lock_guard<std::mutex> lk(mu_);
    if(token != (retry_token_ ^ (generation_ << 32)) || st_ != St::Kermit || mute_) return;
    // Five repeats, then failure: with retry_ms at 1000, a silent sender is given up 6 seconds
    // after the last new answer.
    if(++retries_ > 5) {
        st_ = St::Menu;
        say("\r\nUpgradation Failed\r\n");
        return;
    }
    say(std::string(last_answer_.begin(), last_answer_.end()), 0, false);
    uint64_t next = ++retry_token_;
    after(ms_to_cycles(beh().retry_ms), &CoprocModel::retry_due, next ^ (generation_ << 32));
}

// If install_ms is 0 the verdict comes first; the state is then no longer Installing and this line
// is left out.
void CoprocModel::loading_line(uint64_t generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if(generation != generation_ || st_ != St::Installing) return;
    say("\r\nLoading...\r\n");
}

void CoprocModel::finish_install(uint64_t generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if(generation != generation_ || st_ != St::Installing) return;
    Session& s = sessions_.back();
    s.verdict_sent = true;
    s.install_ok = beh().install_ok;
    if(s.install_ok) {
        const std::pair<char, char> key{s.image_type, s.slot};
        // Copied, not moved, because the session keeps its received bytes for sessions().
        installed_[key] = s.data;
        // Must precede persist_locked, which removes the marker file only when writing_ is clear.
        // On a failed install neither happens, so the slot stays empty and marked as half-written.
        if(writing_ == key) writing_ = {0, 0};
        persist_locked(key);
    }
    st_ = St::Menu;
    say(s.install_ok ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
    say_menu();
}

// ---- faults -------------------------------------------------------------------

std::span<const FaultSpec> CoprocModel::faults() {
    // Static, so the returned span stays valid after the call. Rows that use set_behaviour or
    // set_behaviours replace the whole list and drop changes applied before them; rows that use
    // change_behaviours edit the entries present at that moment.
    static const FaultSpec table[] = {
        {"coproc-silent", "coproc-silent", FaultSpec::None, 0, 0, 0, "the co-processor's bootloader never answers",
         [](Board& b, uint64_t) {
             Behaviour bad;
             bad.silent = true;
             b.coproc.set_behaviour(bad);
             return std::string();
         }},
        {"coproc-fail-first", "coproc-fail-first=N", FaultSpec::Optional, 1, 0, 1000,
         "... for its first N sessions, then behaves",
         [](Board& b, uint64_t n) {
             Behaviour bad;
             bad.silent = true;
             // N = 2 builds silent, silent, normal: sessions 0 and 1 say nothing, and from session
             // 2 on beh() stays with the normal entry.
             std::vector<Behaviour> sessions((size_t)n, bad);
             sessions.push_back(Behaviour{});
             b.coproc.set_behaviours(sessions);
             return std::string();
         }},
        {"coproc-install-fail", "coproc-install-fail", FaultSpec::None, 0, 0, 0,
         "it receives the images but refuses to install",
         [](Board& b, uint64_t) {
             Behaviour bad;
             bad.install_ok = false;
             b.coproc.set_behaviour(bad);
             return std::string();
         }},
        // These change every session's behaviour, so they add to the above.
        {"coproc-garbage", "coproc-garbage", FaultSpec::None, 0, 0, 0,
         "the bootloader says only noise, never a prompt",
         [](Board& b, uint64_t) {
             b.coproc.change_behaviours([](Behaviour& s) { s.garbage_only = true; });
             return std::string();
         }},
        {"coproc-noise", "coproc-noise=N", FaultSpec::Required, 0, 0, 4096,
         "N random bytes (NUL among them) before every text",
         [](Board& b, uint64_t n) {
             b.coproc.change_behaviours([n](Behaviour& s) { s.noise_before_text = (size_t)n; });
             return std::string();
         }},
        {"coproc-nak-storm", "coproc-nak-storm", FaultSpec::None, 0, 0, 0,
         "every Kermit data packet is refused (NAK), every time",
         [](Board& b, uint64_t) {
             b.coproc.change_behaviours([](Behaviour& s) { s.nak_storm = true; });
             return std::string();
         }},
        {"coproc-bad-check", "coproc-bad-check=N", FaultSpec::Required, 0, 0, 1000000,
         "the ACK of packet N (0: Send-Init) has a wrong check, once",
         [](Board& b, uint64_t n) {
             b.coproc.change_behaviours([n](Behaviour& s) { s.bad_check_ack = (int)n; });
             return std::string();
         }},
        {"coproc-wrong-seq", "coproc-wrong-seq=N", FaultSpec::Required, 0, 0, 1000000,
         "the ACK of packet N carries the wrong sequence number",
         [](Board& b, uint64_t n) {
             b.coproc.change_behaviours([n](Behaviour& s) { s.wrong_seq_ack = (int)n; });
             return std::string();
         }},
        {"coproc-silent-after", "coproc-silent-after=N", FaultSpec::Required, 0, 0, 1000000,
         "the bootloader stops answering after packet N",
         [](Board& b, uint64_t n) {
             b.coproc.change_behaviours([n](Behaviour& s) { s.silent_after_packet = (int)n; });
             return std::string();
         }},
        {"coproc-slow-install", "coproc-slow-install=MS", FaultSpec::Required, 0, 0, 3600000,
         "the install verdict comes MS ms after the transfer",
         [](Board& b, uint64_t n) {
             b.coproc.change_behaviours([n](Behaviour& s) { s.install_ms = (uint32_t)n; });
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
