// DfuSe files on the card: the CRC check with its progress, the header
// checks, and the element walk over the device's flash geometry, on files
// from the package builder and from dfu-suffix.
#include "device_support.h"

#include <package_builder.h>
#include <peer_tools.h>
#include <toolbox/update_lib/dfu_file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace update_test;

namespace {

// The identifiers the suffix must carry, in the order vendor, product, device. The last test
// passes the same three to dfu-suffix, and changing one here without the other makes its header
// check return 0.
constexpr DfuValidationParams kReference = {0x0483, 0xDF11, 0xFFFF};
constexpr uint32_t kBase = 0x08000000;
// A block's page number is its address less kBase, divided by this, so an element at kBase + 16 *
// kPage is reported as page 16.
constexpr uint32_t kPage = 8192;
const char* kPath = "/ext/update/fw.dfu";

// Uses EXPECT because ASSERT needs a void function: after a failed build the test goes on with
// whatever the builder left in out.
std::vector<uint8_t> dfu_file(const std::vector<package::DfuElement>& elements, const package::DfuIds& ids = {}) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(package::dfu_build_file(elements, &out, &error, ids)) << error;
    return out;
}

// Callbacks carry no context; each device run is its own process.
struct Seen {
    uint16_t page;
    uint16_t length;
    uint8_t first;
};
// Nothing here clears these two, so blocks from several walks in one run add up. Only the first
// test, which walks once, may count them.
std::vector<Seen> g_blocks;
std::vector<uint8_t> g_progress;

// Reads block[0], so a block must hold at least one byte. Returning true lets the walk go on.
bool record_block(uint16_t page, const uint8_t* block, uint16_t length) {
    g_blocks.push_back({page, length, block[0]});
    return true;
}
void record_progress(uint8_t p, void*) { g_progress.push_back(p); }

// The caller owns the returned handle and must free it. Each call writes to the same path, so the
// tests free one handle before opening the next.
File* open_dfu(Storage* storage, const std::vector<uint8_t>& content) {
    put(storage, kPath, content);
    File* file = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING));
    return file;
}

} // namespace

TEST(DfuFile, ValidFileChecksAndWalksOnTheDevice) {
    // 20000 bytes cover two full pages and 3616 bytes of a third.
    const std::vector<uint8_t> big = storage_test::pattern(20000, 1);
    const std::vector<uint8_t> file = dfu_file({{kBase, big},
                                                {0x20000000, storage_test::pattern(100, 2)},
                                                {kBase + 16 * kPage, storage_test::pattern(10, 3)},
                                                {kBase + 511 * kPage, storage_test::pattern(kPage, 4)}});
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            File* f = open_dfu(storage, file);
            EXPECT_TRUE(dfu_file_validate_crc(f, record_progress, nullptr));
            // After every 512 bytes read, the share of the file read.
            ASSERT_EQ(g_progress.size(), file.size() / 512);
            // The file has 28635 bytes: 285 of prefixes, four element headers of 8, 28302 of data
            // and 16 of suffix. That gives 55 reports, from 1 to 98; the last 475 bytes fill no
            // 512-byte step, so 100 is not among them.
            for(size_t i = 0; i < g_progress.size(); i++)
                EXPECT_EQ(g_progress[i], uint8_t((i + 1) * 512 * 100 / file.size())) << i;

            EXPECT_EQ(dfu_file_validate_headers(f, &kReference), 1);
            // The walk reports through record_progress too, so the CRC check's values have to be
            // compared before it starts.
            const DfuUpdateTask task = {record_block, record_progress, dfu_flash_address_check, nullptr};
            EXPECT_TRUE(dfu_file_process_targets(&task, f, 1));
            // The RAM element is skipped; the one ending at the end of the
            // flash is written to the last page.
            ASSERT_EQ(g_blocks.size(), 5u);
            // The zeros in the last two rows are fillers: first bytes are compared only for the
            // three blocks of big.
            const Seen expected[] = {
                {0, 8192, big[0]}, {1, 8192, big[8192]}, {2, 3616, big[16384]}, {16, 10, 0}, {511, 8192, 0}};
            for(size_t i = 0; i < 5; i++) {
                EXPECT_EQ(g_blocks[i].page, expected[i].page) << i;
                EXPECT_EQ(g_blocks[i].length, expected[i].length) << i;
                if(i < 3) {
                    EXPECT_EQ(g_blocks[i].first, expected[i].first) << i;
                }
            }
            storage_file_close(f);
            // Closing leaves the handle allocated, so it can still be passed in here; the free has
            // to come after.
            EXPECT_EQ(dfu_file_validate_headers(f, &kReference), 0) << "a closed file";
            storage_file_free(f);
        },
        [](const Outcome& o) {
            // The walk returns true despite the skipped element, so the log is where the skip
            // itself shows.
            EXPECT_THAT(plain(o.log),
                        HasSubstr("[W][DfuFile] Update task address callback failed for element at 0x20000000, "
                                  "size 100, skipping"));
        },
        card_for("dfu"));
}

TEST(DfuFile, BrokenFilesFailTheirCheck) {
    std::vector<uint8_t> good = dfu_file({{kBase, storage_test::pattern(3000, 5)}});
    std::vector<uint8_t> one_byte = good;
    // Element data starts at offset 293, so this flips a data bit and leaves the headers intact.
    // Only the CRC check notices; the walk does not look at the CRC.
    one_byte[2000] ^= 0x10;
    const std::vector<uint8_t> other_product = dfu_file({{kBase, storage_test::pattern(3000, 5)}}, {0x0483, 0xDF12, 0xFFFF});
    // The start lies 256 bytes into page 0. CRC and headers are in order, and only the walk
    // refuses it.
    std::vector<uint8_t> unaligned = dfu_file({{kBase + 0x100, storage_test::pattern(3000, 5)}});
    const struct {
        const char* what;
        const std::vector<uint8_t>* file;
        bool crc;
        uint8_t targets;
        bool walk;
    } cases[] = {
        {"good", &good, true, 1, true},
        {"one byte changed", &one_byte, false, 1, true},
        {"product 0xDF12, own CRC", &other_product, true, 0, true},
        {"unaligned element", &unaligned, true, 1, false},
    };
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            for(const auto& c : cases) {
                File* f = open_dfu(storage, *c.file);
                EXPECT_EQ(dfu_file_validate_crc(f, nullptr, nullptr), c.crc) << c.what;
                EXPECT_EQ(dfu_file_validate_headers(f, &kReference), c.targets) << c.what;
                const DfuUpdateTask task = {record_block, record_progress, dfu_flash_address_check, nullptr};
                // The target count is fixed at 1 instead of taken from the header check, so the
                // file with the other product is walked as well, which shows that the walk ignores
                // the suffix identifiers.
                EXPECT_EQ(dfu_file_process_targets(&task, f, 1), c.walk) << c.what;
                storage_file_free(f);
            }
        },
        {}, card_for("dfu-broken"));
}

TEST(DfuFile, SuffixWrittenByDfuSuffixPassesTheDeviceChecks) {
    REQUIRE_PEER_TOOL("dfu-suffix");
    std::vector<uint8_t> body;
    std::string error;
    ASSERT_TRUE(package::dfu_build_body({{kBase, storage_test::pattern(10000, 6)}}, "ST...", &body, &error));
    const std::string path = storage_test::scratch_dir() + "/suffixed.dfu";
    // The temporary stream closes at the end of this statement, so the whole body is on disk
    // before dfu-suffix changes the file in place.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
    ASSERT_EQ(std::system(("dfu-suffix -v 0483 -p df11 -d ffff -S 011a -a " + path + " >/dev/null").c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> suffixed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(suffixed.size(), body.size() + 16);
    std::vector<uint8_t> changed = suffixed;
    // The middle of the 10293-byte body is element data, so the suffix stays as the tool wrote it
    // and its CRC no longer matches.
    changed[body.size() / 2] ^= 0x01;
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            File* f = open_dfu(storage, suffixed);
            EXPECT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr));
            EXPECT_EQ(dfu_file_validate_headers(f, &kReference), 1);
            storage_file_free(f);
            f = open_dfu(storage, changed);
            EXPECT_FALSE(dfu_file_validate_crc(f, nullptr, nullptr));
            storage_file_free(f);
        },
        {}, card_for("dfu-suffix"));
}
