// RTC model: the calendar counts sub-second units (1/(PREDIV_S+1) s) on the
// kernel clock from a base value; the calendar and sub-second registers are
// derived from it when read. Backup registers live beside it. The clock
// does not run while the simulator is not running: a saved board continues
// where it stopped.
#pragma once

#include <cstdint>
#include <mutex>

namespace sim {

class RtcModel {
public:
    struct Registers {
        uint32_t tr, dr, ssr, prediv_s;
    };

    void configure(uint32_t prediv_async, uint32_t prediv_sync);
    bool lse_selected() const { return lse_; }
    void select_lse() { lse_ = true; }
    bool synchronised();
    void clear_synchronised();
    Registers read();
    void write_protect_key(uint8_t key);
    bool enter_init();
    void write(uint32_t tr, uint32_t dr);
    void exit_init();
    void shift(bool add1s, uint32_t subfs);
    uint32_t backup(uint32_t index) const;
    void set_backup(uint32_t index, uint32_t value);

    // Board state: seconds since 1970 and sub-second units at this instant.
    int64_t now_units();
    void set_units(int64_t units);
    uint32_t units_per_second() const { return prediv_s_ + 1; }
    // Power-on state: counter at 0, no prescaler change, write protected.
    void power_on();

private:
    std::mutex mu_;
    bool lse_ = false;
    uint32_t prediv_s_ = 255;
    int64_t base_units_ = 0;
    uint64_t base_cycles_ = 0;
    uint64_t sync_at_ = 0;
    uint8_t key_state_ = 0;
    bool unlocked_ = false;
    bool init_ = false;
    uint32_t pending_tr_ = 0, pending_dr_ = 0;
    uint32_t backup_[32] = {};

    int64_t units_locked(uint64_t now) const;
};

} // namespace sim
