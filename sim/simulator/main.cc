// vantrel-sim: boots the update stage on the simulated board.
#include <host_port.h>
#include <sim/board/board.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitFailedState = 1,
    kExitCrashHalt = 2,
    kExitCrashReset = 3,
    kExitBadInput = 4,
};

void usage() {
    std::printf(
        "usage: vantrel-sim [options]\n"
        "\n"
        "Boots the update stage firmware on the simulated board and prints its\n"
        "log.\n"
        "\n"
        "  --state FILE        board state file (OTP, unique id, NVM, RTC); created\n"
        "                      when missing and saved when the run ends\n"
        "  --log FILE          also write the device log to FILE\n"
        "  --real-time         follow the host clock instead of virtual time\n"
        "  --time-limit MS     stop after MS milliseconds of device time\n"
        "  --debugger          a debugger is attached (a crash halts)\n"
        "  -q, --quiet         do not echo the device log\n"
        "  -h, --help          this text\n"
        "\n"
        "Exit status: 0 completed, 1 failed state, 2 crash (halt), 3 crash\n"
        "(reset), 4 bad input.\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string state_path;
    std::string log_path;
    host_kernel::Config cfg;
    bool quiet = false;
    bool debugger = false;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto need = [&](const char* what) -> const char* {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-sim: %s needs %s\n", a.c_str(), what);
                std::exit(kExitBadInput);
            }
            return argv[++i];
        };
        if(a == "-h" || a == "--help") {
            usage();
            return kExitOk;
        } else if(a == "--state") {
            state_path = need("a file");
        } else if(a == "--log") {
            log_path = need("a file");
        } else if(a == "--real-time") {
            cfg.mode = host_kernel::TimeMode::Real;
        } else if(a == "--time-limit") {
            const char* v = need("milliseconds");
            char* end = nullptr;
            unsigned long long ms = std::strtoull(v, &end, 10);
            if(!end || *end) {
                std::fprintf(stderr, "vantrel-sim: --time-limit: not a number: %s\n", v);
                return kExitBadInput;
            }
            cfg.time_limit_cycles = ms * host_kernel::kCyclesPerTick;
        } else if(a == "--debugger") {
            debugger = true;
        } else if(a == "-q" || a == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "vantrel-sim: unknown option %s (see --help)\n", a.c_str());
            return kExitBadInput;
        }
    }

    sim::BoardState state = sim::BoardState::defaults();
    if(!state_path.empty()) {
        FILE* f = std::fopen(state_path.c_str(), "rb");
        if(f) {
            std::fclose(f);
            std::string err = state.load(state_path);
            if(!err.empty()) {
                std::fprintf(stderr, "vantrel-sim: board state: %s\n", err.c_str());
                return kExitBadInput;
            }
        }
    }
    sim::Board& board = sim::Board::get();
    board.power_on(state);
    board.log.set_echo(!quiet);
    if(!log_path.empty() && !board.log.open_file(log_path)) {
        std::fprintf(stderr, "vantrel-sim: cannot write the log file %s\n", log_path.c_str());
        return kExitBadInput;
    }
    host_kernel::set_debugger_attached(debugger);

    host_kernel::RunResult r = host_port::boot_firmware(cfg);

    board.log.close_file();
    if(!state_path.empty()) {
        std::string err = board.snapshot().save(state_path);
        if(!err.empty()) std::fprintf(stderr, "vantrel-sim: board state: %s\n", err.c_str());
    }
    double ms = (double)r.end_cycles / (double)host_kernel::kCyclesPerTick;
    std::fflush(stdout);
    std::fprintf(stderr, "\nvantrel-sim: device stopped (%s) after %.3f ms of device time\n",
                 host_kernel::stop_reason_name(r.reason), ms);
    switch(r.reason) {
    case host_kernel::StopReason::Halt: return kExitCrashHalt;
    case host_kernel::StopReason::Reset: return kExitCrashReset;
    default: return kExitOk;
    }
}
