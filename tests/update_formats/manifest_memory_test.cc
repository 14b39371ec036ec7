// The update manifest parsed from memory: key types and defaults, number
// conversions, refusals of what is not a manifest, and path prefixing.
#include <package_builder.h>
#include "in_process.h"
#include <toolbox/update_lib/update_json.h>
#include <toolbox/update_lib/update_manifest.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The board is powered before the first manifest is allocated, since powering it clears the heap.
// Each test then gets a manifest of its own, while several parses within one test share it, which
// the tests on resetting and keeping fields rely on.
struct Manifest : ::testing::Test {
    static void SetUpTestSuite() { power_on_board_once(); }
    void SetUp() override { m = updater_manifest_alloc(); }
    void TearDown() override { updater_manifest_free(m); }

    // The length goes along with the text, so an empty string arrives as size 0 and padding counts
    // towards the size limit.
    bool parse(const std::string& text) { return updater_manifest_init_from_memory(m, text.data(), text.size()); }
    // Returns a copy, which stays valid when the manifest is parsed again or freed.
    std::string path(UpdateManifestPath p) { return quor_string_get_cstr(updater_manifest_get_path(m, p)); }

    UpdateManifest* m = nullptr;
};

} // namespace

// Every field gets a value different from its default and from the others, so a swapped or dropped
// key shows. The CRC and the flags have their top bit set, which a conversion through a signed
// 32-bit number could lose.
TEST_F(Manifest, BuilderOutputParsesBackFieldByField) {
    package::ManifestFields f;
    f.target = 7;
    f.updater_stage_crc32 = 0xDEADBEEF;
    f.updater_stage = "stage.bin";
    f.updater_resources = "res.tar";
    f.updater_sil_fw = "app.rps";
    f.updater_sil_radio_fw = "nwp.rps";
    f.updater_dfu = "fw/main.dfu";
    f.update_name = "nightly";
    f.security_flags = 0x80000001;
    ASSERT_TRUE(parse(package::manifest_json(f)));
    EXPECT_EQ(updater_manifest_get_version(m), 1u);
    EXPECT_EQ(updater_manifest_get_target(m), 7);
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), 0xDEADBEEFu);
    EXPECT_EQ(m->security_flags, 0x80000001u);
    EXPECT_EQ(path(UpdateManifestPathStage), "stage.bin");
    EXPECT_EQ(path(UpdateManifestPathResources), "res.tar");
    EXPECT_EQ(path(UpdateManifestPath917), "app.rps");
    EXPECT_EQ(path(UpdateManifestPath917Radio), "nwp.rps");
    EXPECT_EQ(path(UpdateManifestPathDfu), "fw/main.dfu");
    EXPECT_STREQ(quor_string_get_cstr(m->update_name), "nightly");
}

// Numbers lose their fraction, then keep their low bits: 257 becomes 1 as an 8-bit target, and
// 4294967297, which is 2^32 + 1, becomes version 1. A value of the wrong type counts as absent,
// the first of two equal keys wins, and "Version" is not "version".
TEST_F(Manifest, NumbersAndWrongTypes) {
    const struct {
        const char* json;
        uint32_t version;
        uint8_t target;
        const char* dfu;
    } cases[] = {
        {R"({})", 0, 0, ""},                                  // every key absent
        {R"({"target": 257})", 0, 1, ""},                     // low 8 bits
        {R"({"target": -1})", 0, 255, ""},
        {R"({"version": 1.9})", 1, 0, ""},                    // truncated toward zero
        {R"({"version": -1})", 0xFFFFFFFF, 0, ""},
        {R"({"version": 4294967297})", 1, 0, ""},             // low 32 bits
        {R"({"version": 1e400})", 0, 0, ""},                  // infinite: no integer value
        {R"({"version": "1", "target": true, "updater_dfu": 5})", 0, 0, ""},
        {R"({"updater_dfu": "a.dfu", "updater_dfu": "b.dfu"})", 0, 0, "a.dfu"},
        {R"({"Version": 1, "extra": {"nested": [1, 2]}, "updater_dfu": "x"})", 0, 0, "x"},
    };
    // The rows share one manifest, so a default is expected even right after a row that set the
    // field: version is 1 before the 1e400 row and must be 0 after it.
    for(const auto& c : cases) {
        ASSERT_TRUE(parse(c.json)) << c.json;
        EXPECT_EQ(updater_manifest_get_version(m), c.version) << c.json;
        EXPECT_EQ(updater_manifest_get_target(m), c.target) << c.json;
        EXPECT_EQ(path(UpdateManifestPathDfu), c.dfu) << c.json;
    }
}

// The second text has only the DFU path, so anything left from the first one would show as a
// version, target or stage that it never named.
TEST_F(Manifest, ReparsingResetsFieldsToTheirDefaults) {
    ASSERT_TRUE(parse(R"({"version": 1, "updater_stage": "s", "target": 3})"));
    ASSERT_TRUE(parse(R"({"updater_dfu": "d"})"));
    EXPECT_EQ(updater_manifest_get_version(m), 0u);
    EXPECT_EQ(updater_manifest_get_target(m), 0);
    EXPECT_EQ(path(UpdateManifestPathStage), "");
    EXPECT_EQ(path(UpdateManifestPathDfu), "d");
}

// A refused text must leave the earlier manifest usable, unlike an accepted one, which resets the
// fields it does not name.
TEST_F(Manifest, RefusesWhatIsNotAManifestAndLeavesTheFieldsAlone) {
    ASSERT_TRUE(parse(R"({"version": 1, "updater_stage": "keep"})"));
    // The run of open brackets is exactly as long as the size limit allows, so it is refused for
    // its content. In the last text the outer brace is one level and the brackets add the full
    // maximum, which makes one level too many.
    const std::string refused[] = {
        "",
        "[1, 2]",
        "3",
        "\"text\"",
        "null",
        "{\"version\": 1",
        std::string(UPDATE_MANIFEST_MAX_SIZE, '['),
        // Nesting one level deeper than allowed, even where it is ignored.
        "{\"x\":" + std::string(UPDATE_JSON_MAX_NESTING, '[') + std::string(UPDATE_JSON_MAX_NESTING, ']') + "}",
    };
    // The earlier values are checked after each text, not only at the end, so the failure message
    // points to the one that damaged them. Cutting it to 40 characters keeps the long run of
    // brackets out of the output.
    for(const std::string& text : refused) {
        EXPECT_FALSE(parse(text)) << text.substr(0, 40);
        EXPECT_EQ(updater_manifest_get_version(m), 1u);
        EXPECT_EQ(path(UpdateManifestPathStage), "keep");
    }
}

TEST_F(Manifest, SizeLimitIsInclusive) {
    const std::string body = R"({"version": 1})";
    // The body is 14 bytes, so with a limit of 10240 this adds 10226 spaces; whitespace behind the
    // object counts towards the size though it carries nothing.
    std::string exact = body + std::string(UPDATE_MANIFEST_MAX_SIZE - body.size(), ' ');
    EXPECT_TRUE(parse(exact));
    EXPECT_FALSE(parse(exact + " "));
}

TEST_F(Manifest, NestingCountsOnlyBracketsOutsideStrings) {
    // The escaped quote in the middle must not end the string. If it did, the braces after it
    // would be counted as nesting.
    const std::string deep_in_string = "{\"x\": \"" + std::string(100, '[') + "\\\"{{{{{{{{{{\"}";
    EXPECT_TRUE(parse(deep_in_string));
    // The outer object uses one level, so one bracket fewer than the maximum lands exactly on the
    // limit.
    const std::string at_limit = "{\"x\":" + std::string(UPDATE_JSON_MAX_NESTING - 1, '[') +
                                 std::string(UPDATE_JSON_MAX_NESTING - 1, ']') + "}";
    EXPECT_TRUE(parse(at_limit));
}

// Exactly one slash joins the two, whichever side brings one, and spaces and slashes around the
// part are trimmed. An empty prefix adds no slash, so "main.dfu" stays relative.
TEST_F(Manifest, PrefixingJoinsPathsToTheManifestFolder) {
    const struct {
        const char* prefix;
        const char* dfu;
        const char* expected;
    } cases[] = {
        {"/ext/update/pkg", "fw/main.dfu", "/ext/update/pkg/fw/main.dfu"},
        {"/ext/update/pkg", "/fw/main.dfu", "/ext/update/pkg/fw/main.dfu"},
        {"/ext/update/pkg/", " fw/main.dfu/ ", "/ext/update/pkg/fw/main.dfu"},
        {"/", "main.dfu", "/main.dfu"},
        {"", "main.dfu", "main.dfu"},
    };
    for(const auto& c : cases) {
        const std::string json = std::string(R"({"updater_dfu": ")") + c.dfu +
                                 R"(", "updater_stage": "s.bin", "update_name": "n"})";
        // Parsing again in each round brings back the bare paths; without it the prefix of one row
        // would be put in front of the previous one.
        ASSERT_TRUE(parse(json));
        updater_manifest_prefix_paths(m, c.prefix);
        EXPECT_EQ(path(UpdateManifestPathDfu), c.expected) << c.prefix << " + " << c.dfu;
        EXPECT_EQ(path(UpdateManifestPathResources), "") << "an absent part stays absent";
        EXPECT_STREQ(quor_string_get_cstr(m->update_name), "n") << "the name is no path";
    }
    // The last row has an empty prefix, so the stage path is still as it was parsed.
    EXPECT_EQ(path(UpdateManifestPathStage), "s.bin");
}

// The fraction is cut off first, then the value is taken modulo 2^32: -1.5 becomes -1 and then
// 0xFFFFFFFF. 1e19 is 0x8AC7230489E80000, beyond a signed 64-bit integer, and still has to give
// its low half; NaN gives 0.
TEST(ManifestNumbers, ConversionToUnsigned32) {
    const struct {
        double in;
        uint32_t out;
    } cases[] = {{0.0, 0},           {-0.0, 0},          {1.99, 1},          {-1.5, 0xFFFFFFFF},
                 {4294967295.0, 0xFFFFFFFF}, {4294967296.0, 0}, {-4294967296.0, 0}, {1e19, 0x89E80000},
                 {0.0 / 0.0, 0}};
    for(const auto& c : cases) EXPECT_EQ(update_json_number_to_uint32(c.in), c.out) << c.in;
}
