// Boot: the image from main to "Startup complete", the service start order,
// start-up hooks and the version banner.
#include <test_data.h>
#include <device_test.h>
#include <firmware_applications_u5/startup.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/thread.h>

#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Lines of a log, without colour sequences and line ends.
std::vector<std::string> lines_of(const std::string& log) {
    std::vector<std::string> out;
    std::string p = plain(log);
    size_t start = 0;
    for(size_t i = 0; i + 1 < p.size(); i++) {
        if(p[i] == '\r' && p[i + 1] == '\n') {
            out.push_back(p.substr(start, i - start));
            start = i + 2;
        }
    }
    return out;
}

// Index of the first line matching `re`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& re) {
    std::regex r(re);
    for(size_t i = 0; i < lines.size(); i++)
        if(std::regex_search(lines[i], r)) return (int)i;
    return -1;
}

} // namespace

TEST(Boot, ImagePrintsBannerBootModeAndStartupInOrder) {
    // A booted image never idles (the back display's frame sync pulses for
    // ever), so the run ends at a device time limit well after start-up.
    device_test::Options opt;
    opt.kernel.time_limit_cycles = 3 * host_kernel::kCyclesPerSecond;
    EXPECT_BOOT([](const Outcome& o) {
        EXPECT_EQ(o.result.reason, host_kernel::StopReason::TimeLimit) << "a booted image keeps running";
        auto lines = lines_of(o.log);
        int banner = find_line(lines, R"(^\d+ \[I\]\[Vantrel\] $)");
        int boot_mode = find_line(lines, R"(^\d+ \[I\]\[Vantrel\] Boot mode 0$)");
        int services = find_line(lines, R"(^\d+ \[I\]\[SvcStartup\] Starting \d+ services$)");
        int hooks = find_line(lines, R"(^\d+ \[I\]\[SvcStartup\] Running \d+ startup hooks$)");
        int complete = find_line(lines, R"(^\d+ \[I\]\[Vantrel\] Startup complete$)");
        ASSERT_GE(banner, 0) << o.log;
        EXPECT_LT(banner, boot_mode);
        EXPECT_LT(boot_mode, services);
        EXPECT_LT(services, hooks);
        EXPECT_LT(hooks, complete);
        EXPECT_THAT(lines[banner + 1], testing::MatchesRegex("\tFirmware version:\t.+"));
        EXPECT_THAT(lines[banner + 2], testing::MatchesRegex("\tBuild date:\t\t[0-9]{4}-[0-9]{2}-[0-9]{2}"));
        // What the build knows of its commit: a hash and a commit count
        // from git, or "unknown" and 0 when it was built without git
        // metadata (a release tarball, no git on the machine).
        const Version* v = version_get();
        const std::string hash = version_get_githash(v), count = version_get_gitbranchnum(v);
        EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{4,40}")) || (hash == "unknown" && count == "0"))
            << hash << " (" << count << ")";
        EXPECT_EQ(lines[banner + 3], "\tGit Commit:\t\t" + hash + " (" + count + ")" +
                                         (version_get_dirty_flag(v) ? " (dirty)" : ""));
        EXPECT_THAT(lines[banner + 4], testing::StartsWith("\tGit Branch:\t\t"));
        // The raw bytes of one line: tick, colour, letter and tag, reset, text.
        std::smatch m;
        std::string raw = o.log;
        EXPECT_TRUE(std::regex_search(raw, m, std::regex("\\d+ \033\\[0;32m\\[I\\]\\[Vantrel\\] \033\\[0mBoot mode 0\r\n")))
            << raw;
    }, opt);
}

TEST(Boot, TwoBootsGiveByteIdenticalLogs) {
    std::string first, second;
    // Each boot runs in its own child; the check writes the log to a file
    // the parent compares.
    auto boot_to = [](const char* path) {
        device_test::Options opt;
        opt.kernel.time_limit_cycles = 3 * host_kernel::kCyclesPerSecond;
        return device_test::boot(
            [path](const Outcome& o) {
                FILE* f = std::fopen(path, "wb");
                ASSERT_TRUE(f);
                std::fwrite(o.log.data(), 1, o.log.size(), f);
                std::fclose(f);
            },
            opt);
    };
    std::string a = test_data::scratch_dir() + "/boot_a.log";
    std::string b = test_data::scratch_dir() + "/boot_b.log";
    ASSERT_EQ(boot_to(a.c_str()), 0);
    ASSERT_EQ(boot_to(b.c_str()), 0);
    auto slurp = [](const std::string& p) {
        std::string s;
        FILE* f = std::fopen(p.c_str(), "rb");
        char buf[4096];
        size_t n;
        while(f && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
        if(f) std::fclose(f);
        return s;
    };
    first = slurp(a);
    second = slurp(b);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

namespace {

std::vector<std::string>* g_order;

int32_t service_blocks(void*) {
    g_order->push_back("blocks@" + std::to_string(quor_get_tick()));
    quor_thread_flags_wait(1, QuorFlagWaitAny, QuorWaitForever);
    for(;;) quor_delay_tick(1000);
}

int32_t service_spins(void*) {
    g_order->push_back("spins@" + std::to_string(quor_get_tick()));
    // 50 ms on the cycle counter without ever blocking.
    quor_delay_us(50000);
    g_order->push_back("spun@" + std::to_string(quor_get_tick()));
    for(;;) quor_delay_tick(1000);
}

int32_t service_last(void*) {
    g_order->push_back("last@" + std::to_string(quor_get_tick()));
    for(;;) quor_delay_tick(1000);
}

} // namespace

TEST(Boot, ServicesStartInTableOrderAndASpinningOneHoldsBackTheRest) {
    device_test::Options opt;
    opt.priority = QuorThreadPriorityInit; // as "Init" starts them
    EXPECT_ON_DEVICE(
        [] {
            static std::vector<std::string> order;
            g_order = &order;
            static const VantrelInternalApplication table[] = {
                {service_blocks, "Blocks", "a", 1024, VantrelInternalApplicationFlagDefault},
                {service_spins, "Spins", "b", 1024, VantrelInternalApplicationFlagDefault},
                {service_last, "Last", "c", 1024, VantrelInternalApplicationFlagDefault},
            };
            run_all_services(table, 3);
            order.push_back("init@" + std::to_string(quor_get_tick()));
            ASSERT_EQ(order.size(), 5u);
            // Both first rows start in the same tick (logging takes time
            // before them, so the tick is taken from the first row).
            uint32_t start = (uint32_t)std::stoul(order[0].substr(order[0].find('@') + 1));
            EXPECT_EQ(order[0], "blocks@" + std::to_string(start));
            EXPECT_EQ(order[1], "spins@" + std::to_string(start));
            // The spinning service keeps the CPU for its 50 ms: the next row
            // starts only after it blocks.
            EXPECT_EQ(order[2], "spun@" + std::to_string(start + 50));
            EXPECT_EQ(order[3], "last@" + std::to_string(start + 50));
            EXPECT_EQ(order[4], "init@" + std::to_string(start + 50));
            EXPECT_STREQ(quor_thread_get_appid(quor_thread_get_current_id()), "driver")
                << "the test thread was made before the scheduler ran";
        },
        {}, opt);
}

namespace {
QuorThreadId g_hook_thread;
void hook() { g_hook_thread = quor_thread_get_current_id(); }
} // namespace

TEST(Boot, StartupHookRunsOnItsOwnThreadAndIsFreed) {
    EXPECT_ON_DEVICE([] {
        static const VantrelInternalOnStartHook hooks[] = {{hook, 1024}};
        size_t free_before = memmgr_get_free_heap();
        run_all_startup_hooks(hooks, 1);
        // Lower priority than the hook thread? The test thread runs at 16 like
        // the hook: give it the CPU and the reclaimer time to free it.
        quor_delay_ms(100);
        EXPECT_NE(g_hook_thread, nullptr);
        EXPECT_NE(g_hook_thread, quor_thread_get_current_id());
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << "the hook thread and its stack are released";
    });
}

TEST(Boot, VersionBannerWithoutRecordAndAccessorsWithNull) {
    EXPECT_ON_DEVICE(
        [] {
            vantrel_print_version("Firmware", nullptr);
            const Version* v = version_get();
            EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
            EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
            EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(v));
            EXPECT_STREQ(version_get_version(nullptr), version_get_version(v));
            EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
            EXPECT_FALSE(version_get_dirty_flag(nullptr));
            EXPECT_EQ(v->magic, 0xBE40);
            EXPECT_STREQ(v->firmware_origin, "Official");
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[I][Vantrel] No build info for Firmware\r\n")); });
}
