// vantrel-sim: boots the update stage on the simulated board, lets it
// install the update package on the card image and reports the outcome.
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Prints the help text to stdout in a single printf call. The text is itself the format string, so
// its one "%s" takes the fault list from fault_help(), and a literal percent sign added to the
// text has to be written twice.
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
        "  --demo-card-mb N      size of the demo card image (default 1024)\n"
        "  --demo-only           make the demo package and card image in OUT, stop\n"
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
        "                        (default 1800000, 30 minutes; 0: no limit)\n"
        "  --failed-wait MS      device time to wait after a failed update\n"
        "                        (default 5000)\n"
        "  --debugger            a debugger is attached: a crash halts\n"
        "  --no-verify           skip the checks after the run\n"
        "  --fault F[=N]         inject a fault (more than once for several):\n"
        "%s"
        "output:\n"
        "  --out DIR             output folder (default ./vantrel-sim-out)\n"
        "  --log FILE            device log as plain text (default OUT/device.log;\n"
        "                        the serial bytes as sent go to OUT/device-serial.log)\n"
        "  --capture MODE        panel pictures in OUT/panels: scenes (default:\n"
        "                        both panels of every scene the device showed,\n"
        "                        each panel's last picture and contact-sheet.png\n"
        "                        of all scenes), end (the last pictures only),\n"
        "                        frames (as scenes, and every change numbered in\n"
        "                        OUT/panels/frames), apng (as scenes, and every\n"
        "                        change in front.apng and back.apng), none;\n"
        "                        SIGUSR1 saves both panels at once\n"
        "  --report FILE.json    the summary as JSON (outcome, exit status, status,\n"
        "                        stages, heap, checks, package findings, pictures)\n"
        "  --junit FILE.xml      the checks as JUnit test cases\n"
        "  --no-live-view        in real time on a terminal, no live view of the\n"
        "                        panels above the log\n"
        "  -v, --verbose         the whole device log on the terminal\n"
        "  -q, --quiet           only progress and the summary (default: also the\n"
        "                        device's warnings, errors and crash reports)\n"
        "  -h, --help            this text\n"
        "\n"
        "Every option is checked before anything runs; a bad one exits with 4.\n"
        "\n"
        "exit status: 0 update completed and checked, 1 update failed, 2 crash\n"
        "and halt, 3 crash and reset, 4 bad input, 5 completed but the checks\n"
        "failed, 6 stuck or time limit reached, 7 completed but not checked\n"
        "(--no-verify, or the simulator could not read the package).\n",
        sim::fault_help().c_str());
}

// Reports a bad command line on stderr and ends the process with kExitBadInput. Because it does
// not return, the option code can call it in the middle of a check and go on as if the value were
// good. It uses the ordinary exit, which is fine here as the simulator has not been started yet.
[[noreturn]] void bad(const std::string& text) {
    std::fprintf(stderr, "vantrel-sim: %s (see --help)\n", text.c_str());
    std::exit(sim::kExitBadInput);
}

} // namespace

// Fills one SimOptions from the command line and starts the simulator once with it. What
// run_simulator returns becomes the exit status; help returns 0 and a bad option leaves through
// bad().
int main(int argc, char** argv) {
    // Starts with the defaults of SimOptions. An option that is not given leaves its field alone,
    // so the defaults are set there and not in this loop.
    sim::SimOptions o;
    // The lambdas below capture i by reference, and value() moves it on to the word it takes. With
    // "--card x.img -q", i is 1 at "--card", value() leaves it at 2, and the loop's own step goes
    // to 3, which is "-q".
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // The next word, unless it is missing or is an option itself: a
        // value never swallows the option after it.
        auto value = [&]() -> std::string {
            // The bounds test has to come first: argv[argc] is a null pointer, and
            // looks_like_option must not be handed it.
            if(i + 1 >= argc || sim::looks_like_option(argv[i + 1])) bad(a + " needs a value");
            return argv[++i];
        };
        // Reads a value through value() and holds it to min..max, both included. The upper bound
        // goes to parse_count and the lower one is tested here, so "--demo-card-mb 100" ends in
        // bad() because its minimum is 320.
        auto number = [&](uint64_t min, uint64_t max) -> uint64_t {
            const std::string v = value();
            uint64_t n = 0;
            if(!sim::parse_count(v, max, &n) || n < min)
                bad(a + ": '" + v + "' is not a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max));
            return n;
        };
        if(a == "-h" || a == "--help") {
            // Help acts as soon as it is reached: words after it are not looked at, while a bad
            // option before it has already ended the process.
            usage();
            return 0;
        } else if(a == "--card") {
            o.card_path = value();
        } else if(a == "--card-kind") {
            o.card_kind = value();
            if(o.card_kind != "sdhc" && o.card_kind != "sdsc" && o.card_kind != "sdv1" && o.card_kind != "emmc")
                bad("--card-kind: one of sdhc, sdsc, sdv1, emmc");
        } else if(a == "--flash") {
            o.flash_path = value();
        } else if(a == "--state") {
            o.state_path = value();
        } else if(a == "--fresh-state") {
            o.fresh_state = true;
        } else if(a == "--boot-mode") {
            const std::string v = value();
            // Keeping the record is passed on as -1. The other branch accepts just the
            // one-character strings "0" and "1", so subtracting '0' gives exactly 0 or 1.
            if(v == "keep")
                o.boot_mode = -1;
            else if(v == "0" || v == "1")
                o.boot_mode = v[0] - '0';
            else
                bad("--boot-mode: 0, 1 or keep");
        } else if(a == "--battery") {
            const std::string v = value();
            char* end = nullptr;
            // Fractions such as 62.5 are accepted. An end pointer still at the start means no
            // number was found, which also covers an empty value, and a character left at end
            // means trailing text: "80%" stops at the percent sign and is refused.
            double pct = std::strtod(v.c_str(), &end);
            if(!end || end == v.c_str() || *end || pct < 0 || pct > 100) bad("--battery: a charge from 0 to 100");
            o.battery_charge = pct;
        } else if(a == "--supply") {
            o.supply = value();
            // The supply stays text in the options. It is checked here so that a typing mistake
            // ends with exit status 4 before the board is built; check_supply gives an empty
            // string when the text is good.
            std::string err = sim::check_supply(o.supply);
            if(!err.empty()) bad("--supply: " + err);
        } else if(a == "--coproc-port") {
            o.coproc_port = value();
        } else if(a == "--real-time") {
            o.real_time = true;
        } else if(a == "--time-limit") {
            o.time_limit_ms = number(1, sim::kMaxTimeLimitMs);
        } else if(a == "--failed-wait") {
            // The upper bound passed to number() is what keeps this narrowing cast from cutting
            // digits off.
            o.failed_wait_ms = (uint32_t)number(0, UINT32_MAX);
        } else if(a == "--debugger") {
            o.debugger = true;
        } else if(a == "--fault") {
            // Faults add up in the order given, whereas an option with a single value keeps the
            // last one when it is repeated.
            o.faults.push_back(value());
        } else if(a == "--no-verify") {
            o.verify = false;
        } else if(a == "--demo-only") {
            o.demo_only = true;
        } else if(a == "--demo-card-mb") {
            // Both bounds fit in 32 bits, so the cast keeps the value.
            o.demo_card_mb = (uint32_t)number(320, 65536);
        } else if(a == "--out") {
            o.out_dir = value();
        } else if(a == "--log") {
            o.log_path = value();
        } else if(a == "--capture") {
            o.capture = value();
            if(o.capture != "scenes" && o.capture != "end" && o.capture != "frames" && o.capture != "changes" &&
               o.capture != "apng" && o.capture != "none")
                bad("--capture takes scenes, end, frames, apng or none");
        } else if(a == "--report") {
            o.report_path = value();
        } else if(a == "--junit") {
            o.junit_path = value();
        } else if(a == "--no-live-view") {
            o.live_view = false;
        } else if(a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if(a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else {
            // Anything that matched no branch ends here, bare words included: the program takes no
            // positional arguments.
            bad("unknown option " + a);
        }
    }
    // Tested after the loop so that the order of the two options does not matter.
    if(o.quiet && o.verbose) bad("--quiet and --verbose exclude each other");
    int code = sim::run_simulator(o);
    // _exit does not flush stdio, so buffered output, such as a summary piped to a file, would be
    // lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Every task thread has ended; the models' reader threads may not.
    _exit(code);
}
