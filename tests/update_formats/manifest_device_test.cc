// The update pointer and manifest loading on the device: every check of
// the load in its order, with its result and log line, on packages made by
// the package builder.
#include "device_support.h"

#include <package_builder.h>
#include <quor_hal/quor_hal_version.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/update_lib/update_config.h>
#include <version/version.h>

#include <cstdio>
#include <functional>

using namespace update_test;

// The accepted content must come back byte for byte, including a line break at the end, while a
// refused read must leave the string empty and log its reason.
TEST(Pointer, ContentIsTakenVerbatimWithinItsSize) {
    // A null `log` means no updater error may appear. The two long rows sit on each side of the
    // limit: "/ext/" is 5 bytes, so 5 + 250 = 255 is still accepted and 5 + 251 = 256 is refused.
    const struct {
        const char* what;
        bool present;
        std::string content;
        bool ok;
        const char* log;
    } cases[] = {
        {"absent", false, "", false, "[E][Updater] Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"},
        {"empty", true, "", false, "[E][Updater] Ptr read failed: OK, Bytes: 0"},
        {"plain path", true, "/ext/update/update.json", true, nullptr},
        {"line break kept", true, "/ext/update/update.json\n", true, nullptr},
        {"255 bytes", true, "/ext/" + std::string(250, 'p'), true, nullptr},
        {"256 bytes", true, "/ext/" + std::string(251, 'p'), false, "[E][Updater] Ptr too long: more than 255 bytes"},
    };
    for(const auto& c : cases) {
        // The first lambda makes the calls on the device, the second checks the log they left;
        // `c.what` is in each message because all rows share these lines.
        EXPECT_ON_DEVICE(
            [&] {
                Storage* storage = storage_test::start_services();
                // Skipping the write makes the open fail, which is a different error from the
                // empty file, where the open works and the read returns 0 bytes.
                if(c.present) put(storage, UPDATE_POINTER_FILE_PATH, bytes(c.content));
                // The string starts with other text so that a refused read has to clear it;
                // starting empty, the test could not tell clearing from not touching it.
                QuorString* path = quor_string_alloc_set_str("stale");
                EXPECT_EQ(update_config_read_pointer_file(storage, path), c.ok) << c.what;
                EXPECT_EQ(std::string(quor_string_get_cstr(path)), c.ok ? c.content : "") << c.what;
                quor_string_free(path);
            },
            [&](const Outcome& o) {
                if(c.log) {
                    EXPECT_THAT(plain(o.log), HasSubstr(c.log)) << c.what;
                } else {
                    EXPECT_THAT(plain(o.log), Not(HasSubstr("[E][Updater]"))) << c.what;
                }
            },
            card_for("pointer"));
    }
}

namespace {

// There is no slash at the end because the uses below add their own. The expected log lines and
// paths spell this folder out again, so a change here has to be made in them too.
const char* kFolder = "/ext/update/pkg";

// The test device's factory data is blank, so it reports the target this
// firmware was built for.
uint8_t build_target() {
    const uint8_t target = version_get_target(version_get());
    // If the two differed, rows built on this target would be refused for a target mismatch and
    // hide the check they are meant to reach.
    EXPECT_ON_DEVICE([target] { EXPECT_EQ(quor_hal_version_get_hw_target(), target); });
    return target;
}

// Upper case with leading zeros, to match the CRC log line: 0xAB gives "000000AB". The ninth byte
// of the buffer holds the terminating NUL.
std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

} // namespace

// The rows follow the order of the load: open, read and parse, version, target, stage path, stage
// file, stage CRC. A row that breaks several rules shows which comes first: `{"target": 0}` has
// neither version nor stage, and the version is what gets reported.
TEST(ManifestLoad, ChecksInOrderWithTheirResultsAndLogLines) {
    const std::vector<uint8_t> stage = storage_test::pattern(5000, 1);
    // Taken over the same bytes that are later written as stage.bin, so an unchanged manifest
    // passes the CRC check.
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    const uint8_t device_target = build_target();

    // Gives a fresh set of fields that passes every check. A row changes one of them, so its
    // result can be put down to that field alone.
    auto fields = [&] {
        package::ManifestFields f;
        f.target = device_target;
        f.updater_stage_crc32 = crc;
        f.updater_stage = "stage.bin";
        f.updater_dfu = "/fw/main.dfu"; // a leading slash is dropped
        f.updater_resources = "";
        return f;
    };
    const std::string good = package::manifest_json(fields());
    std::string exact = good;
    // Spaces after the closing brace are JSON whitespace, so the content stays the same while the
    // size reaches the limit exactly. One more space in a later row tips it over.
    exact.resize(UPDATE_MANIFEST_MAX_SIZE, ' ');

    // An empty `log` means the load must succeed without an updater error. In the row 256 above
    // the device's target only the low 8 bits count: for a device target of 7, 263 is read as 7
    // and the manifest loads.
    const struct {
        const char* what;
        std::string manifest; // empty: no manifest file at all
        UpdateConfigValidation result;
        std::string log;
    } cases[] = {
        {"good", good, UpdateConfigValidationOK, ""},
        {"exactly 10240 bytes", exact, UpdateConfigValidationOK, ""},
        {"missing", "", UpdateConfigValidationManifestPathInvalid,
         "[E][Updater] Failed to open manifest '/ext/update/pkg/update.json'"},
        {"10241 bytes", exact + " ", UpdateConfigValidationManifestInvalid,
         "[E][Updater] Failed to read manifest '/ext/update/pkg/update.json'"},
        {"not an object", "[1, 2, 3]", UpdateConfigValidationManifestInvalid, "Failed to read manifest"},
        {"not JSON", "{version: 1}", UpdateConfigValidationManifestInvalid, "Failed to read manifest"},
        {"version absent", R"({"target": 0})", UpdateConfigValidationOutdatedManifestVersion,
         "[E][Updater] Manifest version mismatch: expected 1, got 0"},
        {"version 2",
         [&] {
             auto f = fields();
             f.version = 2;
             return package::manifest_json(f);
         }(),
         UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 2"},
        {"other target",
         [&] {
             auto f = fields();
             // The cast wraps 255 to 0, so the value still fits the manifest's 8 bits and differs
             // from the device's target whatever that is.
             f.target = uint8_t(device_target + 1);
             return package::manifest_json(f);
         }(),
         UpdateConfigValidationTargetMismatch,
         "[E][Updater] Target mismatch: manifest for '" + std::to_string(uint8_t(device_target + 1)) +
             "', device is '" + std::to_string(device_target) + "'"},
        {"target 256 above the device's",
         std::string(R"({"version": 1, "target": )") + std::to_string(device_target + 256) +
             R"(, "updater_stage": "stage.bin", "updater_stage_crc32": )" + std::to_string(crc) + "}",
         UpdateConfigValidationOK, ""},
        {"stage path empty",
         [&] {
             // An empty path and a missing file give the same result code, so only the log line
             // tells this row from the next.
             auto f = fields();
             f.updater_stage = "";
             return package::manifest_json(f);
         }(),
         UpdateConfigValidationStageMissing, "[E][Updater] Stage path is empty in manifest"},
        {"stage file missing",
         [&] {
             auto f = fields();
             f.updater_stage = "gone.bin";
             return package::manifest_json(f);
         }(),
         UpdateConfigValidationStageMissing, "[E][Updater] Failed to open stage file /ext/update/pkg/gone.bin"},
        {"stage CRC wrong",
         [&] {
             auto f = fields();
             // Flipping one bit guarantees a value other than the real CRC, and the log must name
             // the manifest's value first and the computed one second.
             f.updater_stage_crc32 = crc ^ 1;
             return package::manifest_json(f);
         }(),
         UpdateConfigValidationStageIntegrityError,
         "[E][Updater] Stage /ext/update/pkg/stage.bin CRC mismatch: expected " + hex8(crc ^ 1) + ", got " + hex8(crc)},
    };

    for(const auto& c : cases) {
        EXPECT_ON_DEVICE(
            [&] {
                Storage* storage = storage_test::start_services();
                // Written in every row, also those refused before the stage is looked at, so that
                // no refusal can come from a stage missing by accident.
                put(storage, std::string(kFolder) + "/stage.bin", stage);
                if(!c.manifest.empty()) put(storage, std::string(kFolder) + "/update.json", bytes(c.manifest));
                UpdateConfig* config = update_config_alloc();
                EXPECT_EQ(update_config_load(config, "/ext/update/pkg/update.json"), c.result) << c.what;
                UpdateManifest* m = update_config_get_manifest(config);
                if(c.result == UpdateConfigValidationOK) {
                    // A successful load leaves the paths already joined to the folder of the
                    // manifest, so callers can open them directly.
                    EXPECT_STREQ(quor_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage)),
                                 "/ext/update/pkg/stage.bin");
                }
                // Holds for the unpadded manifest only; the hand-written one that also loads names
                // no DFU file. The leading slash of "/fw/main.dfu" does not make it absolute, and
                // the empty resources path stays empty instead of turning into the folder.
                if(c.manifest == good) {
                    EXPECT_STREQ(quor_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu)),
                                 "/ext/update/pkg/fw/main.dfu");
                    EXPECT_TRUE(quor_string_empty(updater_manifest_get_path(m, UpdateManifestPathResources)));
                }
                // `m` was obtained from `config` and is not freed on its own, so nothing may use
                // it after this call.
                update_config_free(config);
                // Nothing is left open: the stage can be rewritten at once.
                put(storage, std::string(kFolder) + "/stage.bin", stage);
            },
            [&](const Outcome& o) {
                const std::string log = plain(o.log);
                if(c.log.empty()) {
                    EXPECT_THAT(log, Not(HasSubstr("[E][Updater]"))) << c.what;
                    // The absence of errors alone would also fit a load that never ran, so the
                    // line naming the stage is required too.
                    EXPECT_THAT(log, HasSubstr("[I][Updater] Updater stage from manifest: /ext/update/pkg/stage.bin"));
                } else {
                    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
                }
            },
            card_for("manifest"));
    }
}

// Takes the builder's files through the same steps as an update: pointer first, then the manifest
// it names. The path is not repeated by hand, so builder and loader have to agree on it.
TEST(ManifestLoad, PackageWrittenByTheBuilderLoads) {
    package::PackageInputs in;
    in.device_folder = kFolder;
    // The path is empty and the bytes are given directly; the last value is the name below the
    // device folder, so "917/app.rps" further down ends as "/ext/update/pkg/917/app.rps".
    in.stage = {"", storage_test::pattern(3000, 2), "updater.bin"};
    // No name is given here, so the test later asks only that the file named in the manifest
    // exists.
    in.firmware.bytes = storage_test::pattern(9000, 3);
    in.coproc_firmware = {"", storage_test::pattern(100, 4), "917/app.rps"};
    std::vector<package::PackageFile> files;
    std::string error;
    // Must be the device's own target, or the load would stop at the target check.
    in.target = build_target();
    ASSERT_TRUE(package::build_package(in, &files, &error)) << error;
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            // The pointer file is among these, at its own path outside the package folder.
            for(const auto& f : files) put(storage, f.device_path, f.data);
            QuorString* pointer = quor_string_alloc();
            ASSERT_TRUE(update_config_read_pointer_file(storage, pointer));
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, quor_string_get_cstr(pointer)), UpdateConfigValidationOK);
            UpdateManifest* m = update_config_get_manifest(config);
            EXPECT_STREQ(quor_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917)),
                         "/ext/update/pkg/917/app.rps");
            EXPECT_TRUE(storage_file_exists(
                storage, quor_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu))));
            update_config_free(config);
            quor_string_free(pointer);
        },
        {}, card_for("builder"));
}
