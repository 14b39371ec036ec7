// The demo update's device time per stage next to a lower bound computed
// from the models' own parameters, and where the Kermit stages' time goes.
//
// The demo card comes from vantrel-sim (it makes the package and the card,
// then stops after 1 ms of device time, before the firmware touches the
// card); the update then runs here on the board as vantrel-sim runs it,
// with USART2 and the co-processor's reset and boot-select lines watched.
//
// The bound of a stage is the time the devices themselves need for the
// bytes that must move and the waits that are fixed:
//   flash       page erase per page the DfuSe elements touch, burst (or
//               quad-word) programming for their bytes (flash model);
//   card        bus time per 512-byte block at the bus the firmware set up,
//               one read access per file read, programming time per block
//               written (card model);
//   Kermit      line time of every byte the transfer needs in both
//               directions - the packets of the sender's encoding at the
//               negotiated lengths and the receiver's answers - at each
//               direction's speed, plus the dialogue's bytes after the
//               co-processor is out of reset, plus the fixed waits: the
//               reset pulse and boot-select hold (as the pins show them) and
//               the bootloader's own pauses (co-processor model);
//   installing  the bootloader's install time (co-processor model);
//   screens     the times the success and restart screens stay up before
//               the reset (the executor's fixed waits).
// Stages not listed have no bound beyond zero.
#include "package_check.h"

#include <host_kernel.h>
#include <host_port.h>
#include <sl_updater/kermit.h>
#include <sim/board/board.h>
#include <update_executor/update_executor.h>
#include <update_executor/worker/update_task.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sim::Board;

namespace {

constexpr double kCyclesPerMs = (double)host_kernel::kCyclesPerTick;

double ms(uint64_t cycles) { return (double)cycles / kCyclesPerMs; }
double ms_between(uint64_t from, uint64_t to) { return ms(to) - ms(from); }
double us_to_ms(double us) { return us / 1000.0; }

struct Edge {
    uint64_t cycles;
    bool level;
};

struct Watch {
    std::vector<std::pair<int, uint64_t>> stages; // stage, start
    std::vector<sim::UsartLineByte> line;
    std::vector<Edge> reset, boot;
};

Watch w;

// ---- bounds ------------------------------------------------------------------

double flash_bound_ms(const std::vector<sim::PackageExpectation::Element>& elements) {
    using F = sim::FlashModel;
    std::map<uint32_t, bool> pages;
    double us = 0;
    for(const auto& e : elements) {
        if(e.data.empty()) continue;
        for(uint32_t a = e.address / F::kPageSize; a <= (e.address + (uint32_t)e.data.size() - 1) / F::kPageSize; a++)
            pages[a] = true;
        uint64_t quads = (e.data.size() + F::kQuadWordSize - 1) / F::kQuadWordSize;
        uint64_t per_burst = F::kBurstSize / F::kQuadWordSize;
        us += (double)(quads / per_burst) * F::kBurstUs + (double)(quads % per_burst) * F::kQuadWordUs;
    }
    us += (double)pages.size() * F::kPageEraseUs;
    return us_to_ms(us);
}

uint64_t blocks_of(uint64_t bytes) { return (bytes + 511) / 512; }

struct CardTimes {
    double read_block_ms, write_block_ms, access_ms, program_ms;
    double read(uint64_t bytes) const { return access_ms + (double)blocks_of(bytes) * read_block_ms; }
    double write(uint64_t bytes) const { return (double)blocks_of(bytes) * (write_block_ms + program_ms); }
};

struct KermitNeed {
    uint64_t sender_bytes = 0, receiver_bytes = 0;
    uint32_t packets = 0;
};

// The packets the sender's encoding needs for `image`, and the answers.
KermitNeed kermit_need(const std::vector<uint8_t>& image, uint32_t max_ext, uint32_t init_answer) {
    KermitNeed n;
    const uint32_t normal = 6, extended = 9; // MARK LEN SEQ TYPE ... CHECK CR, plus LENX1 LENX2 HCHECK
    size_t name = std::string(KERMIT_FILE_NAME).size();
    n.sender_bytes += normal + 13 + normal + name; // Send-Init, file header
    n.receiver_bytes += normal + init_answer + normal + name;
    std::vector<uint8_t> encoded(max_ext);
    size_t chunk = max_ext / 2;
    for(size_t at = 0; at < image.size(); at += chunk) {
        size_t len = std::min(chunk, image.size() - at);
        n.sender_bytes += extended + kermit_encode_data(image.data() + at, len, encoded.data());
        n.receiver_bytes += normal;
        n.packets++;
    }
    n.sender_bytes += 2 * normal; // end of file, break
    n.receiver_bytes += 2 * normal;
    n.packets += 4;
    return n;
}

double char_ms(uint32_t baud) { return 1000.0 * sim::UsartFrame{}.bits_per_char() / baud; }

// ---- the Kermit stages on the line ------------------------------------------------

struct LineSummary {
    uint64_t tx_bytes = 0, rx_bytes = 0;
    double tx_ms = 0, rx_ms = 0;
    uint32_t tx_baud = 0, rx_baud = 0;
    uint32_t packets = 0;
    double boot_turn_ms = 0; // our packet's end to its answer's start
    double fw_turn_ms = 0; // an answer's end to our next packet's start
    double tx_gaps_ms = 0; // inside our packets
    double dialogue_ms = 0; // dialogue bytes after the hold, both directions
    uint64_t transfer_start = 0, transfer_end = 0;
};

// Bytes of [from, to): the dialogue up to the first Kermit mark, then the
// transfer, packet by packet.
LineSummary summarise(uint64_t from, uint64_t to, uint64_t dialogue_from) {
    LineSummary s;
    bool in_transfer = false;
    bool tx_open = false; // inside a packet of ours
    uint64_t last_tx_end = 0, last_rx_end = 0;
    bool answer_seen = false;
    for(const auto& b : w.line) {
        if(b.start_cycles < from || b.start_cycles >= to) continue;
        double len = ms(b.end_cycles - b.start_cycles);
        if(!in_transfer && !b.to_device && b.byte == 0x01) {
            in_transfer = true;
            s.transfer_start = b.start_cycles;
        }
        if(!in_transfer) {
            if(b.start_cycles >= dialogue_from) s.dialogue_ms += len;
            continue;
        }
        if(b.to_device) {
            if(b.byte == 0x01) {
                // The bootloader may answer on the check byte, while the
                // packet's end of line is still on the wire: negative.
                s.boot_turn_ms += ms_between(last_tx_end, b.start_cycles);
                answer_seen = true;
            }
            s.rx_bytes++;
            s.rx_ms += len;
            s.rx_baud = b.baud;
            last_rx_end = b.end_cycles;
            s.transfer_end = b.end_cycles;
            continue;
        }
        if(b.byte == 0x01) {
            if(answer_seen) s.fw_turn_ms += ms_between(last_rx_end, b.start_cycles);
            answer_seen = false;
            tx_open = true;
            s.packets++;
        } else if(tx_open) {
            s.tx_gaps_ms += ms_between(last_tx_end, b.start_cycles);
        }
        if(b.byte == 0x0D) tx_open = false;
        s.tx_bytes++;
        s.tx_ms += len;
        s.tx_baud = b.baud;
        last_tx_end = b.end_cycles;
    }
    return s;
}

// The reset pulse and the boot-select hold of the session that begins at or
// after `from`: reset low to high, then reset high to boot-select released.
std::pair<double, uint64_t> reset_waits(uint64_t from) {
    uint64_t low = 0, high = 0, released = 0;
    for(const Edge& e : w.reset) {
        if(e.cycles < from) continue;
        if(!e.level && !low) low = e.cycles;
        if(e.level && low && !high) high = e.cycles;
    }
    for(const Edge& e : w.boot)
        if(high && e.cycles >= high && e.level && !released) released = e.cycles;
    if(!released) released = high;
    return {ms(released - low), released};
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantrel_update_bound";
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::string make = std::string(VANTREL_SIM_PATH) + " --quiet --no-verify --time-limit 1 --out '" + dir.string() +
                       "' >/dev/null 2>&1";
    if(std::system(make.c_str()) == -1 || !fs::exists(dir / "card.img")) {
        std::fprintf(stderr, "update_bound_measure: vantrel-sim made no demo card in %s\n", dir.c_str());
        return 1;
    }
    std::string card = (dir / "card.img").string();
    sim::PackageExpectation pkg;
    std::string err;
    if(!sim::read_package_expectation(card, &pkg, &err)) {
        std::fprintf(stderr, "update_bound_measure: %s\n", err.c_str());
        return 1;
    }

    // The update, as vantrel-sim runs it.
    sim::BoardState state;
    if(!(err = state.load((dir / "board.json").string())).empty()) {
        std::fprintf(stderr, "update_bound_measure: %s\n", err.c_str());
        return 1;
    }
    Board& board = Board::get();
    board.power_on(state);
    if(!(err = board.flash.open_image((dir / "flash.bin").string())).empty() ||
       !(err = board.sd_card.insert(sim::SdCardConfig::sd_v2_hc(0), card)).empty()) {
        std::fprintf(stderr, "update_bound_measure: %s\n", err.c_str());
        return 1;
    }
    board.usart[1].set_monitor([](const sim::UsartLineByte& b) { w.line.push_back(b); });
    board.gpio.add_listener(0, 4, [](bool l) { w.reset.push_back({host_kernel::now_cycles(), l}); });
    board.gpio.add_listener(2, 7, [](bool l) { w.boot.push_back({host_kernel::now_cycles(), l}); });
    // The worker logs every stage it enters.
    board.log.set_line_handler([](const std::string& line) {
        static const std::string kStage = "[I][UpdExecWorker] Stage ";
        const std::string text = sim::plain_text(line);
        const size_t at = text.find(kStage);
        if(at == std::string::npos) return;
        const int stage = std::atoi(text.c_str() + at + kStage.size());
        if(w.stages.empty() || w.stages.back().first != stage) w.stages.push_back({stage, host_kernel::now_cycles()});
    });
    host_kernel::RunResult run = host_port::boot_firmware(host_kernel::Config{});
    board.log.set_line_handler(nullptr);
    // The port reports a character when the firmware writes it, ahead of
    // its time on the line.
    std::stable_sort(w.line.begin(), w.line.end(),
                     [](const sim::UsartLineByte& a, const sim::UsartLineByte& b) { return a.start_cycles < b.start_cycles; });

    auto stage_span = [&](int stage) -> std::pair<uint64_t, uint64_t> {
        for(size_t i = 0; i < w.stages.size(); i++)
            if(w.stages[i].first == stage)
                return {w.stages[i].second, i + 1 < w.stages.size() ? w.stages[i + 1].second : run.end_cycles};
        return {0, 0};
    };
    auto modelled = [&](int stage) {
        auto s = stage_span(stage);
        return ms(s.second - s.first);
    };

    // The devices' parameters as the firmware left them.
    sim::SdCardModel& sd = board.sd_card;
    CardTimes ct{ms(sd.block_cycles(512, false)), ms(sd.block_cycles(512, true)),
                 us_to_ms(sd.config().read_access_us), us_to_ms(sd.config().program_us)};
    sim::CoprocModel::Behaviour beh;
    uint32_t max_ext = std::min<uint32_t>(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH, beh.max_ext_len);

    uint64_t element_bytes = 0, resource_bytes = 0;
    for(const auto& e : pkg.dfu_elements) element_bytes += e.data.size();
    for(const auto& f : pkg.resource_files) resource_bytes += f.data.size();

    struct Row {
        std::string name;
        double modelled, bound;
    };
    std::vector<Row> rows;
    double flash = flash_bound_ms(pkg.dfu_elements);
    rows.push_back({"writing flash", modelled(UpdateExecutorTaskStageFlashWrite), flash});

    // Kermit stages.
    struct KermitRow {
        const char* name;
        int stage;
        const std::vector<uint8_t>* image;
        LineSummary line;
        KermitNeed need;
        double waits, bound;
    };
    std::vector<KermitRow> kermit = {{"writing the radio image", UpdateExecutorTaskStage917RadioWrite, &pkg.radio_image},
                                     {"writing the application image", UpdateExecutorTaskStage917Write, &pkg.app_image}};
    for(KermitRow& k : kermit) {
        auto span = stage_span(k.stage);
        auto [hold_ms, released] = reset_waits(span.first);
        k.line = summarise(span.first, span.second, released);
        k.need = kermit_need(*k.image, max_ext, beh.init_ack_len);
        k.waits = hold_ms + beh.menu_pause_ms + us_to_ms(beh.speed_switch_us);
        double line = (double)k.need.sender_bytes * char_ms(k.line.tx_baud) +
                      (double)k.need.receiver_bytes * char_ms(k.line.rx_baud);
        k.bound = k.waits + k.line.dialogue_ms + line;
        rows.push_back({k.name, modelled(k.stage), k.bound});
    }

    // The whole file is read to check it, its elements again to compare.
    double check = ct.read(pkg.dfu_file_size) + ct.read(element_bytes);
    rows.push_back({"checking and validating the DfuSe file",
                    modelled(UpdateExecutorTaskStageValidateDFUImage) + modelled(UpdateExecutorTaskStageFlashValidate),
                    check});
    double extract = ct.read(pkg.archive_size);
    for(const auto& f : pkg.resource_files) extract += ct.write(f.data.size());
    char name[96];
    std::snprintf(name, sizeof name, "extracting resources (%zu files, %.1f MB)", pkg.resource_files.size(),
                  (double)resource_bytes / 1e6);
    rows.push_back({name, modelled(UpdateExecutorTaskStageResourcesFileUnpack), extract});
    double installing = 2.0 * beh.install_ms;
    const double screens = UPDATE_EXECUTOR_SUCCESS_SCREEN_MS + UPDATE_EXECUTOR_RESTART_SCREEN_MS;
    rows.push_back({"success and restart screens", modelled(UpdateExecutorTaskStageCompleted), screens});
    double whole = flash + kermit[0].bound + kermit[1].bound + check + extract + installing + screens;
    rows.push_back({"whole update (device time from reset)", ms(run.end_cycles), whole});

    std::printf("%-44s %12s %12s %7s\n", "stage", "modelled", "bound", "ratio");
    for(const Row& r : rows)
        std::printf("%-44s %9.1f ms %9.1f ms %7.2f\n", r.name.c_str(), r.modelled, r.bound,
                    r.bound > 0 ? r.modelled / r.bound : 0.0);
    std::printf("bound from: flash page erase %llu us, burst of %u bytes %llu us, quad-word %llu us; card %.1f MHz "
                "x%u, block %.1f us read / %.1f us write, access %u us, programming %u us; USART2 %u baud out, %u "
                "baud in, %.0f bits a character; Kermit data field %u; install %u ms each; screens %u + %u ms\n",
                (unsigned long long)sim::FlashModel::kPageEraseUs, sim::FlashModel::kBurstSize,
                (unsigned long long)sim::FlashModel::kBurstUs, (unsigned long long)sim::FlashModel::kQuadWordUs,
                sd.clock_hz() / 1e6, sd.bus_width(), ct.read_block_ms * 1000, ct.write_block_ms * 1000,
                sd.config().read_access_us, sd.config().program_us, kermit[0].line.tx_baud, kermit[0].line.rx_baud,
                sim::UsartFrame{}.bits_per_char(), max_ext, beh.install_ms, UPDATE_EXECUTOR_SUCCESS_SCREEN_MS,
                UPDATE_EXECUTOR_RESTART_SCREEN_MS);

    // Where the Kermit stages' time goes.
    std::printf("\nKermit stages on the line (USART2):\n");
    std::printf("%-30s %8s %10s %10s %10s %10s %10s %10s %10s %10s\n", "stage", "packets", "fixed", "dialogue",
                "sent", "answers", "answer", "next", "in-packet", "rest");
    std::printf("%-30s %8s %10s %10s %10s %10s %10s %10s %10s %10s\n", "", "", "waits ms", "ms", "ms", "ms",
                "turn ms", "turn ms", "gaps ms", "ms");
    for(const KermitRow& k : kermit) {
        double total = modelled(k.stage);
        const LineSummary& l = k.line;
        double rest = total - k.waits - l.dialogue_ms - l.tx_ms - l.rx_ms - l.boot_turn_ms - l.fw_turn_ms -
                      l.tx_gaps_ms;
        std::printf("%-30s %8u %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", k.name, l.packets, k.waits,
                    l.dialogue_ms, l.tx_ms, l.rx_ms, l.boot_turn_ms, l.fw_turn_ms, l.tx_gaps_ms, rest);
        std::printf("%-30s %8u %10s %10s %10.1f %10.1f   (what the encoding needs: %llu bytes out, %llu back)\n",
                    "", k.need.packets, "", "", (double)k.need.sender_bytes * char_ms(l.tx_baud),
                    (double)k.need.receiver_bytes * char_ms(l.rx_baud), (unsigned long long)k.need.sender_bytes,
                    (unsigned long long)k.need.receiver_bytes);
    }
    board.sd_card.eject();
    return 0;
}
