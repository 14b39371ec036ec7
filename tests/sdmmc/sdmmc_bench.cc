// Sequential 8 MiB writes and reads through the driver onto the card model,
// in chunks of the given number of blocks. The benchmark's time is the host
// (wall) time of one 8 MiB pass; the counters give the modelled device time
// of a pass and the throughput the device would see.
#include <host_kernel.h>
#include <host_port.h>
#include <quor_hal/quor_hal_sdmmc.h>
#include <sim/board/board.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr uint32_t kPassBlocks = 8u * 1024 * 1024 / 512;

std::string g_image;

// Runs on the device (all benchmarks run inside one device thread): puts a
// fresh card in the slot, brings it up and moves 8 MiB per iteration.
void pass(benchmark::State& state, const sim::SdCardConfig& config, bool write) {
    const uint32_t chunk = (uint32_t)state.range(0);
    std::remove(g_image.c_str());
    if(!sim::Board::get().sd_card.insert(config, g_image).empty()) {
        state.SkipWithError("cannot insert the card");
        return;
    }
    if(quor_hal_sdmmc_init_card() != QuorHalSdErrorNone) {
        state.SkipWithError("card initialisation failed");
        return;
    }
    std::vector<uint8_t> buffer((size_t)chunk * 512, 0xA5);
    uint64_t device_cycles = 0;
    for(auto _ : state) {
        uint64_t start = host_kernel::now_cycles();
        for(uint32_t block = 0; block < kPassBlocks; block += chunk) {
            QuorHalSdError e = write ? quor_hal_sdmmc_write_blocks(buffer.data(), block, chunk, 10000)
                                     : quor_hal_sdmmc_read_blocks(buffer.data(), block, chunk, 10000);
            if(e != QuorHalSdErrorNone) {
                state.SkipWithError("transfer failed");
                break;
            }
        }
        device_cycles += host_kernel::now_cycles() - start;
    }
    double device_s = (double)device_cycles / (double)host_kernel::kCyclesPerSecond / (double)state.iterations();
    state.counters["device_ms"] = device_s * 1000.0;
    state.counters["device_MiB_per_s"] = 8.0 / device_s;
    state.SetBytesProcessed((int64_t)state.iterations() * kPassBlocks * 512);
}

void BM_SdHighCapacityWrite(benchmark::State& s) { pass(s, sim::SdCardConfig::sd_v2_hc(1 << 21), true); }
void BM_SdHighCapacityRead(benchmark::State& s) { pass(s, sim::SdCardConfig::sd_v2_hc(1 << 21), false); }
void BM_EmmcWrite(benchmark::State& s) { pass(s, sim::SdCardConfig::emmc(1 << 23), true); }
void BM_EmmcRead(benchmark::State& s) { pass(s, sim::SdCardConfig::emmc(1 << 23), false); }

// 8 blocks: a 4 KiB cluster at a time; 128 blocks: 64 KiB requests.
BENCHMARK(BM_SdHighCapacityWrite)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdHighCapacityRead)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmmcWrite)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmmcRead)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_image = (std::filesystem::temp_directory_path() / "vantrel_sdmmc_bench.img").string();
    sim::Board::get().power_on(sim::BoardState::defaults());
    host_port::run_on_core([] { benchmark::RunSpecifiedBenchmarks(); });
    sim::Board::get().sd_card.eject();
    std::remove(g_image.c_str());
    benchmark::Shutdown();
    return 0;
}
