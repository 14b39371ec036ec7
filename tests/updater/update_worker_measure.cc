// Measurement, not a test of the suite: a 1 MiB firmware and 10 MiB of
// resources installed by the worker on the simulated board. Prints the
// modelled device time of each stage and of the whole run, and the host's
// wall-clock time for the simulation.
//
//   update_worker_measure [--gtest_filter=...]
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace updater_test;

TEST(WorkerMeasure, OneMiBFirmwareAndTenMiBResources) {
    PackageParts parts;
    parts.firmware = {{kFlashBase, pattern(1 << 20, 1)}};
    // 40 files of 256 KiB in four folders, and an old set of 100 small files.
    for(int i = 0; i < 40; i++)
        parts.resources.push_back({"apps_assets/set" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin",
                                  pattern(256 << 10, 100 + i)});
    for(int i = 0; i < 100; i++)
        parts.installed.push_back({"apps_assets/old" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin",
                                  pattern(2000, 500 + i)});
    parts.session = "1001";

    auto t0 = std::chrono::steady_clock::now();
    const std::string card = make_card(make_ext(parts));
    auto t1 = std::chrono::steady_clock::now();

    RunOptions options;
    options.expect = device_test::Ending::Reset;
    options.card = card;
    run_worker(options, [](const WorkerRun& run) {
        ASSERT_EQ(run.return_code, 0);
        const double hz = double(host_kernel::kCyclesPerSecond);
        uint64_t start = run.reports.front().cycles;
        std::printf("%-24s %12s\n", "stage", "device s");
        for(size_t i = 0; i < run.reports.size();) {
            size_t j = i;
            while(j < run.reports.size() && run.reports[j].stage == run.reports[i].stage) j++;
            uint64_t end = j < run.reports.size() ? run.reports[j].cycles : run.result.end_cycles;
            std::printf("%-24s %12.3f\n", run.reports[i].status.c_str(), double(end - run.reports[i].cycles) / hz);
            i = j;
        }
        std::printf("%-24s %12.3f\n", "worker, start to reset", double(run.result.end_cycles - start) / hz);
        std::printf("%-24s %12.3f\n", "whole run from reset", double(run.result.end_cycles) / hz);
    });
    auto t2 = std::chrono::steady_clock::now();
    std::printf("wall clock: package and card %.2f s, simulation %.2f s\n",
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
}
