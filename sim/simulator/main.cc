// vantrel-sim: boots the update stage on the simulated board, lets it
// install the update package on the card image and reports the outcome.
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void usage() {
    std::printf(
        "usage: vantrel-sim [options]\n"
        "\n"
        "Boots the update stage on the simulated board (STM32U5 with its\n"
        "internal flash, an SD card or eMMC, the co-processor's ROM bootloader,\n"
        "battery-backed SRAM, OTP and RTC), lets it install the update package\n"
        "the card points at, checks what it wrote and prints a summary. With no\n"
        "--card it makes the demo package and a card image first.\n"
        "\n"
        "input:\n"
        "  --card IMAGE          card image holding a package (vantrel-pack --card)\n"
        "  --card-kind KIND      sdhc (default), sdsc, sdv1 or emmc\n"
        "  --flash IMAGE         internal flash image, kept between runs\n"
        "                        (default OUT/flash.bin; created erased)\n"
        "  --state FILE          board state: OTP, unique id, NVM record, RTC\n"
        "                        (default OUT/board.json; saved when the run ends)\n"
        "  --fresh-state         start from a blank board state\n"
        "  --boot-mode N         boot mode put into the NVM record: 1 update\n"
        "                        (default), 0 normal, keep: leave the record as it is\n"
        "  --battery PCT         the battery's charge at power-on, 0..100 (default:\n"
        "                        as the board state keeps it, 80 on a fresh one)\n"
        "  --supply S            what is on the USB-C port: none, usb[:500|1500|3000]\n"
        "                        (a plain 5 V source and the current it advertises,\n"
        "                        default usb:1500) or pd[:CAP,...] (a Power Delivery\n"
        "                        source with fixed 9V/2A or programmable\n"
        "                        3.3-11V/3A capabilities, default 5V/3A,9V/2A);\n"
        "                        \",cc2\" or \",both\" for the cable's CC line\n"
        "  --coproc-port PATH    wire the co-processor's serial port to a host\n"
        "                        serial device or pseudo-terminal instead of the\n"
        "                        model (implies --real-time)\n"
        "run:\n"
        "  --real-time           follow the host clock (default: virtual time,\n"
        "                        as fast as the host goes, repeatable)\n"
        "  --time-limit MS       stop after MS milliseconds of device time\n"
        "  --failed-wait MS      device time to wait after a failed update\n"
        "                        (default 5000)\n"
        "  --debugger            a debugger is attached: a crash halts\n"
        "  --no-verify           skip the checks after the run\n"
        "  --fault F[=N]         inject a fault (more than once for several):\n"
        "%s"
        "output:\n"
        "  --out DIR             output folder (default ./vantrel-sim-out)\n"
        "  --log FILE            device log (default OUT/device.log)\n"
        "  -q, --quiet           no device log on the terminal, only progress\n"
        "                        and the summary\n"
        "  -h, --help            this text\n"
        "\n"
        "exit status: 0 update completed and checked, 1 update failed, 2 crash\n"
        "and halt, 3 crash and reset, 4 bad input, 5 completed but the checks\n"
        "failed, 6 stuck or time limit reached.\n",
        sim::fault_help());
}

bool number(const char* s, uint64_t* out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if(!end || *end || end == s) return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    sim::SimOptions o;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-sim: %s needs a value (see --help)\n", a.c_str());
                std::exit(sim::kExitBadInput);
            }
            return argv[++i];
        };
        auto num = [&](uint64_t* out) {
            const char* v = value();
            if(!number(v, out)) {
                std::fprintf(stderr, "vantrel-sim: %s: not a number: %s\n", a.c_str(), v);
                std::exit(sim::kExitBadInput);
            }
        };
        uint64_t n = 0;
        if(a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if(a == "--card") {
            o.card_path = value();
        } else if(a == "--card-kind") {
            o.card_kind = value();
            if(o.card_kind != "sdhc" && o.card_kind != "sdsc" && o.card_kind != "sdv1" && o.card_kind != "emmc") {
                std::fprintf(stderr, "vantrel-sim: --card-kind: one of sdhc, sdsc, sdv1, emmc\n");
                return sim::kExitBadInput;
            }
        } else if(a == "--flash") {
            o.flash_path = value();
        } else if(a == "--state") {
            o.state_path = value();
        } else if(a == "--fresh-state") {
            o.fresh_state = true;
        } else if(a == "--boot-mode") {
            std::string v = value();
            if(v == "keep")
                o.boot_mode = -1;
            else if(v == "0" || v == "1")
                o.boot_mode = v[0] - '0';
            else {
                std::fprintf(stderr, "vantrel-sim: --boot-mode: 0, 1 or keep\n");
                return sim::kExitBadInput;
            }
        } else if(a == "--battery") {
            const char* v = value();
            char* end = nullptr;
            double pct = std::strtod(v, &end);
            if(!end || end == v || *end || pct < 0 || pct > 100) {
                std::fprintf(stderr, "vantrel-sim: --battery: a charge from 0 to 100\n");
                return sim::kExitBadInput;
            }
            o.battery_charge = pct;
        } else if(a == "--supply") {
            o.supply = value();
            std::string err = sim::check_supply(o.supply);
            if(!err.empty()) {
                std::fprintf(stderr, "vantrel-sim: --supply: %s\n", err.c_str());
                return sim::kExitBadInput;
            }
        } else if(a == "--coproc-port") {
            o.coproc_port = value();
        } else if(a == "--real-time") {
            o.real_time = true;
        } else if(a == "--time-limit") {
            num(&n);
            o.time_limit_ms = n;
        } else if(a == "--failed-wait") {
            num(&n);
            o.failed_wait_ms = (uint32_t)n;
        } else if(a == "--debugger") {
            o.debugger = true;
        } else if(a == "--fault") {
            o.faults.push_back(value());
        } else if(a == "--no-verify") {
            o.verify = false;
        } else if(a == "--out") {
            o.out_dir = value();
        } else if(a == "--log") {
            o.log_path = value();
        } else if(a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            std::fprintf(stderr, "vantrel-sim: unknown option %s (see --help)\n", a.c_str());
            return sim::kExitBadInput;
        }
    }
    int code = sim::run_simulator(o);
    std::fflush(stdout);
    std::fflush(stderr);
    // Every task thread has ended; the models' reader threads may not.
    _exit(code);
}
