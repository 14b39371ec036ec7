/*
 * Ties the device models into one board and moves its lasting state in and out. BoardState is read
 * from JSON, handed to power_on, which resets the models and wires them together, and collected
 * again by snapshot for saving. Settings for a single run, such as a power cut, go in after
 * power_on, because that clears them; run_started then schedules the cut, and start runs the
 * queued callbacks. The log sink collects the bytes of one USART for the console, a file and a
 * line handler.
 */
#include "board.h"

#include <cjson/cJSON.h>
#include <host_kernel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

constexpr uint32_t kUsartIrq[6] = {61, 62, 63, 64, 65, 126};

// Writes the high half of each byte first, the order from_hex reads: 0x4B becomes "4b".
std::string to_hex(const uint8_t* data, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for(size_t i = 0; i < n; i++) {
        s.push_back(d[data[i] >> 4]);
        s.push_back(d[data[i] & 15]);
    }
    return s;
}

// Null text counts as malformed, which is how a JSON value that is not a string gets refused. The
// output may be partly written on failure, so callers must discard it.
bool from_hex(const char* text, uint8_t* out, size_t n) {
    if(!text || std::strlen(text) != n * 2) return false;
    for(size_t i = 0; i < n; i++) {
        unsigned v;
        if(std::sscanf(text + 2 * i, "%2x", &v) != 1) return false;
        out[i] = (uint8_t)v;
    }
    return true;
}

} // namespace

uint32_t usart_irq(uint32_t id) { return id < 6 ? kUsartIrq[id] : 0; }

void LogSink::on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) {
    (void)frame;
    last_baud_ = baud;
    write(&byte, 1);
}

// The mutex stays held while the line handler runs, so a handler must not call back into this
// sink's locking methods.
void LogSink::write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    captured_.append(reinterpret_cast<const char*>(data), size);
    if(echo_) {
        std::fwrite(data, 1, size, stdout);
        // Flushing only at a line end avoids a flush per byte, since on_tx passes bytes one at a
        // time.
        if(size && data[size - 1] == '\n') std::fflush(stdout);
    }
    if(file_) std::fwrite(data, 1, size, file_);
    if(!line_handler_) return;
    for(size_t i = 0; i < size; i++) {
        if(data[i] != '\n') {
            line_.push_back((char)data[i]);
            continue;
        }
        // The handler gets the line without its newline, but a carriage return before it stays.
        line_handler_(line_);
        line_.clear();
    }
}

void LogSink::set_line_handler(std::function<void(const std::string& line)> handler) {
    std::lock_guard<std::mutex> lk(mu_);
    line_handler_ = std::move(handler);
    // Drops a half-gathered line, so the new handler does not start with a tail that belonged to
    // the previous one.
    line_.clear();
}

// Delivers a last line that never got its newline, such as output cut short by the end of a run.
void LogSink::flush_line() {
    std::lock_guard<std::mutex> lk(mu_);
    if(line_handler_ && !line_.empty()) line_handler_(line_);
    line_.clear();
}

std::string strip_colours(const std::string& log) {
    std::string out;
    out.reserve(log.size());
    for(size_t i = 0; i < log.size(); i++) {
        // Skips from the escape character to the next 'm'; the loop's own increment then steps
        // over the 'm' itself. "\033[32mok" leaves "ok", and a sequence without an 'm' drops the
        // rest of the text.
        if(log[i] == '\033') {
            while(i < log.size() && log[i] != 'm') i++;
            continue;
        }
        out.push_back(log[i]);
    }
    return out;
}

std::string plain_text(const std::string& log) {
    std::string out = strip_colours(log);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

bool LogSink::open_file(const std::string& path) {
    std::lock_guard<std::mutex> lk(mu_);
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
}

void LogSink::close_file() {
    std::lock_guard<std::mutex> lk(mu_);
    if(file_) std::fclose(file_);
    // A null handle makes write skip the file and a second close do nothing.
    file_ = nullptr;
}

std::string LogSink::text() const {
    std::lock_guard<std::mutex> lk(mu_);
    return captured_;
}

// Empties only the captured text; a partly gathered line and the open file are unaffected.
void LogSink::clear() {
    std::lock_guard<std::mutex> lk(mu_);
    captured_.clear();
}

BoardState BoardState::defaults() {
    BoardState s;
    // A fixed unique id so that runs are repeatable.
    const uint8_t uid[12] = {0x31, 0x00, 0x47, 0x00, 0x12, 0x51, 0x33, 0x34, 0x38, 0x36, 0x30, 0x39};
    std::memcpy(s.uid.data(), uid, 12);
    // One-time-programmable bits start as ones, so a fresh part reads 0xFF.
    s.otp.fill(0xFF);
    s.backup_sram.fill(0);
    return s;
}

// Returns an empty string on success and otherwise a message, the last one if several fields are
// bad. Everything is read into a local state first, so a failed load leaves this object as it was.
std::string BoardState::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return "cannot open " + path;
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON* root = cJSON_Parse(ss.str().c_str());
    if(!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return path + ": not a JSON object";
    }
    std::string err;
    auto field = [&](const char* name) { return cJSON_GetObjectItemCaseSensitive(root, name); };
    // Keys absent from the file take the default, not the value this object held before.
    BoardState s = defaults();
    // A missing key skips the check, while a value that is not a string yields null and is
    // reported by from_hex.
    if(cJSON* v = field("uid"); v && !from_hex(cJSON_GetStringValue(v), s.uid.data(), s.uid.size()))
        err = path + ": \"uid\" must be 24 hex digits";
    if(cJSON* v = field("otp"); v && !from_hex(cJSON_GetStringValue(v), s.otp.data(), s.otp.size()))
        err = path + ": \"otp\" must be 1024 hex digits";
    if(cJSON* v = field("backup_sram");
       v && !from_hex(cJSON_GetStringValue(v), s.backup_sram.data(), s.backup_sram.size()))
        err = path + ": \"backup_sram\" must be 4096 hex digits";
    if(cJSON* v = field("rtc_units"); v) {
        if(!cJSON_IsNumber(v))
            err = path + ": \"rtc_units\" must be a number";
        else
            s.rtc_units = (int64_t)cJSON_GetNumberValue(v);
    }
    // Anything other than a JSON true counts as false, without an error.
    if(cJSON* v = field("rtc_lse"); v) s.rtc_lse = cJSON_IsTrue(v);
    if(cJSON* v = field("flash_size_kb"); v) {
        if(!cJSON_IsNumber(v))
            err = path + ": \"flash_size_kb\" must be a number";
        else
            s.flash_size_kb = (uint16_t)cJSON_GetNumberValue(v);
    }
    if(cJSON* v = field("battery_charge"); v) {
        if(!cJSON_IsNumber(v) || cJSON_GetNumberValue(v) < 0 || cJSON_GetNumberValue(v) > 100)
            err = path + ": \"battery_charge\" must be a number from 0 to 100";
        else
            s.battery_charge = cJSON_GetNumberValue(v);
    }
    if(cJSON* v = field("rtc_backup"); v) {
        if(!cJSON_IsArray(v) || cJSON_GetArraySize(v) != 32) {
            err = path + ": \"rtc_backup\" must be an array of 32 numbers";
        } else {
            // The length was checked above, so each register has an entry.
            for(int i = 0; i < 32; i++) s.rtc_backup[i] = (uint32_t)cJSON_GetNumberValue(cJSON_GetArrayItem(v, i));
        }
    }
    cJSON_Delete(root);
    if(err.empty()) *this = s;
    return err;
}

// Writes a temporary file beside the target and renames it over the target, so a failure to open
// or close the new file leaves the old state in place. Returns an empty string on success.
std::string BoardState::save(const std::string& path) const {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "uid", to_hex(uid.data(), uid.size()).c_str());
    cJSON_AddStringToObject(root, "otp", to_hex(otp.data(), otp.size()).c_str());
    cJSON_AddStringToObject(root, "backup_sram", to_hex(backup_sram.data(), backup_sram.size()).c_str());
    // JSON numbers are doubles, which hold integers exactly up to 2^53.
    cJSON_AddNumberToObject(root, "rtc_units", (double)rtc_units);
    cJSON_AddBoolToObject(root, "rtc_lse", rtc_lse);
    cJSON_AddNumberToObject(root, "flash_size_kb", flash_size_kb);
    cJSON_AddNumberToObject(root, "battery_charge", battery_charge);
    cJSON* b = cJSON_AddArrayToObject(root, "rtc_backup");
    // The array takes over each new node, and deleting the root frees them all.
    for(uint32_t v : rtc_backup) cJSON_AddItemToArray(b, cJSON_CreateNumber(v));
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if(!f) {
        // The printed text belongs to this function and has to be freed on both ways out.
        cJSON_free(text);
        return "cannot write " + tmp;
    }
    std::fputs(text, f);
    std::fputc('\n', f);
    // Closing flushes the buffer, so a full disk may show up only here.
    bool ok = std::fclose(f) == 0;
    cJSON_free(text);
    if(!ok || std::rename(tmp.c_str(), path.c_str()) != 0) return "cannot write " + path;
    return "";
}

// One board per process, built on the first call; C++ makes that first construction thread-safe.
Board& Board::get() {
    static Board board;
    return board;
}

// Takes the board from the saved state to just before a run. Each model is powered on before it is
// connected to others, as connecting relies on a model in its fresh state only when done in this
// order. The heap limit and the at_run_start callbacks are not touched here.
void Board::power_on(const BoardState& s) {
    state = s;
    crash_entered = false;
    power_cut_at_ = 0;
    device_objects.clear();
    backup_sram = s.backup_sram;
    flash.power_on(s.flash_size_kb);
    // read_device_memory reaches the flash model through this hook.
    flash_reader = [this](uint32_t address, void* out, size_t size) { return flash.read(address, out, size); };
    rtc.power_on();
    if(s.rtc_lse) rtc.select_lse();
    rtc.set_units(s.rtc_units);
    for(uint32_t i = 0; i < 32; i++) rtc.set_backup(i, s.rtc_backup[i]);
    for(uint32_t i = 0; i < 6; i++) usart[i].set_irq(usart_irq(i));
    // The sixth USART carries the log, so its bytes arrive in LogSink::on_tx.
    usart[5].attach(&log);
    gpio.reset();
    coproc.power_on();
    coproc.connect(&usart[1], &gpio, 0, 4, 2, 7);
    dma.power_on();
    spi1.power_on();
    spi2.power_on();
    oled.power_on();
    oled.connect(&spi1, &gpio);
    octospi1.power_on();
    tim2.power_on();
    tim15.power_on();
    dma.set_pacer(DmaModel::kRequestTim2Update, &tim2);
    matrix.power_on();
    octospi1.attach(&matrix);
    matrix.connect(&gpio, &dma, &tim2, &tim15, &spi2);
    {
        std::lock_guard<std::mutex> lk(start_mu_);
        at_start_.clear();
    }
    power_loss.clear();
    power_cycled.clear();
    i2c1.reset();
    i2c1_bus.clear();
    i2c1.connect(&i2c1_bus);
    battery.power_on(s.battery_charge);
    usb.power_on(UsbSupplyConfig{});
    ucpd.power_on();
    ucpd.connect(&usb);
    charger.power_on({this, &battery, &usb, &gpio, PowerWiring::kChargerIntPort, PowerWiring::kChargerIntPin});
    // The charger depends on the USB supply, so the supply's listener makes it recompute.
    usb.add_listener([this] { charger.update(); });
    i2c1_bus.attach(PowerWiring::kChargerAddress, &charger);
    usb_core.power_on();
    sai.power_on();
    system_clock_hz = 4000000;
    cycle_counter_base_cycles = 0;
    cycle_counter_base_count = 0;
    rcc_enable.fill(0);
    rcc_reset.fill(0);
    // Clears what an earlier run in the same process left in the heap, which keeps runs
    // repeatable.
    std::fill(heap_region.begin(), heap_region.end(), 0);
}

void Board::run_started() {
    // Zero stands for no cut, which is why power_loss_at never passes it on.
    if(power_cut_at_) {
        // Copied because the callback runs later and should report the time that was scheduled,
        // whatever the member holds by then.
        const uint64_t at = power_cut_at_;
        host_kernel::schedule_at(at, [this, at] {
            char text[48];
            std::snprintf(text, sizeof(text), "at %.3f ms", (double)at / (double)host_kernel::kCyclesPerTick);
            lose_power(text);
        });
    }
    for(auto& f : at_run_start) f();
}

void Board::lose_power_at(uint64_t cycles) { power_cut_at_ = cycles; }

// Power can be lost through the board itself, a flash operation or a card write. A new source has
// to be added to power_loss_cause as well.
bool Board::power_lost() { return !power_loss.empty() || flash.power_lost() || sd_card.power_lost(); }

// Tests the sources in the same order as power_lost; the board's own reason wins if several apply.
std::string Board::power_loss_cause() {
    if(!power_loss.empty()) return power_loss;
    if(flash.power_lost()) return "after flash operation " + std::to_string(flash.operations_ended());
    if(sd_card.power_lost()) return "during card block write " + std::to_string(sd_card.blocks_written());
    return "";
}

namespace {

// power-loss-at=MS: the whole board loses power at device time MS, a
// decimal number of milliseconds (down to the cycle).
std::string power_loss_at(Board* board, const std::string& value) {
    const size_t dot = value.find('.');
    uint64_t ms = 0, frac = 0;
    const std::string whole = value.substr(0, dot), part = dot == std::string::npos ? "" : value.substr(dot + 1);
    // The limit on the whole part leaves one tick of room, so adding the fraction cannot overflow.
    // A dot with nothing after it is refused, and nine digits at most bound the scale to 10^9.
    if(!parse_count(whole, UINT64_MAX / host_kernel::kCyclesPerTick - 1, &ms) ||
       (dot != std::string::npos && part.empty()) || part.size() > 9 ||
       (!part.empty() && !parse_count(part, UINT64_MAX, &frac)))
        return "the device time is a number of milliseconds (a fraction of one allowed), from 0";
    uint64_t cycles = ms * host_kernel::kCyclesPerTick;
    uint64_t scale = 1;
    // The scale follows the number of digits, not their value, so "05" is 5/100. For 17805.25,
    // frac is 25 and scale 100, which adds a quarter of a tick.
    for(size_t i = 0; i < part.size(); i++) scale *= 10;
    cycles += frac * host_kernel::kCyclesPerTick / scale;
    // A time of 0 becomes cycle 1, since 0 would mean no cut. With a null board the value is only
    // checked.
    if(board) board->lose_power_at(cycles ? cycles : 1);
    return "";
}

} // namespace

// Gathers the same five tables that inject_fault searches; a model added to one has to be added to
// the other.
std::vector<ModelFault> Board::model_faults() {
    std::vector<ModelFault> all;
    for(const auto* table : {&DmaModel::faults(), &spi1.faults(), &spi2.faults(), &Ssd1320Model::faults(),
                             &LedMatrixModel::faults()})
        all.insert(all.end(), table->begin(), table->end());
    return all;
}

// Both entries only record a setting: the cut is scheduled later by run_started. The table is
// static, so the returned span stays valid.
std::span<const FaultSpec> Board::faults() {
    static const FaultSpec table[] = {
        {"power-loss-at", "power-loss-at=MS", FaultSpec::Text, 0, 0, 0,
         "the whole board loses power at device time MS\n(a fraction allowed: 17805.25)", nullptr, false,
         power_loss_at},
        {"heap-limit", "heap-limit=BYTES", FaultSpec::Required, 0, 4096, kHeapRegionSize,
         "the firmware's heap gets only BYTES of its region",
         [](Board& b, uint64_t n) {
             b.heap_limit = (size_t)n;
             return std::string();
         }},
    };
    return table;
}

std::string Board::inject_fault(const std::string& name, const std::string& value) {
    // A table entry matches if it equals the name or starts with the name and "=". For example,
    // "drop" would match "drop" and "drop=N", but not "drop-all".
    auto known = [&](const std::vector<ModelFault>& table) {
        for(const ModelFault& f : table)
            if(f.name == name || f.name.rfind(name + "=", 0) == 0) return true;
        return false;
    };
    // The first table that knows the name takes the fault, so a name shared by two models reaches
    // only the earlier one.
    if(known(DmaModel::faults())) return dma.inject(name, value);
    if(known(spi1.faults())) return spi1.inject(name, value);
    if(known(spi2.faults())) return spi2.inject(name, value);
    if(known(Ssd1320Model::faults())) return oled.inject(name, value);
    if(known(LedMatrixModel::faults())) return matrix.inject(name, value);
    return "unknown fault '" + name + "'";
}

BoardState Board::snapshot() {
    // Starts from the power-on state, which supplies the fields with no live copy read here: the
    // unique id, the one-time-programmable area and the flash size.
    BoardState s = state;
    s.backup_sram = backup_sram;
    s.rtc_units = rtc.now_units();
    s.rtc_lse = rtc.lse_selected();
    for(uint32_t i = 0; i < 32; i++) s.rtc_backup[i] = rtc.backup(i);
    // The battery's charge is current only as of its last advance, so it is brought up to now
    // before being read.
    battery.advance(host_kernel::now_cycles());
    s.battery_charge = battery.charge_percent();
    return s;
}

void Board::at_start(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(start_mu_);
    at_start_.push_back(std::move(fn));
}

void Board::start() {
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard<std::mutex> lk(start_mu_);
        // Swapping the list out empties it and lets the callbacks run without the lock, so a
        // callback may itself call at_start; what it adds waits for the next start.
        todo.swap(at_start_);
    }
    usb.start();
    charger.update();
    for(auto& fn : todo) fn();
}

// The reason must not be empty, because power_lost recognises this cut by the text alone. It is
// stored before the stop.
void Board::lose_power(const std::string& why) {
    power_loss = why;
    host_kernel::stop(host_kernel::StopReason::Reset);
}

// Stops the kernel with the same reason code as lose_power; the separate string is what tells the
// two apart.
void Board::power_cycle(const std::string& why) {
    power_cycled = why;
    host_kernel::stop(host_kernel::StopReason::Reset);
}

// Finds only the exact address under which an object was registered, not one inside it.
const void* Board::object_at(uint32_t address) const {
    auto it = device_objects.find(address);
    return it == device_objects.end() ? nullptr : it->second;
}

// The object at the address must be zero-terminated text, since the cast does not check what it
// is; no object gives an empty string.
std::string Board::text_at(uint32_t address) const {
    const void* p = object_at(address);
    return p ? static_cast<const char*>(p) : "";
}

// Tries the one-time-programmable area, the flash size word and then the flash model. A read that
// none of them serves still fills the buffer with 0xFF, so the result says whether the address
// belongs to flash, not whether the buffer was written.
bool Board::read_device_memory(uint32_t address, void* out, size_t size) {
    auto* o = static_cast<uint8_t*>(out);
    if(address >= kOtpBase && address + size <= kOtpBase + kOtpAreaSize) {
        std::memcpy(o, state.otp.data() + (address - kOtpBase), size);
        return true;
    }
    // Only a read of exactly two bytes gets the size word.
    if(address == kFlashSizeWordAddress && size == 2) {
        std::memcpy(o, &state.flash_size_kb, 2);
        return true;
    }
    if(flash_reader && flash_reader(address, out, size)) return true;
    std::memset(o, 0xFF, size);
    // With 4096 KB the range ends at 0x08400000; a read that touches the end exactly still counts
    // as inside.
    return address >= 0x08000000U && address + size <= 0x08000000U + state.flash_size_kb * 1024U;
}

} // namespace sim
