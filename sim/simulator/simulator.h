// The simulator: boots the update stage on the simulated board with a card
// image, a flash image and a board state, lets it install the package on
// the card, watches what it reports, checks what it left behind and says
// what happened.
#pragma once

#include <host_kernel.h>
#include <sim/board/fault.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum ExitCode {
    kExitCompleted = 0, // the update completed and everything it wrote checks out
    kExitFailed = 1, // the update failed: the device stays in the updater
    kExitCrashHalt = 2, // a crash report, then the device halted
    kExitCrashReset = 3, // a crash report, then the device reset
    kExitBadInput = 4, // bad arguments or input files
    kExitVerifyFailed = 5, // the device said it completed, but what it wrote is wrong
    kExitStuck = 6, // firmware looped without ever reaching the kernel, or the time limit ran out
    kExitUnchecked = 7, // the device said it completed; nothing checked it (--no-verify, unreadable package)
};

// Device time a run may be limited to: its cycle count still fits 64 bits.
constexpr uint64_t kMaxTimeLimitMs = UINT64_MAX / host_kernel::kCyclesPerTick;

struct SimOptions {
    std::string out_dir = "vantrel-sim-out";
    std::string card_path; // empty: the demo card in out_dir
    std::string flash_path; // empty: out_dir/flash.bin
    std::string state_path; // empty: out_dir/board.json
    std::string log_path; // empty: out_dir/device.log
    std::string coproc_port; // empty: the co-processor model
    std::string card_kind = "sdhc"; // sdhc, sdsc, sdv1, emmc
    int boot_mode = 1; // written into a fresh NVM record (-1: leave it)
    bool fresh_state = false; // ignore an existing board state file
    bool real_time = false;
    bool debugger = false;
    bool quiet = false; // progress and the summary only
    bool verbose = false; // the whole device log on the terminal
    bool verify = true;
    // 0: none. A device never idles (its displays refresh for ever), so a
    // run that never reaches an outcome ends here.
    uint64_t time_limit_ms = 30 * 60 * 1000;
    uint32_t failed_wait_ms = 5000; // device time to wait after a failure
    uint32_t stuck_seconds = 60; // wall time without kernel progress
    uint32_t demo_card_mb = 1024;
    double battery_charge = -1; // percent at power-on; negative: as the board state keeps it
    std::string supply = "usb:1500"; // see check_supply()
    // Panel pictures into OUT/panels: "none", "end" (each panel's last
    // picture), "scenes" (and every scene, and a contact sheet of them),
    // "frames" (and every change, numbered; "changes" says the same) or
    // "apng" (and every change in one animated PNG per panel); a live view
    // in real time on a terminal.
    std::string capture = "scenes";
    std::string report_path; // the summary as JSON; empty: none
    std::string junit_path; // the checks as JUnit XML; empty: none
    bool live_view = true;
    bool demo_only = false; // make the demo card image and stop
    // Faults to inject, each "name" or "name=value" (see fault_help()).
    std::vector<std::string> faults;
};

// The faults --fault knows, one per line.
std::string fault_help();

// An argument that is an option, not the value of the one before it.
bool looks_like_option(const std::string& arg);
// Empty when `fault` ("name" or "name=value") is one --fault knows.
std::string check_fault(const std::string& fault);
// Empty when `supply` names a USB supply the board can have, else why not.
std::string check_supply(const std::string& supply);

// Runs the whole thing; returns the exit code.
int run_simulator(const SimOptions& options);

} // namespace sim
