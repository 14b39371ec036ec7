// The update road end to end: the whole image on the simulated board
// (vantrel-sim) over a table of packages, cards, board states and faults.
// Each case makes its card with the package builder, runs the simulator as
// its own process, and checks the exit status, the final status text, and
// what the run left in the flash image, on the card, in the co-processor
// model and in the board state file.
#include <card_image.h>
#include <demo.h>
#include <package_builder.h>
#include <quor_hal/quor_hal_nvm.h>
#include <sim/board/board.h>
#include <version/version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// kOldSet: none of the new files, and the old set still in place.
enum Resources { kNone, kOldSet, kSome, kAllFiles };

// What a case expects the device to have installed.
struct Installed {
    bool firmware;
    bool radio;
    bool app;
    Resources resources;
};

struct Scenario {
    const char* name;
    // Changes to the demo package's inputs, then to the card after the
    // package is on it, then to the board state.
    std::function<void(package::PackageInputs&)> inputs;
    std::function<void(tools::CardImage&)> card;
    std::function<void(sim::BoardState&)> state;
    std::vector<std::string> args;
    int exit_status;
    const char* status; // the summary's status line, exactly (a final '*': its start)
    Installed installed;
    bool session_removed;
    bool crash_note; // the NVM record carries a crash note afterwards
    // Extra checks on the run's output folder and log.
    std::function<void(const fs::path& out, const std::string& log)> more;
    uint32_t card_mb = 700;
    // Text the summary shows before its own header (the package check);
    // "" for a package the check finds clean; null: not looked at.
    const char* findings = nullptr;
};

struct RunOutput {
    int exit_status = -1;
    std::string summary;
};

RunOutput run_sim(const std::vector<std::string>& args) {
    std::string cmd = VANTREL_SIM_PATH;
    for(const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    RunOutput out;
    FILE* p = popen(cmd.c_str(), "r");
    if(!p) return out;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.summary.append(buf, n);
    int status = pclose(p);
    out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string summary_field(const std::string& summary, const std::string& field) {
    std::smatch m;
    if(std::regex_search(summary, m, std::regex("\n" + field + ": +([^\n]*)"))) return m[1];
    return "";
}

void edit_manifest(tools::CardImage& card, const std::function<std::string(std::string)>& change) {
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(card.read_file("/ext/update/update.json", &bytes, &err)) << err;
    std::string text = change(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(card.write_file("/ext/update/update.json", text.data(), text.size(), &err)) << err;
}

void flip_byte(tools::CardImage& card, const std::string& path, size_t offset) {
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(card.read_file(path, &bytes, &err)) << err;
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x5A;
    ASSERT_TRUE(card.write_file(path, bytes.data(), bytes.size(), &err)) << err;
}

void remove_file(tools::CardImage& card, const std::string& path) {
    std::string err;
    ASSERT_TRUE(card.remove(path, false, &err)) << err;
}

void write_text(tools::CardImage& card, const std::string& path, const std::string& text) {
    std::string err;
    ASSERT_TRUE(card.write_file(path, text.data(), text.size(), &err)) << err;
}

// An old resource manifest that also names what the update stands on and
// what lies outside the resource area.
const char* kGreedyOldManifest =
    "V:old\nT:1\nD:apps_assets/legacy\nF:00000000000000000000000000000000:5:apps_assets/legacy/x.bin\n"
    "F:00000000000000000000000000000000:1:.sys_update.txt\n"
    "F:00000000000000000000000000000000:1:.UPDATE_SESSION.JSON\n"
    "F:00000000000000000000000000000000:1:update/update.json\n"
    "F:00000000000000000000000000000000:1:Update./firmware.dfu\n"
    "F:00000000000000000000000000000000:1:../user/keep.txt\n"
    "F:00000000000000000000000000000000:1:/user/keep.txt\n"
    "D:update\nD:../user\n";

// What such a manifest must not have removed.
void expect_update_and_user_files_kept(const fs::path& out, const std::string& log) {
    std::string err;
    auto card = tools::CardImage::open((out.parent_path() / "card.img").string(), &err);
    ASSERT_TRUE(card) << err;
    for(const char* kept : {"/ext/.sys_update.txt", "/ext/update/update.json", "/ext/update/firmware.dfu",
                            "/ext/update/resources.tar", "/ext/user/keep.txt"})
        EXPECT_TRUE(card->exists(kept)) << kept;
    for(const char* line : {"Not removing '.sys_update.txt': the update needs it",
                            "Not removing '.UPDATE_SESSION.JSON': the update needs it",
                            "Not removing 'Update./firmware.dfu': the update needs it",
                            "Not removing 'update': the update needs it",
                            "Not removing '../user/keep.txt': its path leaves /ext",
                            "Not removing '/user/keep.txt': its path leaves /ext"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Resource names from the outside world: longer than a ustar header holds,
// Latin, CJK and emoji in UTF-8. The folder is remembered for the card step.
std::string g_named_resources;

void add_named_resources(package::PackageInputs& in) {
    const fs::path res = in.resources_folder;
    const std::vector<std::string> names = {
        std::string(120, 'd') + "/" + std::string(150, 'f') + ".bin",
        "Mises \xC3\xA0 jour/Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9.txt",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE8\xB3\x87\xE6\x96\x99.txt",
        "emoji \xF0\x9F\x98\x80.txt",
    };
    for(const std::string& n : names) {
        fs::create_directories((res / n).parent_path());
        std::ofstream(res / n, std::ios::binary) << "content of " << n;
    }
    g_named_resources = res.string();
}

// The resource archive as GNU tar makes it of the same folder (with the
// Manifest the builder would put first), in its format `format`.
void gnu_tar_archive(tools::CardImage& card, const std::string& format) {
    const fs::path tree = fs::path(g_named_resources).parent_path() / "gnu_tree";
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::copy(g_named_resources, tree, fs::copy_options::recursive);
    std::string manifest, err;
    ASSERT_TRUE(package::resource_manifest_text(g_named_resources, "gnu", "1797900000", &manifest, &err)) << err;
    std::ofstream(tree / "Manifest", std::ios::binary) << manifest;
    const fs::path out = tree.parent_path() / "gnu.tar";
    const std::string cmd = "cd '" + tree.string() + "' && (echo Manifest; ls -A | grep -vx Manifest) | tar " + format +
                            " --owner=0 --group=0 -cf '" + out.string() + "' -T -";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> bytes = slurp(out);
    ASSERT_TRUE(card.write_file("/ext/update/resources.tar", bytes.data(), bytes.size(), &err)) << err;
}

std::string json_replace(std::string text, const std::string& key, const std::string& value) {
    std::regex re("\"" + key + "\":\\s*[^,\\n}]+");
    return std::regex_replace(text, re, "\"" + key + "\": " + value);
}

void swap_entries(const fs::path& card) {
    std::fstream f(card, std::ios::in | std::ios::out | std::ios::binary);
    char mbr[512];
    f.read(mbr, 512);
    char tmp[16];
    std::memcpy(tmp, mbr + 446, 16);
    std::memcpy(mbr + 446, mbr + 462, 16);
    std::memcpy(mbr + 462, tmp, 16);
    f.seekp(0);
    f.write(mbr, 512);
}

NvmData nvm_of(const sim::BoardState& s) {
    NvmData n;
    std::memcpy(&n, s.backup_sram.data(), sizeof(n));
    return n;
}

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, RunsAsExpected) {
    const Scenario& sc = GetParam();
    fs::path dir = fs::path(::testing::TempDir()) / ("scenario_" + std::string(sc.name));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::path card_path = dir / "card.img";
    fs::path out = dir / "out";

    // The package and the card.
    demo::DemoPackage d;
    std::string err;
    ASSERT_TRUE(demo::make_demo_inputs((dir / "inputs").string(), version_get_target(version_get()), &d, &err))
        << err;
    if(sc.inputs) sc.inputs(d.inputs);
    std::vector<uint8_t> firmware = slurp(d.inputs.firmware.path);
    std::vector<uint8_t> radio = slurp(d.inputs.coproc_radio_firmware.path);
    std::vector<uint8_t> app = slurp(d.inputs.coproc_firmware.path);
    {
        auto card = tools::CardImage::create(card_path.string(), (uint64_t)sc.card_mb << 20, &err);
        ASSERT_TRUE(card) << err;
        // An older resource set with its manifest, which the update replaces.
        std::string old = "V:old\nT:1\nD:apps_assets/legacy\nF:00000000000000000000000000000000:5:apps_assets/legacy/x.bin\n";
        ASSERT_TRUE(card->write_file("/ext/apps_assets/legacy/x.bin", "hello", 5, &err)) << err;
        ASSERT_TRUE(card->write_file("/ext/Manifest", old.data(), old.size(), &err)) << err;
        ASSERT_TRUE(package::write_package_to_card(d.inputs, *card, &err)) << err;
        if(sc.card) sc.card(*card);
        if(HasFatalFailure()) return;
    }
    sim::BoardState state = sim::BoardState::defaults();
    if(sc.state) sc.state(state);
    fs::path state_path = dir / "board.json";
    ASSERT_EQ(state.save(state_path.string()), "");

    std::vector<std::string> args = {"--card", card_path.string(), "--out", out.string(),
                                     "--state", state_path.string(), "--quiet", "--failed-wait", "2000"};
    args.insert(args.end(), sc.args.begin(), sc.args.end());
    RunOutput r = run_sim(args);
    // The device log without its colour sequences.
    std::string log;
    {
        std::vector<uint8_t> bytes = slurp(out / "device.log");
        for(size_t i = 0; i < bytes.size(); i++) {
            if(bytes[i] == 0x1B) {
                while(i < bytes.size() && bytes[i] != 'm') i++;
                continue;
            }
            log.push_back((char)bytes[i]);
        }
    }
    SCOPED_TRACE(r.summary);
    if(sc.findings && !*sc.findings) {
        EXPECT_EQ(r.summary.find("package check (vantrel-pack check)"), std::string::npos);
    } else if(sc.findings) {
        const size_t header = r.summary.find("==== vantrel-sim summary ====");
        const size_t at = r.summary.find(sc.findings);
        EXPECT_NE(at, std::string::npos) << sc.findings;
        EXPECT_LT(at, header) << "the findings come above the summary";
    }

    EXPECT_EQ(r.exit_status, sc.exit_status);
    std::string want_status = sc.status;
    for(char& c : want_status)
        if(c == '\n') c = ' ';
    std::string status = summary_field(r.summary, "status");
    if(!want_status.empty() && want_status.back() == '*')
        EXPECT_EQ(status.substr(0, want_status.size() - 1), want_status.substr(0, want_status.size() - 1));
    else
        EXPECT_EQ(status, want_status);
    // An old partition table was only put on for the run.
    if(std::find(sc.args.begin(), sc.args.end(), "swap-partitions") != sc.args.end()) swap_entries(card_path);

    // Flash: the firmware where the DfuSe element goes, or still erased.
    std::vector<uint8_t> flash = slurp(out / "flash.bin");
    ASSERT_GE(flash.size(), firmware.size());
    bool has_firmware = std::equal(firmware.begin(), firmware.end(), flash.begin());
    EXPECT_EQ(has_firmware, sc.installed.firmware);
    if(!sc.installed.firmware && !sc.crash_note && sc.exit_status != 1) {
        EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 8192, [](uint8_t b) { return b == 0xFF; }));
    }

    // Co-processor model: the images it installed.
    EXPECT_EQ(slurp(out / "coproc" / "B_0.bin") == radio, sc.installed.radio);
    EXPECT_EQ(slurp(out / "coproc" / "4_1.bin") == app, sc.installed.app);

    // Card: the new resources in place of the old, the session file.
    auto card = tools::CardImage::open(card_path.string(), &err);
    ASSERT_TRUE(card) << err;
    size_t found = 0, total = 0;
    for(auto& e : fs::recursive_directory_iterator(d.resources_folder)) {
        if(!e.is_regular_file()) continue;
        total++;
        std::vector<uint8_t> got;
        std::string device = "/ext/" + fs::relative(e.path(), d.resources_folder).string();
        if(card->read_file(device, &got, &err) && got == slurp(e.path())) found++;
    }
    switch(sc.installed.resources) {
    case kAllFiles:
        EXPECT_EQ(found, total) << "every resource file installed";
        EXPECT_FALSE(card->exists("/ext/apps_assets/legacy/x.bin")) << "the old set is gone";
        break;
    case kSome:
        // An unpack that stops keeps what it extracted; the old set went first.
        EXPECT_GT(found, 0u);
        EXPECT_LT(found, total);
        EXPECT_FALSE(card->exists("/ext/apps_assets/legacy/x.bin"));
        break;
    case kNone:
        EXPECT_EQ(found, 0u);
        break;
    case kOldSet:
        EXPECT_EQ(found, 0u);
        EXPECT_TRUE(card->exists("/ext/apps_assets/legacy/x.bin")) << "the old set stays";
        EXPECT_TRUE(card->exists("/ext/Manifest"));
        break;
    }
    EXPECT_EQ(!card->exists("/ext/.update_session.json"), sc.session_removed);

    // Board state: saved by the run; a crash leaves its note.
    sim::BoardState after;
    ASSERT_EQ(after.load(state_path.string()), "");
    NvmData nvm = nvm_of(after);
    EXPECT_EQ(nvm.header.magic, QUOR_HAL_NVM_MAGIC);
    EXPECT_EQ(nvm.boot_mode, 1u);
    EXPECT_EQ(nvm.fault_data != 0, sc.crash_note);

    card.reset(); // one open image at a time
    if(sc.more) sc.more(out, log);
}

const Installed kAll = {true, true, true, kAllFiles};
const Installed kNothing = {false, false, false, kNone};

std::vector<Scenario> scenarios() {
    return {
        {"FullUpdate", nullptr, nullptr, nullptr, {}, 0, "Restarting...", kAll, true, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("[W][SlUpdater] Install success"), std::string::npos);
         },
         700, ""},
        {"CardWithoutPackage", nullptr, [](tools::CardImage& c) { remove_file(c, "/ext/.sys_update.txt"); }, nullptr, {},
         1, "Manifest pointer error\n#[1-15]", kNothing, false, false, nullptr},
        {"ManifestNotJson", nullptr,
         [](tools::CardImage& c) { edit_manifest(c, [](std::string) { return std::string("{\"version\": 1,"); }); },
         nullptr, {}, 1, "Manifest load error\n#[1-25]", kNothing, false, false, nullptr},
        {"ManifestWrongVersion", nullptr,
         [](tools::CardImage& c) { edit_manifest(c, [](std::string t) { return json_replace(t, "version", "2"); }); },
         nullptr, {}, 1, "Manifest load error\n#[1-25]", kNothing, false, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("Manifest version mismatch: expected 1, got 2"), std::string::npos);
         }},
        {"ManifestWrongTarget", nullptr,
         [](tools::CardImage& c) {
             edit_manifest(c, [](std::string t) {
                 return json_replace(t, "target", std::to_string(version_get_target(version_get()) + 1));
             });
         },
         nullptr, {}, 1, "Manifest load error\n#[1-25]", kNothing, false, false, nullptr},
        {"StageCrcMismatch", nullptr, [](tools::CardImage& c) { flip_byte(c, "/ext/update/update_stage.bin", 100); },
         nullptr, {}, 1, "Manifest load error\n#[1-25]", kNothing, false, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("CRC mismatch: expected"), std::string::npos);
         }},
        {"BoardOfAnotherTarget", nullptr, nullptr,
         [](sim::BoardState& s) {
             // OTP block 1 provisioned for another hardware target.
             uint8_t* b = s.otp.data();
             std::memset(b, 0, 26);
             b[0] = 0x13;
             b[1] = 0x37;
             b[2] = 1;
             std::memcpy(b + 14, "VANTREL1", 8);
             b[23] = (uint8_t)(version_get_target(version_get()) + 1);
         },
         {}, 1, "HW version mismatch\n#[1-5]", kNothing, false, false, nullptr},
        {"MissingDfuFile", nullptr, [](tools::CardImage& c) { remove_file(c, "/ext/update/firmware.dfu"); }, nullptr, {},
         1, "No DFU file\n#[1-55]", kNothing, false, false, nullptr},
        {"MissingApplicationImage", nullptr,
         [](tools::CardImage& c) { remove_file(c, "/ext/update/application.rps"); }, nullptr, {}, 1,
         "No 917 FW file\n#[1-65]", kNothing, false, false, nullptr},
        {"MissingRadioImage", nullptr, [](tools::CardImage& c) { remove_file(c, "/ext/update/radio.rps"); }, nullptr,
         {}, 1, "No NWP FW file\n#[1-75]", kNothing, false, false, nullptr},
        {"MissingResourceArchive", nullptr,
         [](tools::CardImage& c) { remove_file(c, "/ext/update/resources.tar"); }, nullptr, {}, 1,
         "No Resources file\n#[1-90]", kNothing, false, false, nullptr},
        {"DfuCrcMismatch", nullptr, [](tools::CardImage& c) { flip_byte(c, "/ext/update/firmware.dfu", 5000); },
         nullptr, {}, 1, "DFU file CRC mismatch\n#[2-99]", kNothing, false, false, nullptr},
        {"BrokenResourceArchive", nullptr,
         [](tools::CardImage& c) {
             // A header checksum broken half-way through the archive: the
             // files before it are extracted, then the unpack fails.
             std::vector<uint8_t> tar;
             std::string err;
             ASSERT_TRUE(c.read_file("/ext/update/resources.tar", &tar, &err));
             size_t headers = 0;
             for(size_t off = 0; off + 512 <= tar.size(); off += 512) {
                 if(std::memcmp(tar.data() + off + 257, "ustar", 5) == 0 && ++headers == 100) {
                     tar[off + 148] ^= 0x11;
                     break;
                 }
             }
             ASSERT_TRUE(c.write_file("/ext/update/resources.tar", tar.data(), tar.size(), &err));
         },
         nullptr, {}, 1, "SD unpack error\n#[11-0]", {true, true, true, kOldSet}, false, false,
         [](const fs::path&, const std::string& log) {
             // Found by the walk before anything was removed.
             EXPECT_NE(log.find("[E][TarArch] Archive read failed: bad header checksum"), std::string::npos);
             EXPECT_NE(log.find("the old resources stay"), std::string::npos);
             EXPECT_EQ(log.find("Cleaning up"), std::string::npos);
             EXPECT_EQ(log.find("[I][TarArch] Restoring '/ext'"), std::string::npos);
         }},
        {"CoprocessorSilent", nullptr, nullptr, nullptr, {"--fault", "coproc-silent"}, 1, "NWP write error\n#[5-0]",
         {true, false, false, kNone}, false, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("Attempt 3/3"), std::string::npos);
         }},
        {"CoprocessorRetriesAtFallingSpeeds", nullptr, nullptr, nullptr, {"--fault", "coproc-fail-first=2"}, 0,
         "Restarting...", kAll, true, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("Attempt 2/3"), std::string::npos);
             EXPECT_NE(log.find("Attempt 3/3"), std::string::npos);
             EXPECT_NE(log.find("BL baud rate set to 230400"), std::string::npos);
         }},
        {"CoprocessorRefusesInstall", nullptr, nullptr, nullptr, {"--fault", "coproc-install-fail"}, 1,
         "NWP install error\n#[6-0]", {true, false, false, kNone}, false, false, nullptr},
        {"SessionSelectsFirmwareAndResources",
         [](package::PackageInputs& in) {
             in.session = package::SessionFlags{true, false, false, true};
         },
         nullptr, nullptr, {}, 0, "Restarting...", {true, false, false, kAllFiles}, true, false, nullptr},
        {"SessionSelectsNothing",
         [](package::PackageInputs& in) { in.session = package::SessionFlags{false, false, false, false}; }, nullptr,
         nullptr, {}, 0, "Restarting...", kNothing, true, false, nullptr},
        {"OldPartitionTable", nullptr, nullptr, nullptr, {"--fault", "swap-partitions"}, 1,
         "Manifest pointer error\n#[1-15]", kNothing, false, false,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("Backup partition is too big, probably old partition table"), std::string::npos);
         },
         1536},
        {"FlashControllerHangsCrashAndReset", nullptr, nullptr, nullptr, {"--fault", "flash-hang=3"}, 3, "Writing flash",
         kNothing, false, true,
         [](const fs::path&, const std::string& log) {
             EXPECT_NE(log.find("[CRASH][UpdateWorker] BSY clear timeout: Burst write"), std::string::npos);
             EXPECT_NE(log.find("\r\nRebooting system.\r\n"), std::string::npos);
         }},
        {"OldManifestNamesTheUpdateAndOutside", nullptr,
         [](tools::CardImage& c) {
             write_text(c, "/ext/user/keep.txt", "mine");
             write_text(c, "/ext/Manifest", kGreedyOldManifest);
         },
         nullptr, {}, 0, "Restarting...", kAll, true, false, expect_update_and_user_files_kept},
        // A stray file where the archive wants a folder fails the unpack
        // after the old set went; the pointer and the package stay for the
        // next attempt.
        {"UnpackFailsAfterCleanupKeepsThePackage", nullptr,
         [](tools::CardImage& c) {
             write_text(c, "/ext/apps_data", "a file, not a folder");
             write_text(c, "/ext/user/keep.txt", "mine");
             write_text(c, "/ext/Manifest", kGreedyOldManifest);
         },
         nullptr, {}, 1, "SD unpack error\n#[11-*", {true, true, true, kSome}, false, false,
         expect_update_and_user_files_kept},
        // The element starts two pages before the flash's end and is four
        // pages long: nothing is written, the old firmware stays.
        {"DfuElementPastTheFlashEnd",
         [](package::PackageInputs& in) {
             in.firmware.path = (fs::path(in.stage.path).parent_path() / "four_pages.bin").string();
             std::ofstream(in.firmware.path, std::ios::binary) << std::string(4 * 8192, 'Z');
             in.firmware_address = 0x08400000 - 2 * 8192;
         },
         nullptr, nullptr, {}, 1, "Flash write error\n#[3-0]", kNothing, false, false,
         [](const fs::path& out, const std::string& log) {
             EXPECT_NE(log.find("does not fit the flash"), std::string::npos);
             EXPECT_EQ(log.find("Programming flash page"), std::string::npos);
             std::vector<uint8_t> flash = slurp(out / "flash.bin");
             EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
         },
         700, "does not fit the flash (it ends at 0x08404000); the device fails before writing"},
        // The package check says why before the summary says what.
        {"PointerEndsInALineBreak", nullptr,
         [](tools::CardImage& c) { write_text(c, "/ext/.sys_update.txt", "/ext/update/update.json\n"); }, nullptr, {},
         1, "Manifest load error\n#[1-25]", kNothing, false, false, nullptr, 700,
         "error: /ext/.sys_update.txt: the pointer ends in a line break"},
        {"ResourcesWithLongAndUtf8Names", add_named_resources, nullptr, nullptr, {}, 0, "Restarting...", kAll, true,
         false, nullptr, 700, ""},
        {"ResourcesFromGnuTarDefaultFormat", add_named_resources,
         [](tools::CardImage& c) { gnu_tar_archive(c, ""); }, nullptr, {}, 0, "Restarting...", kAll, true, false,
         nullptr, 700, ""},
        {"ResourcesFromGnuTarPaxFormat", add_named_resources,
         [](tools::CardImage& c) { gnu_tar_archive(c, "--format=pax"); }, nullptr, {}, 0, "Restarting...", kAll, true,
         false, nullptr, 700, ""},
        // A session file far over 4 KiB that asks for the firmware only.
        {"LargeSessionFileIsRead", nullptr,
         [](tools::CardImage& c) {
             std::string text = "{\n  \"note\": \"" + std::string(20000, 'n') +
                                "\",\n  \"do_update_u5_firmware\": true,\n  \"do_update_917_firmware\": false,\n"
                                "  \"do_update_917_radio_stack\": false,\n  \"do_update_resources\": false\n}\n";
             write_text(c, "/ext/.update_session.json", text);
         },
         nullptr, {}, 0, "Restarting...", {true, false, false, kOldSet}, true, false, nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Road, Scenarios, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace

namespace {

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// fsck.exfat -n on each partition of `card` (copied out sparse); empty when
// both are clean, else what fsck said.
std::string fsck_card(const fs::path& card, const fs::path& scratch) {
    std::vector<uint8_t> mbr(512);
    {
        std::ifstream f(card, std::ios::binary);
        f.read(reinterpret_cast<char*>(mbr.data()), 512);
    }
    std::string problems;
    for(int p = 0; p < 2; p++) {
        uint32_t first = le32_at(mbr, 446 + 16 * p + 8), count = le32_at(mbr, 446 + 16 * p + 12);
        fs::path part = scratch / ("part" + std::to_string(p + 1) + ".img");
        std::string dd = "dd if='" + card.string() + "' of='" + part.string() + "' bs=512 skip=" +
                         std::to_string(first) + " count=" + std::to_string(count) + " conv=sparse status=none";
        if(std::system(dd.c_str()) != 0) return "dd failed: " + dd;
        RunOutput out;
        FILE* pipe = popen(("fsck.exfat -n '" + part.string() + "' 2>&1").c_str(), "r");
        char buf[4096];
        size_t n;
        while(pipe && (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.summary.append(buf, n);
        int status = pipe ? pclose(pipe) : -1;
        if(!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.summary.find("clean") == std::string::npos)
            problems += "partition " + std::to_string(p + 1) + ": " + out.summary;
        fs::remove(part);
    }
    return problems;
}

std::string device_log(const fs::path& out) {
    std::vector<uint8_t> bytes = slurp(out / "device.log");
    std::string log;
    for(size_t i = 0; i < bytes.size(); i++) {
        if(bytes[i] == 0x1B) {
            while(i < bytes.size() && bytes[i] != 'm') i++;
            continue;
        }
        log.push_back((char)bytes[i]);
    }
    return log;
}

// Device time (ms) of the first log line holding `text`, or -1.
long log_time(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if(at == std::string::npos) return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return std::strtol(log.c_str() + line, nullptr, 10);
}

} // namespace

// On battery power a worn battery runs flat in the middle of an update:
// the power service publishes Low and Critical first, then the board loses
// its power. The next boot, on USB, finishes the update or fails honestly,
// and both file systems of the card are clean after it.
TEST(PowerRoad, BatteryRunsFlatMidUpdateThenUsbPower) {
    fs::path dir = fs::path(::testing::TempDir()) / "scenario_BatteryRunsFlatMidUpdate";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::path card_path = dir / "card.img";

    demo::DemoPackage d;
    std::string err;
    ASSERT_TRUE(demo::make_demo_inputs((dir / "inputs").string(), version_get_target(version_get()), &d, &err)) << err;
    // A large radio image: its transfer takes most of a minute.
    {
        std::vector<uint8_t> radio(2560 * 1024);
        uint32_t x = 12345;
        for(uint8_t& b : radio) b = (uint8_t)((x = x * 1103515245 + 12345) >> 16);
        std::ofstream(d.inputs.coproc_radio_firmware.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(radio.data()), (std::streamsize)radio.size());
    }
    {
        auto card = tools::CardImage::create(card_path.string(), 320ULL << 20, &err);
        ASSERT_TRUE(card) << err;
        ASSERT_TRUE(package::write_package_to_card(d.inputs, *card, &err)) << err;
    }
    // The debug flag: the state transitions are debug lines.
    sim::BoardState state = sim::BoardState::defaults();
    {
        NvmData nvm = {};
        nvm.header.magic = QUOR_HAL_NVM_MAGIC;
        nvm.header.version = QUOR_HAL_NVM_VERSION;
        nvm.boot_mode = 1;
        nvm.flags = 1u << QuorHalNvmFlagDebug;
        std::memcpy(state.backup_sram.data(), &nvm, sizeof nvm);
    }
    fs::path state_path = dir / "board.json";
    ASSERT_EQ(state.save(state_path.string()), "");
    // Each run its own output folder; flash, card and board state go on.
    std::vector<std::string> common = {"--card", card_path.string(), "--flash", (dir / "flash.bin").string(),
                                       "--state", state_path.string(), "--quiet", "--failed-wait", "2000",
                                       "--boot-mode", "keep"};

    // First run: unplugged, a few percent in a worn cell under load.
    std::vector<std::string> a = common;
    a.insert(a.end(), {"--supply", "none", "--battery", "4.5", "--fault", "battery-worn=100", "--fault",
                       "battery-load=300", "--out", (dir / "out1").string()});
    RunOutput first = run_sim(a);
    std::string log1 = device_log(dir / "out1");
    {
        SCOPED_TRACE(first.summary);
        EXPECT_EQ(first.exit_status, 1);
        EXPECT_EQ(summary_field(first.summary, "outcome"), "power lost: the battery ran flat");
        EXPECT_EQ(summary_field(first.summary, "status").rfind("Writing 917 Radio FW", 0), 0u)
            << "the battery gave out during the radio image";
        long low = log_time(log1, "Battery state transition: Normal -> Low");
        long critical = log_time(log1, "Battery state transition: Low -> Critical");
        EXPECT_GE(low, 0) << log1;
        EXPECT_GT(critical, low);
        EXPECT_EQ(log1.find("Restarting"), std::string::npos);
        auto card = tools::CardImage::open(card_path.string(), &err);
        ASSERT_TRUE(card) << err;
        EXPECT_TRUE(card->exists("/ext/.update_session.json")) << "unfinished work keeps its session";
    }
    sim::BoardState flat;
    ASSERT_EQ(flat.load(state_path.string()), "");
    EXPECT_LT(flat.battery_charge, 2.0) << "the charge the cell had left is kept";

    // Second run: on USB, from the flat battery.
    std::vector<std::string> b = common;
    b.insert(b.end(), {"--supply", "usb:1500", "--out", (dir / "out2").string()});
    RunOutput second = run_sim(b);
    SCOPED_TRACE(second.summary);
    // Completed means the simulator checked flash, co-processor and card
    // against the package; a failure must say so in its status.
    ASSERT_TRUE(second.exit_status == 0 || second.exit_status == 1) << second.exit_status;
    if(second.exit_status == 0) {
        EXPECT_EQ(summary_field(second.summary, "status"), "Restarting...");
        EXPECT_EQ(second.summary.find("FAIL"), std::string::npos);
    } else {
        EXPECT_EQ(summary_field(second.summary, "outcome"), "update failed, the device stays in the updater");
        EXPECT_NE(summary_field(second.summary, "status").find('#'), std::string::npos) << "an error code";
    }
    sim::BoardState after;
    ASSERT_EQ(after.load(state_path.string()), "");
    EXPECT_GT(after.battery_charge, flat.battery_charge) << "charging on USB";
    EXPECT_EQ(fsck_card(card_path, dir), "");
}
