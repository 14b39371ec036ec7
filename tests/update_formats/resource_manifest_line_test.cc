// Resource manifest lines: entry types, trimming, the file line's fields
// and the malformed lines that are skipped or end the walk.
#include "in_process.h"
#include <toolbox/update_lib/resources/resource_manifest.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// SetUpTestSuite runs once, before the first test of the suite, so the tests share the call and
// use the parser directly, without a device run around it.
struct Line : ::testing::Test {
    static void SetUpTestSuite() { power_on_board_once(); }
};

// Thirty-two digits for sixteen bytes; rows cut it to 31 or extend it to 33 to get a wrong length.
// Both digits of a byte are equal here, so swapped digits would go unseen; the second hash of the
// byte test covers that.
const std::string kHash = "00112233445566778899aabbccddeeff";

} // namespace

// A file line is read as hash, size and name. In the row ending ":0:a:b" the name is "a:b", so
// colons after the size belong to the name, and in ":77abc:x" the leading digits give 77. A wrong
// hash length or a missing name skips the line.
TEST_F(Line, Table) {
    const struct {
        std::string line;
        ResourceManifestLineResult result;
        ResourceManifestEntryType type;
        const char* name;
        // 4294967295 is the largest 32-bit value and is accepted; 4294967296 is one more, and its
        // row expects the end of the walk, not a size wrapped to 0.
        uint32_t size;
    } cases[] = {
        {"V:0.4.2", ResourceManifestLineEntry, ResourceManifestEntryTypeVersion, "0.4.2", 0},
        {"T:1712000000\n", ResourceManifestLineEntry, ResourceManifestEntryTypeTimestamp, "1712000000", 0},
        {"D:apps_assets", ResourceManifestLineEntry, ResourceManifestEntryTypeDirectory, "apps_assets", 0},
        {" \tD:a/b \r\n", ResourceManifestLineEntry, ResourceManifestEntryTypeDirectory, "a/b", 0},
        {"D=x", ResourceManifestLineEntry, ResourceManifestEntryTypeDirectory, "x", 0}, // separator not looked at
        {"V:", ResourceManifestLineEntry, ResourceManifestEntryTypeVersion, "", 0},
        {"F:" + kHash + ":1234:apps/x.anim\r\n", ResourceManifestLineEntry, ResourceManifestEntryTypeFile,
         "apps/x.anim", 1234},
        {"F:" + kHash + ":0:a:b", ResourceManifestLineEntry, ResourceManifestEntryTypeFile, "a:b", 0},
        {"F:" + kHash + ":77abc:x", ResourceManifestLineEntry, ResourceManifestEntryTypeFile, "x", 77},
        {"F:" + kHash + ":4294967295:big", ResourceManifestLineEntry, ResourceManifestEntryTypeFile, "big",
         4294967295u},
        // Skipped lines.
        {"", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {" \r\n\t", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"X:whatever", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"d:lower case", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"D:", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash.substr(1) + ":1:short-hash", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash + "0:1:long-hash", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash + ":12", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash + ":12:", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        {"F", ResourceManifestLineSkip, ResourceManifestEntryTypeUnknown, "", 0},
        // A size that is no number ends the walk.
        {"F:" + kHash + ":size:x", ResourceManifestLineEnd, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash + "::x", ResourceManifestLineEnd, ResourceManifestEntryTypeUnknown, "", 0},
        {"F:" + kHash + ":4294967296:x", ResourceManifestLineEnd, ResourceManifestEntryTypeUnknown, "", 0},
    };
    for(const auto& c : cases) {
        QuorString* line = quor_string_alloc_set_str(c.line.c_str());
        ResourceManifestEntry e{};
        // The zeroed entry holds a null name, so the test allocates one before the parse and frees
        // it afterwards. A new entry for each row keeps the previous row's values from passing as
        // this one's.
        e.name = quor_string_alloc();
        EXPECT_EQ(resource_manifest_parse_line(line, &e), c.result) << c.line;
        // For skipped and ending lines the table expects Unknown, an empty name and 0, so a line
        // refused partway must not leave pieces of itself in these fields.
        EXPECT_EQ(e.type, c.type) << c.line;
        EXPECT_STREQ(quor_string_get_cstr(e.name), c.name) << c.line;
        EXPECT_EQ(e.size, c.size) << c.line;
        quor_string_free(e.name);
        quor_string_free(line);
    }
}

TEST_F(Line, HashDigitsBecomeBytesInOrder) {
    const struct {
        std::string hash;
        uint8_t bytes[16];
    } cases[] = {
        {kHash, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"D41D8CD98F00B204E9800998ECF8427E",
         {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E}},
        // A pair that is not hexadecimal leaves its byte zero; the entry
        // (and the removal of its file) stays.
        {"zz11223344556677889900aabbccddee",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
    };
    for(const auto& c : cases) {
        QuorString* line = quor_string_alloc_set_str(("F:" + c.hash + ":5:f").c_str());
        ResourceManifestEntry e{};
        e.name = quor_string_alloc();
        ASSERT_EQ(resource_manifest_parse_line(line, &e), ResourceManifestLineEntry);
        // The entry starts zeroed, so the byte for "zz" is expected as 0x00 while the fifteen
        // after it keep their places.
        EXPECT_EQ(0, std::memcmp(e.hash, c.bytes, 16)) << c.hash;
        quor_string_free(e.name);
        quor_string_free(line);
    }
}
