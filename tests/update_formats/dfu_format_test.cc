// DfuSe files in memory: the header rules on files the package builder
// writes (and on copies with one field broken), and the element walk: page
// cutting, alignment, skipped and failed elements, short and lying files.
#include <test_data.h>
#include "mem_source.h"

#include <package_builder.h>
#include <quor_hal/quor_hal_flash.h>
#include "in_process.h"
#include <toolbox/crc32_calc.h>
#include <toolbox/update_lib/dfu_format.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr DfuValidationParams kReference = {0x0483, 0xDF11, 0xFFFF};
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

using test_data::pattern;

std::vector<uint8_t> dfu_file(const std::vector<package::DfuElement>& elements, const package::DfuIds& ids = {}) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(package::dfu_build_file(elements, &out, &error, ids)) << error;
    return out;
}

struct Block {
    uint16_t page;
    std::vector<uint8_t> bytes;
};

// The page callback has no context: the walk under test records here.
struct Recorder {
    std::vector<Block> blocks;
    std::vector<uint8_t> progress;
    int refuse_after = -1; // task_cb answers false from this block on
} g_rec;

bool record_block(uint16_t page, const uint8_t* block, uint16_t length) {
    if(g_rec.refuse_after >= 0 && (int)g_rec.blocks.size() >= g_rec.refuse_after) return false;
    g_rec.blocks.push_back({page, std::vector<uint8_t>(block, block + length)});
    return true;
}

void record_progress(uint8_t p, void* context) {
    EXPECT_EQ(context, &g_rec);
    g_rec.progress.push_back(p);
}

struct Dfu : ::testing::Test {
    static void SetUpTestSuite() { power_on_board_once(); }
    void SetUp() override { g_rec = Recorder{}; }

    DfuUpdateTask task(DfuAddressValidationCb address_cb = dfu_flash_address_check) {
        return DfuUpdateTask{record_block, record_progress, address_cb, &g_rec};
    }
    uint8_t headers(MemSource& m) {
        DfuSource s = m.source();
        return dfu_source_validate_headers(&s, &kReference);
    }
    bool walk(MemSource& m, uint8_t targets, DfuAddressValidationCb cb = dfu_flash_address_check) {
        DfuUpdateTask t = task(cb);
        DfuSource s = m.source();
        return dfu_source_process_targets(&t, &s, targets);
    }
};

const uint32_t kFlashEnd = kBase + 4096u * 1024u;

} // namespace

TEST_F(Dfu, BuiltFileHasOneTargetAndTheCrcResidue) {
    MemSource m{dfu_file({{kBase, pattern(20000, 1)}})};
    EXPECT_EQ(m.data.size(), 11u + 274u + 8u + 20000u + 16u);
    EXPECT_EQ(headers(m), 1);
    EXPECT_EQ(crc32_calc_buffer(0, m.data.data(), m.data.size()), DFU_CRC_RESIDUE);
    for(size_t at : {size_t(0), size_t(300), m.data.size() - 16, m.data.size() - 1}) {
        std::vector<uint8_t> broken = m.data;
        broken[at] ^= 0x01;
        EXPECT_NE(crc32_calc_buffer(0, broken.data(), broken.size()), DFU_CRC_RESIDUE) << at;
    }
}

TEST_F(Dfu, HeaderRules) {
    const std::vector<uint8_t> good = dfu_file({{kBase, pattern(100, 2)}});
    const size_t sfx = good.size() - 16;
    auto u16 = [](std::vector<uint8_t>& f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto u32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        uint8_t targets;
    } cases[] = {
        {"unchanged", [](auto&) {}, 1},
        {"signature", [](auto& f) { f[0] = 'd'; }, 0},
        {"version 2", [](auto& f) { f[5] = 2; }, 0},
        {"DFUImageSize + 1", [&](auto& f) { u32(f, 6, uint32_t(f.size() - 16 + 1)); }, 0},
        {"DFUImageSize - 1", [&](auto& f) { u32(f, 6, uint32_t(f.size() - 16 - 1)); }, 0},
        {"no targets", [](auto& f) { f[10] = 0; }, 0},
        {"three targets", [](auto& f) { f[10] = 3; }, 3},
        {"bLength 15", [&](auto& f) { f[sfx + 11] = 15; }, 0},
        {"bcdDFU 0x0100", [&](auto& f) { u16(f, sfx + 6, 0x0100); }, 0},
        {"vendor", [&](auto& f) { u16(f, sfx + 4, 0x0484); }, 0},
        {"product", [&](auto& f) { u16(f, sfx + 2, 0xDF12); }, 0},
        {"device", [&](auto& f) { u16(f, sfx + 0, 0x0200); }, 0},
        {"DFU signature bytes are not checked", [&](auto& f) { std::memcpy(&f[sfx + 8], "XYZ", 3); }, 1},
        {"target signature is not checked", [](auto& f) { std::memcpy(&f[11], "Tarxxx", 6); }, 1},
    };
    for(const auto& c : cases) {
        MemSource m{good};
        c.change(m.data);
        EXPECT_EQ(headers(m), c.targets) << c.what;
    }
}

TEST_F(Dfu, FilesTooShortOrUnseekableHaveNoTargets) {
    // A file of just a prefix and a suffix is well-formed with no room for
    // a target; anything shorter cannot hold both.
    for(size_t size : {0, 1, 11, 16, 26}) {
        std::vector<uint8_t> f(size, 0);
        if(size >= 11) {
            std::memcpy(f.data(), "DfuSe\x01", 6);
            const uint32_t image = uint32_t(size - 16); // wraps below 16
            std::memcpy(&f[6], &image, 4);
            f[10] = 1;
        }
        MemSource m{f};
        EXPECT_EQ(headers(m), 0) << size;
    }
    MemSource m{dfu_file({{kBase, pattern(10, 3)}})};
    m.fail_seek_number = 0;
    EXPECT_EQ(headers(m), 0);
    MemSource m2{dfu_file({{kBase, pattern(10, 3)}})};
    m2.fail_seek_number = 1; // the seek to the suffix
    EXPECT_EQ(headers(m2), 0);
}

TEST_F(Dfu, ElementIsCutIntoPages) {
    const std::vector<uint8_t> data = pattern(20000, 4);
    MemSource m{dfu_file({{kBase + 2 * kPage, data}})};
    ASSERT_TRUE(walk(m, 1));
    ASSERT_EQ(g_rec.blocks.size(), 3u);
    const size_t lengths[] = {8192, 8192, 3616};
    size_t offset = 0;
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(g_rec.blocks[i].page, 2 + i);
        ASSERT_EQ(g_rec.blocks[i].bytes.size(), lengths[i]);
        EXPECT_TRUE(std::equal(g_rec.blocks[i].bytes.begin(), g_rec.blocks[i].bytes.end(), data.begin() + offset));
        offset += lengths[i];
    }
    EXPECT_EQ(g_rec.progress, (std::vector<uint8_t>{0, 40, 81, 100}));
}

TEST_F(Dfu, PagesOfTheSecondBankKeepTheirNumber) {
    MemSource m{dfu_file({{kBase + 300 * kPage, pattern(kPage + 1, 5)}})};
    ASSERT_TRUE(walk(m, 1));
    ASSERT_EQ(g_rec.blocks.size(), 2u);
    EXPECT_EQ(g_rec.blocks[0].page, 300);
    EXPECT_EQ(g_rec.blocks[1].page, 301);
    EXPECT_EQ(g_rec.blocks[1].bytes.size(), 1u);
}

// Wholly outside the flash: skipped, and the walk goes on. Partly inside:
// the walk fails before a byte of it is written. The header check finds the
// same before anything is written at all.
TEST_F(Dfu, ElementsOutsideTheFlashAreSkippedAndPartlyOutsideFail) {
    enum Outcome { kWritten, kSkipped, kFails };
    const struct {
        const char* what;
        uint32_t address;
        size_t size;
        Outcome outcome;
    } cases[] = {
        {"in RAM", 0x20000000, 100, kSkipped},
        {"below the flash", kBase - 2 * kPage, kPage, kSkipped},
        {"ending exactly at the end of the flash", kFlashEnd - kPage, kPage, kWritten},
        {"running one byte past the end", kFlashEnd - kPage, kPage + 1, kFails},
        {"5,000,000 bytes from the flash's start", kBase, 5000000, kFails},
        {"starting below and ending inside", kBase - kPage, 2 * kPage, kFails},
        {"starting at the end", kFlashEnd, 1, kFails},
        {"empty, at the start", kBase, 0, kWritten},
    };
    for(const auto& c : cases) {
        SetUp();
        const std::vector<uint8_t> after = pattern(10, 6);
        MemSource m{dfu_file({{c.address, pattern(c.size, 7)}, {kBase, after}})};
        DfuUpdateTask t = task(dfu_flash_address_check);
        DfuSource src = m.source();
        EXPECT_EQ(dfu_source_check_elements(&t, &src, 1), c.outcome != kFails) << c.what;
        EXPECT_TRUE(g_rec.blocks.empty()) << c.what << ": the check writes nothing";
        EXPECT_EQ(walk(m, 1), c.outcome != kFails) << c.what;
        if(c.outcome == kFails) {
            EXPECT_TRUE(g_rec.blocks.empty()) << c.what;
            continue;
        }
        const size_t blocks = c.outcome == kWritten && c.size > 0 ? 2u : 1u;
        ASSERT_EQ(g_rec.blocks.size(), blocks) << c.what;
        if(blocks == 2) {
            EXPECT_EQ(g_rec.blocks[0].page, uint16_t((c.address - kBase) / kPage)) << c.what;
        }
        EXPECT_EQ(g_rec.blocks.back().page, 0) << c.what;
        EXPECT_EQ(g_rec.blocks.back().bytes, after) << c.what << ": the next element follows";
    }
}

// A failure in a later element is found by the header check before the
// first element is written; so is element data that runs into the suffix.
TEST_F(Dfu, HeaderCheckFindsLaterFailuresAndDataIntoTheSuffix) {
    MemSource later{dfu_file({{kBase, pattern(100, 1)}, {kFlashEnd - kPage, pattern(kPage + 1, 2)}})};
    DfuUpdateTask t = task(dfu_flash_address_check);
    DfuSource src = later.source();
    EXPECT_FALSE(dfu_source_check_elements(&t, &src, 1));
    EXPECT_TRUE(g_rec.blocks.empty());

    MemSource into_suffix{dfu_file({{kBase, pattern(100, 3)}})};
    // The element claims the 16 suffix bytes as well.
    const size_t size_field = 11 + 274 + 4;
    into_suffix.data[size_field] = 100 + 16;
    src = into_suffix.source();
    EXPECT_FALSE(dfu_source_check_elements(&t, &src, 1));

    MemSource good{dfu_file({{kBase, pattern(3 * kPage, 4)}, {0x20000000, pattern(10, 5)}})};
    src = good.source();
    EXPECT_TRUE(dfu_source_check_elements(&t, &src, 1));
    EXPECT_TRUE(g_rec.blocks.empty());
}

TEST_F(Dfu, WithoutAnAddressCallbackOnlyThePageLookupStopsAWalk) {
    MemSource m{dfu_file({{0x20000000, pattern(100, 8)}})};
    EXPECT_FALSE(walk(m, 1, nullptr));
    EXPECT_TRUE(g_rec.blocks.empty());
}

TEST_F(Dfu, FailedElementsEndTheWalkWithFalse) {
    const std::vector<uint8_t> later = pattern(10, 9);
    // Unaligned start: fails before anything is written, later elements
    // are not reached.
    MemSource unaligned{dfu_file({{kBase + 4, pattern(100, 9)}, {kBase, later}})};
    EXPECT_FALSE(walk(unaligned, 1));
    EXPECT_TRUE(g_rec.blocks.empty());
    EXPECT_EQ(g_rec.progress, (std::vector<uint8_t>{0}));

    // An element whose end wraps the 32-bit address space lies about its
    // size; the address check never sees the wrapped end.
    SetUp();
    MemSource wraps{dfu_file({{0xFFFFE000, pattern(0x4000, 9)}})};
    EXPECT_FALSE(walk(wraps, 1, [](uint32_t) { return true; }));
    EXPECT_TRUE(g_rec.blocks.empty());

    // The page callback refusing the second block.
    SetUp();
    g_rec.refuse_after = 1;
    MemSource refused{dfu_file({{kBase, pattern(3 * kPage, 9)}})};
    EXPECT_FALSE(walk(refused, 1));
    EXPECT_EQ(g_rec.blocks.size(), 1u);
}

TEST_F(Dfu, FileEndingInsideAnElementFailsWithoutWritingThePart) {
    std::vector<uint8_t> f = dfu_file({{kBase, pattern(2 * kPage, 10)}});
    f.resize(f.size() - 16 - 100); // no suffix, last page short
    MemSource m{f};
    EXPECT_FALSE(walk(m, 1));
    ASSERT_EQ(g_rec.blocks.size(), 1u);
    EXPECT_EQ(g_rec.blocks[0].bytes.size(), kPage);
}

TEST_F(Dfu, DeclaredTargetsThatAreNotThereEndTheWalk) {
    const std::vector<uint8_t> data = pattern(5000, 11);
    std::vector<uint8_t> f = dfu_file({{kBase, data}});
    f[10] = 2; // two targets declared, one held
    MemSource m{f};
    EXPECT_TRUE(walk(m, 2));
    ASSERT_EQ(g_rec.blocks.size(), 1u);
    EXPECT_EQ(g_rec.blocks[0].bytes, data);

    // More elements declared than held: the missing header ends the walk.
    std::vector<uint8_t> more = dfu_file({{kBase, data}});
    const uint32_t two = 2;
    std::memcpy(&more[11 + 270], &two, 4);
    more.resize(more.size() - 16);
    SetUp();
    MemSource m2{more};
    EXPECT_TRUE(walk(m2, 1));
    EXPECT_EQ(g_rec.blocks.size(), 1u);
}

TEST_F(Dfu, FailedSeeksAreFailures) {
    // The seek past the prefix: nothing walked is nothing done.
    MemSource first{dfu_file({{kBase, pattern(100, 12)}})};
    first.fail_seek_number = 0;
    EXPECT_FALSE(walk(first, 1));
    EXPECT_TRUE(g_rec.blocks.empty());
    EXPECT_TRUE(g_rec.progress.empty());

    // The seek over a skipped element: the position is lost.
    SetUp();
    MemSource skip{dfu_file({{0x20000000, pattern(100, 12)}, {kBase, pattern(10, 12)}})};
    skip.fail_seek_number = 1;
    EXPECT_FALSE(walk(skip, 1));
    EXPECT_TRUE(g_rec.blocks.empty());
}

TEST(DfuAddress, RangeIncludesBothEnds) {
    const struct {
        uint32_t address;
        bool ok;
    } cases[] = {{kBase - 1, false}, {kBase, true}, {kFlashEnd - 1, true}, {kFlashEnd, true}, {kFlashEnd + 1, false},
                 {0, false},         {0xFFFFFFFF, false}};
    for(const auto& c : cases) EXPECT_EQ(dfu_address_within(c.address, kBase, kFlashEnd), c.ok) << std::hex << c.address;
}
