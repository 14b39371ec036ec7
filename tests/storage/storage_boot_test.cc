// The whole image booted on the simulated board: the storage service of the
// service table mounts a card made by the card tool, and says why it cannot
// use a card without partitions.
#include "storage_test_support.h"

#include <gmock/gmock.h>

#include <regex>

using device_test::Outcome;
using device_test::plain;
using namespace storage_test;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(StorageBoot, MountsACardFromTheCardTool) {
    EXPECT_BOOT(
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[I\]\[Storage\] Backup mounted read-only, size: 25[0-6]MiB\r\n)")))
                << log;
            EXPECT_THAT(log, HasSubstr("[I][Storage] External mounted\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("[E][Storage]")));
            // StorageSrv starts first but waits for the card's supply to
            // settle, so the rest of start-up goes on meanwhile.
            std::smatch starting;
            ASSERT_TRUE(std::regex_search(log, starting, std::regex(R"(Starting \d+ services)")));
            EXPECT_LT((size_t)starting.position(0), log.find("External mounted"));
            EXPECT_EQ(o.result.reason, host_kernel::StopReason::TimeLimit) << "the image keeps running";
        },
        with_card(make_card("boot")));
}

TEST(StorageBoot, CardWithoutPartitions) {
    EXPECT_BOOT(
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[E][Storage] Backup mount failed: not ready\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("External mounted")));
            EXPECT_THAT(log, HasSubstr("Startup complete")) << "the service runs on without a card";
        },
        with_card(make_blank_card("blank", 1ULL << 30)));
}
