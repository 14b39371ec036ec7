// Measurement, not a timed test: the modelled time of a 1.5 MiB radio image
// over the link at 921600 baud, and its payload rate against the line's raw
// byte rate. Prints the figures; checks only that the image arrived whole.
#include "coproc_support.h"

#include <sim/board/board.h>
#include <sl_updater/sl_updater.h>

#include <chrono>
#include <cstdio>

using namespace coproc_test;

TEST(TransferMeasurement, RadioImageAt921600Baud) {
    const Bytes image = image_bytes(1536 * 1024, 9);
    std::string card = card_with({{kRadioPath, image}});
    auto wall_start = std::chrono::steady_clock::now();
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            SlUpdater* u = sl_updater_alloc();
            EXPECT_EQ(sl_updater_run(u, kRadioPath, true, 30, 0), SlUpdaterStatusOk);
            sl_updater_free(u);
        },
        [&image, wall_start](const device_test::Outcome& o) {
            auto sessions = sim::Board::get().coproc.sessions();
            ASSERT_EQ(sessions.size(), 1u);
            const auto& s = sessions[0];
            ASSERT_EQ(s.data, image);
            double seconds = (double)(s.transfer_end_cycles - s.transfer_start_cycles) / host_kernel::kCyclesPerSecond;
            double run_seconds = (double)o.result.end_cycles / host_kernel::kCyclesPerSecond;
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            double raw = 921600.0 / 10.0; // 8N1: ten bits a byte
            double payload = image.size() / seconds;
            std::printf("1.5 MiB radio image at %u baud: Kermit transfer %.2f s of device time (%u packets), "
                        "payload %.0f B/s = %.1f %% of the raw %.0f B/s; whole run %.2f s device time, %.2f s wall\n",
                        s.baud, seconds, s.packets, payload, 100.0 * payload / raw, raw, run_seconds, wall);
        },
        device(card));
}
