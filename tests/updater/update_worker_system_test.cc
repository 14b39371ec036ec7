// The update worker on the simulated board, end to end: real packages from
// the package builder on card images, the flash model behind the flash
// driver, the co-processor model behind the serial port. A full update, a
// session that selects nothing, elements across both banks up to the last
// byte of flash, and every failure of the manifest, firmware and resource
// stages with its status text.
#include "updater_test_support.h"

#include <quor_hal/quor_hal_flash.h>
#include <version/version.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace updater_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every regular file and folder under `root`: relative path -> contents
// (folders map to "/").
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for(auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if(e.is_directory()) {
            out[rel] = "/";
        } else {
            auto bytes = read_host_file(e.path().string());
            out[rel] = std::string(bytes.begin(), bytes.end());
        }
    }
    return out;
}

// What the card's "/ext" must hold after a successful update: the package
// folder and the pointer as they were, and the resource archive unpacked
// (by GNU tar, not by our reader).
std::map<std::string, std::string> expected_after_update(const std::string& ext) {
    std::string expected = fs::path(ext).parent_path().string() + "/expected";
    fs::create_directories(expected);
    fs::copy(ext + "/update", expected + "/update", fs::copy_options::recursive);
    fs::copy_file(ext + "/.sys_update.txt", expected + "/.sys_update.txt");
    std::string cmd = "tar -xf " + ext_file(ext, kResourcesPath) + " -C " + expected;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return snapshot(expected);
}

std::vector<int> progress_of(const std::vector<Report>& reports, UpdateExecutorTaskStage stage) {
    std::vector<int> out;
    for(const Report& r : reports)
        if(r.stage == stage) out.push_back(r.stage_progress);
    return out;
}

// The resource set installed before the update: four files in six folders,
// one of them empty, one file at a path the new set uses again.
Tree installed_set() {
    return {
        {"old_root.txt", pattern(300, 1)},
        {"apps_assets/old/a.bin", pattern(1000, 2)},
        {"apps_assets/old/deep/b.bin", pattern(5000, 3)},
        {"apps_assets/old/empty/", {}},
        {"apps_assets/shared/fonts/f.font", pattern(700, 4)},
    };
}

Tree new_set() {
    return {
        {"apps_assets/shared/fonts/f.font", pattern(900, 5)},
        {"apps_assets/shared/images/i.image", pattern(20000, 6)},
        {"apps_data/x/readme.txt", pattern(120, 7)},
        {"top.bin", pattern(40000, 8)},
    };
}

const std::vector<Element> kFourPages = {{kFlashBase, pattern(4 * kPage, 11)}};

} // namespace

TEST(WorkerSystem, FullUpdateOfAllFourParts) {
    PackageParts parts;
    parts.firmware = kFourPages;
    parts.coproc = pattern(3000, 12);
    parts.radio = pattern(2000, 13);
    parts.resources = new_set();
    parts.installed = installed_set();
    const std::string ext = make_ext(parts);
    const std::string card = make_card(ext);
    RunOptions options;
    options.expect = device_test::Ending::Reset;
    options.card = card;
    options.flash = test_dir() + "/flash.bin";

    run_worker(options, [&](const WorkerRun& run) {
        EXPECT_TRUE(run.worker_finished);
        EXPECT_EQ(run.return_code, 0);
        EXPECT_EQ(run.final_state.groups,
                  UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware |
                      UpdateExecutorTaskStageGroup917Radio | UpdateExecutorTaskStageGroup917 |
                      UpdateExecutorTaskStageGroupResources);
        EXPECT_EQ(run.final_state.total_progress_points, 410u);
        EXPECT_THAT(stage_sequence(run.reports), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));

        // The manifest stage: 1 % overall until the groups are known, then
        // nothing of the 410 points is done yet.
        std::vector<int> manifest, manifest_overall;
        for(const Report& r : run.reports)
            if(r.stage == UpdateExecutorTaskStageReadManifest) {
                manifest.push_back(r.stage_progress);
                manifest_overall.push_back(r.overall);
                EXPECT_EQ(r.status, "Loading update manifest");
            }
        EXPECT_THAT(manifest, ElementsAre(0, 0, 5, 15, 25, 35, 45, 55, 65, 75, 90, 100));
        EXPECT_THAT(manifest_overall, ElementsAre(1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0));

        // Writing flash at 50 %: (13 + 50 * 8 / 100) * 100 / 410.
        const Report* half = find_report(run.reports, UpdateExecutorTaskStageFlashWrite, 50);
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->overall, 4);
        EXPECT_EQ(half->status, "Writing flash");
        EXPECT_THAT(progress_of(run.reports, UpdateExecutorTaskStageFlashValidate), ElementsAre(0, 0, 25, 50, 75, 100));

        // Removal of the old set: 4 files and 6 folders, counts from 1.
        EXPECT_THAT(progress_of(run.reports, UpdateExecutorTaskStageResourcesFileCleanup),
                    ElementsAre(0, 0, 20, 40, 60));
        EXPECT_THAT(progress_of(run.reports, UpdateExecutorTaskStageResourcesDirCleanup),
                    ElementsAre(0, 0, 14, 28, 42, 57, 71));
        // Unpacking rises with the archive read and never reaches 100.
        std::vector<int> unpack = progress_of(run.reports, UpdateExecutorTaskStageResourcesFileUnpack);
        ASSERT_GE(unpack.size(), 5u);
        EXPECT_TRUE(std::is_sorted(unpack.begin(), unpack.end()));
        EXPECT_LT(unpack.back(), 100);
        EXPECT_GT(unpack.back(), unpack[1]);

        // Overall progress only rises once the points are known; when the
        // application image starts, firmware and radio (229 of 410) are done.
        int last = 0;
        for(const Report& r : run.reports) {
            if(r.stage == UpdateExecutorTaskStageReadManifest) continue;
            EXPECT_GE(r.overall, last) << r.status;
            last = r.overall;
        }
        const Report* app_start = find_report(run.reports, UpdateExecutorTaskStage917Write, 0);
        ASSERT_NE(app_start, nullptr);
        EXPECT_EQ(app_start->overall, (28 + 201) * 100 / 410);
        EXPECT_EQ(run.reports.back().status, "Restarting...");
        EXPECT_EQ(run.reports.back().stage_progress, 100);

        auto installed = sim::Board::get().coproc.installed();
        std::vector<uint8_t> radio = installed[{'B', '0'}];
        std::vector<uint8_t> app = installed[{'4', '1'}];
        EXPECT_EQ(radio, parts.radio);
        EXPECT_EQ(app, parts.coproc);
        EXPECT_THAT(run.log, HasSubstr("DFU targets: 1"));
        EXPECT_THAT(run.log, Not(HasSubstr("No existing manifest")));
        EXPECT_THAT(run.log, Not(HasSubstr("remove failed")));
    });

    EXPECT_EQ(read_host_file(options.flash), flash_with(parts.firmware));
    const std::string after = read_card(card);
    EXPECT_FALSE(host_file_exists(ext_file(after, kSessionPath)));
    EXPECT_EQ(snapshot(after), expected_after_update(ext));
}

TEST(WorkerSystem, SessionSelectingNothingOnlyChecksTheManifest) {
    PackageParts parts;
    parts.firmware = kFourPages;
    parts.resources = new_set();
    parts.installed = installed_set();
    parts.session = "0000";
    const std::string ext = make_ext(parts);
    // Parts that are not selected are not looked for either.
    fs::remove(ext_file(ext, kDfuPath));
    const auto before = snapshot(ext);
    const std::string card = make_card(ext);
    RunOptions options;
    options.expect = device_test::Ending::Reset;
    options.card = card;
    options.flash = test_dir() + "/flash.bin";

    run_worker(options, [&](const WorkerRun& run) {
        EXPECT_EQ(run.return_code, 0);
        EXPECT_EQ(run.final_state.groups, UpdateExecutorTaskStageGroupPrepare);
        EXPECT_THAT(stage_sequence(run.reports), ElementsAre(1, 12));
        EXPECT_EQ(run.reports.back().status, "Restarting...");
        EXPECT_EQ(run.reports.back().stage_progress, 100);
        EXPECT_THAT(run.log, Not(HasSubstr("Opening file")));
    });

    EXPECT_EQ(read_host_file(options.flash), flash_with({}));
    // Everything as it was, less the session file.
    auto expected = before;
    expected.erase(".update_session.json");
    EXPECT_EQ(snapshot(read_card(card)), expected);
}

// Without an old manifest nothing is removed; a listed file that is gone
// is logged and the removal goes on.
TEST(WorkerSystem, OldResourceSetMissingOrIncomplete) {
    struct Case {
        const char* name;
        const char* remove; // from the installed set before the card is made
        std::vector<int> stages;
        const char* log;
    };
    static const Case cases[] = {
        {"no manifest", "/ext/Manifest", {1, 11, 12}, "No existing manifest"},
        {"a listed file is gone", "/ext/apps_assets/old/a.bin", {1, 9, 10, 11, 12},
         "/ext/apps_assets/old/a.bin remove failed, cause "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageParts parts;
        parts.resources = new_set();
        parts.installed = installed_set();
        const std::string ext = make_ext(parts);
        fs::remove(ext_file(ext, c.remove));
        const std::string card = make_card(ext);
        RunOptions options;
        options.expect = device_test::Ending::Reset;
        options.card = card;
        run_worker(options, [&](const WorkerRun& run) {
            EXPECT_THAT(stage_sequence(run.reports), ElementsAreArray(c.stages));
            EXPECT_THAT(run.log, HasSubstr(c.log));
        });
        auto after = snapshot(read_card(card));
        for(const auto& [path, data] : new_set()) EXPECT_EQ(after[path], std::string(data.begin(), data.end())) << path;
        // Without the old manifest its files stay where they were.
        EXPECT_EQ(after.count("old_root.txt"), std::string(c.remove) == "/ext/Manifest" ? 1u : 0u);
    }
}

// Pages above 255 and an element that ends on the last byte of the flash
// are programmed like any other; an element in RAM is skipped.
TEST(WorkerSystem, ElementsAcrossBothBanksUpToTheFlashEnd) {
    PackageParts parts;
    parts.firmware = {
        {kFlashBase, pattern(kPage + 100, 21)},           // a page and a short tail
        {0x08200000, pattern(2 * kPage, 22)},             // pages 256 and 257, bank 2
        {0x20000000, pattern(1024, 23)},                  // RAM: not flash
        {kFlashBase + kFlashSize - 2 * kPage, pattern(2 * kPage, 24)}, // pages 510 and 511
    };
    parts.session = "1000";
    const std::string card = make_card(make_ext(parts));
    RunOptions options;
    options.expect = device_test::Ending::Reset;
    options.card = card;
    options.flash = test_dir() + "/flash.bin";
    options.debug_log = true;

    run_worker(options, [&](const WorkerRun& run) {
        EXPECT_THAT(stage_sequence(run.reports), ElementsAre(1, 2, 3, 4, 12));
        EXPECT_THAT(run.log, HasSubstr("Programming flash page 256 at address 0x08200000 with update block of "
                                       "length 8192"));
        EXPECT_THAT(run.log, HasSubstr("Programming flash page 511 at address 0x083FE000"));
        EXPECT_THAT(run.log, HasSubstr("Comparing flash page 1 at address 0x08002000 with update block of length "
                                       "100"));
        EXPECT_THAT(run.log, HasSubstr("Checking address 0x08400000 against boundaries: 0x08000000 - 0x08400000"));
        EXPECT_THAT(run.log, HasSubstr("Update task address callback failed for element at 0x20000000, size 1024, "
                                       "skipping"));
        EXPECT_THAT(run.log, Not(HasSubstr("failed for element at 0x083FC000")));
    });

    EXPECT_EQ(read_host_file(options.flash), flash_with(parts.firmware));
}

// ---- failures ------------------------------------------------------------------

namespace {

struct FailureCase {
    const char* name;
    std::function<void(PackageParts&)> parts;
    std::function<void(const std::string& ext)> edit;
    const char* status;       // exact text, or its start when max_percent is set
    int min_percent = -1;     // the stage percentage in the marker lies in [min, max]
    int max_percent = -1;
    std::vector<int> stages;  // stage sequence of the run
    const char* log = nullptr;
    std::function<void(sim::BoardState&)> state;
    std::function<void(UpdateExecutorTask*, const Report&)> on_report;
    bool old_set_removed = false;
    std::function<void(sim::Board&)> prepare;
};

void flip_byte(const std::string& path, size_t offset) {
    auto bytes = read_host_file(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x5A;
    write_host_file(path, bytes);
}

// Replaces the JSON value of `key` in the file.
void replace_json_value(const std::string& path, const std::string& key, const std::string& value) {
    auto bytes = read_host_file(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::regex pattern("(\"" + key + "\"\\s*:\\s*)[^,}\\s]+");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, pattern)) << key << " in " << text;
    const std::string edited = m.prefix().str() + m[1].str() + value + m.suffix().str();
    write_host_file(path, std::vector<uint8_t>(edited.begin(), edited.end()));
}

std::string manifest_of(const std::string& ext) { return ext_file(ext, kManifestPath); }

const FailureCase kFailures[] = {
    {"NoPointerFile", {}, [](const std::string& ext) { fs::remove(ext_file(ext, kPointerPath)); },
     "Manifest pointer error\n#[1-15]", -1, -1, {1, 13}, "Ptr open failed"},
    {"ManifestNotJson", {}, [](const std::string& ext) { write_host_file(manifest_of(ext), {'{', '"', 'v'}); },
     "Manifest load error\n#[1-25]", -1, -1, {1, 13}, "Failed to read manifest"},
    {"ManifestVersion2", {},
     [](const std::string& ext) { replace_json_value(manifest_of(ext), "version", "2"); },
     "Manifest load error\n#[1-25]", -1, -1, {1, 13}, "Manifest version mismatch: expected 1, got 2"},
    {"ManifestForAnotherTarget", [](PackageParts& s) { s.target = version_get_target(version_get()) + 1; }, {},
     "Manifest load error\n#[1-25]", -1, -1, {1, 13}, "Target mismatch"},
    {"BoardOfAnotherTarget", {}, {}, "HW version mismatch\n#[1-5]", -1, -1, {1, 13}, nullptr,
     [](sim::BoardState& state) {
         // OTP block 1 provisioned with a hardware target this build is not for.
         uint8_t* otp1 = state.otp.data();
         std::fill(otp1, otp1 + 26, 0);
         otp1[0] = 0x13;
         otp1[1] = 0x37;
         otp1[2] = 1;
         otp1[23] = uint8_t(version_get_target(version_get()) + 1);
     }},
    {"StageImageCrc", {}, [](const std::string& ext) { flip_byte(ext + "/update/stage.bin", 1000); },
     "Manifest load error\n#[1-25]", -1, -1, {1, 13}, "CRC mismatch"},
    {"MissingDfuFile", {}, [](const std::string& ext) { fs::remove(ext_file(ext, kDfuPath)); },
     "No DFU file\n#[1-55]", -1, -1, {1, 13}},
    {"DfuFileCrc", {}, [](const std::string& ext) { flip_byte(ext_file(ext, kDfuPath), 11 + 274 + 8 + 5000); },
     "DFU file CRC mismatch\n#[2-", 98, 100, {1, 2, 13}},
    // The headers fail after a good CRC pass, so the text is the one for the
    // percentage that pass reached.
    {"DfuProductId", [](PackageParts& s) { s.dfu_product = 0xDF12; }, {}, "DFU file CRC mismatch\n#[2-", 98, 100,
     {1, 2, 13}, "DFU targets: 0"},
    {"FlashReadsBackDifferent", {}, {}, "Flash compare error\n#[4-25]", -1, -1, {1, 2, 3, 4, 13}, nullptr, {},
     [](UpdateExecutorTask*, const Report& report) {
         // Between the two walks the second page of the element changes.
         static bool done = false;
         if(done || report.stage != UpdateExecutorTaskStageFlashValidate) return;
         done = true;
         std::vector<uint8_t> other = pattern(kPage, 77);
         quor_hal_flash_program_page(1, other.data(), other.size());
     }},
    {"MissingCoprocImage", [](PackageParts& s) { s.coproc = pattern(500, 31); },
     [](const std::string& ext) { fs::remove(ext + "/update/coproc.rps"); }, "No 917 FW file\n#[1-65]", -1, -1,
     {1, 13}},
    {"MissingRadioImage", [](PackageParts& s) { s.radio = pattern(500, 32); },
     [](const std::string& ext) { fs::remove(ext + "/update/radio.rps"); }, "No NWP FW file\n#[1-75]", -1, -1,
     {1, 13}},
    // The walk refuses an element that does not start on a page.
    {"UnalignedElement",
     [](PackageParts& s) { s.firmware.push_back({kFlashBase + 8 * kPage + 256, pattern(1000, 33)}); }, {},
     "Flash write error\n#[3-0]", -1, -1, {1, 2, 3, 13}},
    // All three attempts reach the install and the bootloader refuses each.
    {"RadioInstallRefused", [](PackageParts& s) { s.radio = pattern(1500, 34); }, {}, "NWP install error\n#[6-", 0,
     100, {1, 2, 3, 4, 5, 6, 13}, "917 NWP update failed after all retries", {}, {}, false,
     [](sim::Board& board) {
         sim::CoprocModel::Behaviour refuse;
         refuse.install_ok = false;
         board.coproc.set_behaviour(refuse);
     }},
    {"MissingResourceArchive", {}, [](const std::string& ext) { fs::remove(ext_file(ext, kResourcesPath)); },
     "No Resources file\n#[1-90]", -1, -1, {1, 13}},
    {"ResourceArchiveCutShort", {},
     [](const std::string& ext) {
         std::string tar = ext_file(ext, kResourcesPath);
         fs::resize_file(tar, fs::file_size(tar) / 2);
     },
     "SD unpack error\n#[11-0]", -1, -1, {1, 2, 3, 4, 11, 13}, "the old resources stay"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WorkerFailure : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(WorkerFailure, StopsWithTheErrorTextAndStaysInTheUpdater) {
    const FailureCase& c = GetParam();
    PackageParts parts;
    parts.firmware = kFourPages;
    parts.resources = new_set();
    parts.installed = installed_set();
    parts.session = "1111";
    if(c.parts) c.parts(parts);
    const std::string ext = make_ext(parts);
    if(c.edit) c.edit(ext);
    if(HasFatalFailure()) return;
    const auto before = snapshot(ext);
    const std::string card = make_card(ext);

    RunOptions options;
    options.card = card;
    options.flash = test_dir() + "/flash.bin";
    if(c.state) {
        sim::BoardState state = sim::BoardState::defaults();
        c.state(state);
        options.state = state;
    }
    options.on_report = c.on_report;
    options.prepare = c.prepare;

    run_worker(options, [&](const WorkerRun& run) {
        // No reset: the run ends when the test's thread gives up waiting.
        EXPECT_EQ(run.result.reason, host_kernel::StopReason::Requested);
        EXPECT_EQ(run.return_code, -1);
        EXPECT_THAT(stage_sequence(run.reports), ElementsAreArray(c.stages));
        ASSERT_FALSE(run.reports.empty());
        const Report& last = run.reports.back();
        EXPECT_EQ(last.stage, UpdateExecutorTaskStageError);
        if(c.max_percent < 0) {
            EXPECT_EQ(last.status, c.status);
        } else {
            ASSERT_THAT(last.status, ::testing::StartsWith(c.status));
            int percent = std::atoi(last.status.c_str() + std::string(c.status).size());
            EXPECT_GE(percent, c.min_percent) << last.status;
            EXPECT_LE(percent, c.max_percent) << last.status;
            EXPECT_EQ(last.status.back(), ']');
        }
        int errors = 0;
        for(const Report& r : run.reports) errors += r.stage == UpdateExecutorTaskStageError;
        EXPECT_EQ(errors, 1);
        if(c.log) { EXPECT_THAT(run.log, HasSubstr(c.log)); }
    });

    auto after = snapshot(read_card(card));
    // The session file stays for the next attempt, as does the package.
    EXPECT_EQ(after.count(".update_session.json"), 1u);
    for(const char* kept : {"update/update.json", "update/firmware.dfu"})
        if(before.count(kept)) { EXPECT_EQ(after[kept], before.at(kept)) << kept; }
    if(c.old_set_removed) {
        // Removal ran before the unpack failed: the old set is gone.
        EXPECT_EQ(after.count("old_root.txt"), 0u);
        EXPECT_EQ(after.count("apps_assets/old"), 0u);
    } else {
        EXPECT_EQ(after.count("old_root.txt"), 1u);
        EXPECT_EQ(after.count("apps_assets/old/empty"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(ErrorTable, WorkerFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
