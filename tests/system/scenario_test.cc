// The update road end to end: the whole image on the simulated board
// (vantrel-sim) over a table of packages, cards, board states and faults.
// Each case makes its card with the package builder, runs the simulator as
// its own process, and checks the exit status, the final status text, and
// what the run left in the flash image, on the card, in the co-processor
// model and in the board state file. The full update's card is also read
// back with the standard tools (sleuthkit, fsck.exfat, GNU tar), which share
// no code with the firmware or the simulator's own checks.
#include <card_image.h>
#include <demo.h>
#include <package_builder.h>
#include <peer_tools.h>
#include <screenshot.h>
#include <quor_hal/quor_hal_nvm.h>
#include <sim/board/board.h>
#include <standard_tools.h>
#include <version/version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using test_data::Bytes;

namespace {

// kOldSet: none of the new files, and the old set still in place.
enum Resources { kNone, kOldSet, kSome, kAllFiles };

// What a case expects the device to have installed.
struct Installed {
    bool firmware;
    bool radio;
    bool app;
    Resources resources;
};

const Installed kAll = {true, true, true, kAllFiles};
const Installed kNothing = {false, false, false, kNone};

// What a case's hooks may use besides the card.
struct Inputs {
    const demo::DemoPackage& demo;
    fs::path dir; // the case's own folder
};

// One row of the table; every field but the name has the full update's
// value as its default.
struct Scenario {
    const char* name;
    // Changes to the demo package's inputs, then to the card after the
    // package is on it, then to the board state.
    std::function<void(package::PackageInputs&)> inputs = nullptr;
    std::function<void(tools::CardImage&, const Inputs&)> card = nullptr;
    std::function<void(sim::BoardState&)> state = nullptr;
    std::vector<std::string> args = {};
    int exit_status = 0;
    const char* status = "Restarting..."; // the summary's status line, exactly (a final '*': its start)
    Installed installed = kAll;
    bool session_removed = true;
    bool crash_note = false; // the NVM record carries a crash note afterwards
    // Extra checks on the run's output folder, device log and summary.
    std::function<void(const fs::path& out, const std::string& log, const std::string& summary)> more = nullptr;
    uint32_t card_mb = 700;
    // Changes to the card image file itself, after the package is on it.
    std::function<void(const fs::path& image)> image = nullptr;
    // The run must leave every byte of the card as it found it (a failure
    // that comes before anything is written, whatever the card holds).
    bool card_untouched = false;
    // Text the summary shows before its own header (the package check);
    // "" for a package the check finds clean; null: not looked at.
    const char* findings = nullptr;
    // Arguments that depend on the card as the case made it.
    std::function<std::vector<std::string>(const fs::path& card)> card_args = nullptr;
    // The reference picture of what the back panel showed last; a failed
    // update (its error text on screen) is always compared, with the
    // reference of its error.
    const char* back_picture = nullptr;
};

// A digest of a sparse image's data extents (holes read as zeros and are
// skipped): equal digests, equal cards.
uint64_t card_digest(const fs::path& image) {
    const int fd = ::open(image.c_str(), O_RDONLY);
    if(fd < 0) return 0;
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ULL; };
    std::vector<uint8_t> buf(1 << 20);
    for(off_t at = lseek(fd, 0, SEEK_DATA); at >= 0; at = lseek(fd, at, SEEK_DATA)) {
        const off_t end = lseek(fd, at, SEEK_HOLE);
        for(off_t p = at; p < end;) {
            const ssize_t n = pread(fd, buf.data(), (size_t)std::min<off_t>(end - p, (off_t)buf.size()), p);
            if(n <= 0) break;
            for(ssize_t i = 0; i < n; i++)
                if(buf[(size_t)i]) {
                    for(int k = 0; k < 8; k++) mix((uint8_t)(uint64_t(p + i) >> (8 * k)));
                    mix(buf[(size_t)i]);
                }
            p += n;
        }
        at = end;
    }
    mix((uint8_t)(lseek(fd, 0, SEEK_END) & 0xFF)); // a cut card is another card
    ::close(fd);
    return h;
}

struct RunOutput {
    int exit_status = -1;
    std::string summary;
};

RunOutput run_sim(const std::vector<std::string>& args) {
    std::string cmd = VANTREL_SIM_PATH;
    for(const std::string& a : args) cmd += " '" + a + "'";
    RunOutput out;
    out.exit_status = test_data::run(cmd + " 2>&1", &out.summary);
    return out;
}

std::string summary_field(const std::string& summary, const std::string& field) {
    std::smatch m;
    if(std::regex_search(summary, m, std::regex("\n" + field + ": +([^\n]*)"))) return m[1];
    return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string device_log(const fs::path& out) {
    const test_data::Bytes bytes = test_data::read_file((out / "device.log").string());
    return std::string(bytes.begin(), bytes.end());
}

// Device time (ms) of the first log line holding `text`, or -1.
long log_time(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if(at == std::string::npos) return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return std::strtol(log.c_str() + line, nullptr, 10);
}

// A picture the simulator saved of the back panel, decoded back into the
// panel's own 160 x 80 gray levels (the centre of each scaled-up pixel).
struct BackPanel {
    std::vector<uint8_t> gray;
    bool ok = false;
};

BackPanel decode_back_panel(const fs::path& png) {
    constexpr int kWidth = 160, kHeight = 80;
    BackPanel panel;
    screenshot::Picture picture;
    if(!screenshot::read_png(png.string(), &picture) || picture.width % kWidth != 0 ||
       picture.width / kWidth != picture.height / kHeight)
        return panel;
    const int scale = picture.width / kWidth;
    panel.gray.resize(kWidth * kHeight);
    for(int y = 0; y < kHeight; y++)
        for(int x = 0; x < kWidth; x++)
            panel.gray[(size_t)y * kWidth + x] =
                picture.rgba[((size_t)(y * scale + scale / 2) * picture.width + (size_t)(x * scale + scale / 2)) * 4];
    panel.ok = true;
    return panel;
}

// The back panel's picture against tests/system/ref_imgs/`name`.png.
void expect_back_panel(const fs::path& png, const std::string& name) {
    BackPanel panel = decode_back_panel(png);
    ASSERT_TRUE(panel.ok) << "cannot decode " << png;
    EXPECT_SCREENSHOT(screenshot::Frame{panel.gray.data(), 160, 80, 0, screenshot::Format::L8},
                      std::string(SCENARIO_SOURCE_DIR) + "/ref_imgs", name, 4);
}

// The card block (512 bytes, from the image's start) that holds byte
// `offset` of a file of the data partition, found by its contents; -1 when
// it is not found.
long card_block_of(const fs::path& card_path, const std::string& file, size_t offset) {
    std::string err;
    std::vector<uint8_t> bytes;
    {
        auto card = tools::CardImage::open(card_path.string(), &err);
        if(!card || !card->read_file(file, &bytes, &err)) return -1;
    }
    offset -= offset % 512;
    if(offset + 512 > bytes.size()) return -1;
    std::ifstream image(card_path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for(long block = 0; image.read(chunk.data(), (std::streamsize)chunk.size()) || image.gcount() > 0;) {
        const size_t got = (size_t)image.gcount();
        for(size_t at = 0; at + 512 <= got; at += 512, block++)
            if(std::memcmp(chunk.data() + at, bytes.data() + offset, 512) == 0) return block;
    }
    return -1;
}

// The back panel's last picture saved (with --capture frames) before the
// device time `before_ms`, by the frames' device times in times.txt.
fs::path back_picture_before(const fs::path& out, long before_ms) {
    const fs::path frames = out / "panels" / "frames";
    std::ifstream times(frames / "times.txt");
    std::string panel, number;
    double ms = 0;
    fs::path best;
    std::getline(times, panel); // the header
    while(times >> panel >> number >> ms)
        if(panel == "back" && ms < (double)before_ms) best = frames / ("back-" + number + ".png");
    return best;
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

// Bytes written straight into the image file at `offset`.
void overwrite(const fs::path& image, uint64_t offset, const Bytes& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp((std::streamoff)offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    ASSERT_TRUE(f.good()) << image;
}

void remove_file(tools::CardImage& card, const std::string& path) {
    std::string err;
    ASSERT_TRUE(card.remove(path, false, &err)) << err;
}

void put_file(tools::CardImage& card, const std::string& path, const Bytes& bytes) {
    std::string err;
    ASSERT_TRUE(card.write_file(path, bytes.data(), bytes.size(), &err)) << err;
}

void write_text(tools::CardImage& card, const std::string& path, const std::string& text) {
    put_file(card, path, Bytes(text.begin(), text.end()));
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
void expect_update_and_user_files_kept(const fs::path& out, const std::string& log, const std::string&) {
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
        EXPECT_TRUE(contains(log, line)) << line;
}

// Resource names from the outside world: longer than a ustar header holds,
// Latin, CJK and emoji in UTF-8.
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
}

// The resource archive as GNU tar makes it of the same folder (with the
// Manifest the builder would put first), in its format `format`.
void gnu_tar_archive(tools::CardImage& card, const Inputs& in, const std::string& format) {
    REQUIRE_PEER_TOOL("tar");
    const fs::path tree = in.dir / "gnu_tree";
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::copy(in.demo.resources_folder, tree, fs::copy_options::recursive);
    std::string manifest, err;
    ASSERT_TRUE(package::resource_manifest_text(in.demo.resources_folder, "gnu", "1797900000", &manifest, &err)) << err;
    std::ofstream(tree / "Manifest", std::ios::binary) << manifest;
    const fs::path out = in.dir / "gnu.tar";
    const std::string cmd = "cd '" + tree.string() + "' && (echo Manifest; ls -A | grep -vx Manifest) | tar " + format +
                            " --owner=0 --group=0 -cf '" + out.string() + "' -T -";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    put_file(card, "/ext/update/resources.tar", test_data::read_file(out.string()));
}

std::string json_replace(std::string text, const std::string& key, const std::string& value) {
    std::regex re("\"" + key + "\":\\s*[^,\\n}]+");
    return std::regex_replace(text, re, "\"" + key + "\": " + value);
}

// The demo's firmware followed by `more` elements, as the package's DfuSe
// file; `targets` overrides the number of targets the prefix declares.
void put_dfu(tools::CardImage& card, const Inputs& in, std::vector<package::DfuElement> more, int targets = 0) {
    std::vector<package::DfuElement> elements = {{0x08000000, test_data::read_file(in.demo.inputs.firmware.path)}};
    elements.insert(elements.end(), more.begin(), more.end());
    std::vector<uint8_t> file;
    std::string err;
    ASSERT_TRUE(package::dfu_build_body(elements, "ST...", &file, &err)) << err;
    if(targets) file[10] = (uint8_t)targets; // bTargets
    package::dfu_append_suffix(&file);
    put_file(card, "/ext/update/firmware.dfu", file);
}

NvmData nvm_of(const sim::BoardState& s) {
    NvmData n;
    std::memcpy(&n, s.backup_sram.data(), sizeof(n));
    return n;
}

// The full update's card through the standard tools alone: both file
// systems clean, the data partition holding exactly what GNU tar extracts
// from the package's archive, the package itself and the user's file.
void verify_with_standard_tools(const fs::path& card, const fs::path& dir) {
    for(const char* tool : {"fls", "icat", "fsck.exfat", "tar", "dd"}) REQUIRE_PEER_TOOL(tool);
    const auto parts = standard_tools::mbr_partitions(card.string());
    ASSERT_EQ(parts.size(), 2u);
    std::string out;
    EXPECT_TRUE(standard_tools::fsck_clean(card.string(), parts[0], dir.string(), &out)) << "backup partition\n" << out;
    EXPECT_TRUE(standard_tools::fsck_clean(card.string(), parts[1], dir.string(), &out)) << "data partition\n" << out;

    std::map<std::string, standard_tools::Entry> ext;
    ASSERT_TRUE(standard_tools::list(card.string(), parts[1], &ext, &out)) << out;
    ASSERT_TRUE(ext.count("update/resources.tar")) << "the package's archive";
    Bytes archive;
    ASSERT_TRUE(standard_tools::read(card.string(), parts[1], ext["update/resources.tar"], &archive));
    const fs::path extracted = dir / "gnu-tar";
    fs::create_directories(extracted);
    ASSERT_TRUE(test_data::write_file((dir / "resources.tar").string(), archive));
    ASSERT_EQ(test_data::run("tar -xf '" + (dir / "resources.tar").string() + "' -C '" + extracted.string() + "' 2>&1", &out),
              0)
        << out;

    std::set<std::string> from_archive;
    size_t files = 0;
    for(const auto& e : fs::recursive_directory_iterator(extracted)) {
        const std::string rel = fs::relative(e.path(), extracted).string();
        from_archive.insert(rel);
        auto it = ext.find(rel);
        ASSERT_NE(it, ext.end()) << rel << " is not on the card";
        EXPECT_EQ(it->second.directory, e.is_directory()) << rel;
        if(e.is_directory()) continue;
        Bytes on_card;
        ASSERT_TRUE(standard_tools::read(card.string(), parts[1], it->second, &on_card)) << rel;
        EXPECT_TRUE(on_card == test_data::read_file(e.path().string())) << rel << " differs from the archive";
        files++;
    }
    EXPECT_GT(files, 100u);
    // Nothing else: the old set and the session file are gone.
    for(const auto& [path, entry] : ext) {
        (void)entry;
        if(from_archive.count(path) || path == "update" || path.rfind("update/", 0) == 0 || path == ".sys_update.txt" ||
           path == "notes.txt")
            continue;
        ADD_FAILURE() << path << " is on the card but not in the archive";
    }
}

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, RunsAsExpected) {
    const Scenario& sc = GetParam();
    // A folder of this process's own: other test programs on the machine
    // may run the same case at the same time.
    const fs::path dir = fs::path(test_data::scratch_dir()) / sc.name;
    fs::create_directories(dir);
    fs::path card_path = dir / "card.img";
    fs::path out = dir / "out";

    // The package and the card.
    demo::DemoPackage d;
    std::string err;
    ASSERT_TRUE(demo::make_demo_inputs((dir / "inputs").string(), version_get_target(version_get()), &d, &err))
        << err;
    if(sc.inputs) sc.inputs(d.inputs);
    const Bytes firmware = test_data::read_file(d.inputs.firmware.path);
    const Bytes radio = test_data::read_file(d.inputs.coproc_radio_firmware.path);
    const Bytes app = test_data::read_file(d.inputs.coproc_firmware.path);
    {
        auto card = tools::CardImage::create(card_path.string(), (uint64_t)sc.card_mb << 20, &err);
        ASSERT_TRUE(card) << err;
        // An older resource set with its manifest, which the update replaces,
        // and a file of the user's, which it leaves alone.
        std::string old = "V:old\nT:1\nD:apps_assets/legacy\nF:00000000000000000000000000000000:5:apps_assets/legacy/x.bin\n";
        ASSERT_TRUE(card->write_file("/ext/apps_assets/legacy/x.bin", "hello", 5, &err)) << err;
        ASSERT_TRUE(card->write_file("/ext/Manifest", old.data(), old.size(), &err)) << err;
        ASSERT_TRUE(card->write_file("/ext/notes.txt", "mine", 4, &err)) << err;
        ASSERT_TRUE(package::write_package_to_card(d.inputs, *card, &err)) << err;
        if(sc.card) sc.card(*card, Inputs{d, dir});
        if(HasFatalFailure()) return;
    }
    if(sc.image) sc.image(card_path);
    if(HasFatalFailure()) return;
    const uint64_t card_before = card_digest(card_path);
    sim::BoardState state = sim::BoardState::defaults();
    if(sc.state) sc.state(state);
    fs::path state_path = dir / "board.json";
    ASSERT_EQ(state.save(state_path.string()), "");

    std::vector<std::string> args = {"--card", card_path.string(), "--out", out.string(),
                                     "--state", state_path.string(), "--quiet", "--failed-wait", "2000"};
    args.insert(args.end(), sc.args.begin(), sc.args.end());
    // The restart scene's spinner turns until the reset, which comes a few
    // milliseconds from one of its steps: which step the panel got last is
    // chance, so the picture compared is the one shown 50 ms before the end.
    const bool spinner_last = sc.back_picture && std::string(sc.back_picture) == "restart";
    if(spinner_last && std::find(args.begin(), args.end(), "--capture") == args.end())
        args.insert(args.end(), {"--capture", "frames"});
    if(sc.card_args) {
        const std::vector<std::string> more = sc.card_args(card_path);
        if(HasFatalFailure()) return;
        args.insert(args.end(), more.begin(), more.end());
    }
    RunOutput r = run_sim(args);
    // The device log is plain text with LF line ends.
    const Bytes log_bytes = test_data::read_file((out / "device.log").string());
    const std::string log(log_bytes.begin(), log_bytes.end());
    SCOPED_TRACE(r.summary);
    EXPECT_EQ(log.find('\r'), std::string::npos) << "device.log is plain text";
    EXPECT_EQ(log.find('\033'), std::string::npos) << "device.log is plain text";
    if(sc.findings && !*sc.findings) {
        EXPECT_FALSE(contains(r.summary, "package check (vantrel-pack check)"));
    } else if(sc.findings) {
        const size_t header = r.summary.find("==== vantrel-sim summary ====");
        const size_t at = r.summary.find(sc.findings);
        EXPECT_NE(at, std::string::npos) << sc.findings;
        EXPECT_LT(at, header) << "the findings come above the summary";
    }

    EXPECT_EQ(r.exit_status, sc.exit_status);
    if(sc.card_untouched) {
        EXPECT_EQ(card_digest(card_path), card_before) << "the run changed the card";
    }
    std::string want_status = sc.status;
    for(char& c : want_status)
        if(c == '\n') c = ' ';
    std::string status = summary_field(r.summary, "status");
    if(!want_status.empty() && want_status.back() == '*')
        EXPECT_EQ(status.substr(0, want_status.size() - 1), want_status.substr(0, want_status.size() - 1));
    else
        EXPECT_EQ(status, want_status);

    // Flash: the firmware where the DfuSe element goes, or still erased.
    const Bytes flash = test_data::read_file((out / "flash.bin").string());
    ASSERT_GE(flash.size(), firmware.size());
    bool has_firmware = std::equal(firmware.begin(), firmware.end(), flash.begin());
    EXPECT_EQ(has_firmware, sc.installed.firmware);
    if(!sc.installed.firmware && !sc.crash_note && sc.exit_status != 1) {
        EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 8192, [](uint8_t b) { return b == 0xFF; }));
    }

    // Co-processor model: the images it installed.
    EXPECT_EQ(test_data::read_file((out / "coproc" / "B_0.bin").string()) == radio, sc.installed.radio);
    EXPECT_EQ(test_data::read_file((out / "coproc" / "4_1.bin").string()) == app, sc.installed.app);

    // Card: the new resources in place of the old, the session file, the
    // user's file untouched. (A card the run must not have touched at all
    // was compared byte for byte above, which says more.)
    if(!sc.card_untouched) {
        auto card = tools::CardImage::open(card_path.string(), &err);
        ASSERT_TRUE(card) << err;
        size_t found = 0, total = 0;
        for(auto& e : fs::recursive_directory_iterator(d.resources_folder)) {
            if(!e.is_regular_file()) continue;
            total++;
            std::vector<uint8_t> got;
            std::string device = "/ext/" + fs::relative(e.path(), d.resources_folder).string();
            if(card->read_file(device, &got, &err) && got == test_data::read_file(e.path().string())) found++;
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
        std::vector<uint8_t> notes;
        EXPECT_TRUE(card->read_file("/ext/notes.txt", &notes, &err) && notes == Bytes({'m', 'i', 'n', 'e'}));
        card.reset();
    }

    // Board state: saved by the run; a crash leaves its note.
    sim::BoardState after;
    ASSERT_EQ(after.load(state_path.string()), "");
    NvmData nvm = nvm_of(after);
    EXPECT_EQ(nvm.header.magic, QUOR_HAL_NVM_MAGIC);
    EXPECT_EQ(nvm.boot_mode, 1u);
    EXPECT_EQ(nvm.fault_data != 0, sc.crash_note);

    // What the back panel showed last: the failure scene with the error
    // text (one reference for each error and marker, "failure_2-99"), or
    // what the case names.
    const bool error_shown = sc.exit_status == 1 && contains(sc.status, "\n#[");
    if(error_shown) {
        EXPECT_TRUE(contains(log, "[I][UpdateExecutor] Scene failure"));
        std::smatch marker;
        ASSERT_TRUE(std::regex_search(status, marker, std::regex("#\\[([0-9]+-[0-9]+)\\]$"))) << status;
        expect_back_panel(out / "panels" / "back.png", "failure_" + marker[1].str());
    } else if(spinner_last) {
        const double end = std::strtod(summary_field(r.summary, "device time").c_str(), nullptr);
        expect_back_panel(back_picture_before(out, (long)end - 50), sc.back_picture);
    } else if(sc.back_picture) {
        expect_back_panel(out / "panels" / "back.png", sc.back_picture);
    }

    if(sc.more) sc.more(out, log, r.summary);
    if(sc.exit_status == 0) {
        EXPECT_TRUE(contains(r.summary, "\nchecks:\n")) << "a completed update is checked";
        EXPECT_FALSE(contains(r.summary, "[FAIL]"));
    }
}

std::vector<Scenario> scenarios() {
    return {
        {.name = "FullUpdate",
         .args = {"--capture", "frames"},
         .more =
             [](const fs::path& out, const std::string& log, const std::string& summary) {
                 EXPECT_TRUE(contains(log, "[W][SlUpdater] Install success"));
                 // Start-up: the six services, then the one start-up hook.
                 const long services = log_time(log, "[I][SvcStartup] Starting 6 services\n");
                 const long hooks = log_time(log, "[I][SvcStartup] Running 1 startup hooks\n");
                 EXPECT_GE(services, 0);
                 EXPECT_LT(log.find("Starting 6 services"), log.find("Running 1 startup hooks"));
                 EXPECT_LT(log.find("Running 1 startup hooks"), log.find("[I][Vantrel] Startup complete"));
                 EXPECT_GE(hooks, services);
                 // The success screen for 2.5 s, the restart screen for 3 s,
                 // then the reset.
                 const long success = log_time(log, "[I][UpdateExecutor] Scene success");
                 const long reboot = log_time(log, "[I][UpdateExecutor] Scene reboot");
                 const double end = std::strtod(summary_field(summary, "device time").c_str(), nullptr);
                 ASSERT_GT(success, 0);
                 EXPECT_GE(reboot - success, 2500);
                 EXPECT_LT(reboot - success, 2600);
                 EXPECT_GE(end - (double)reboot, 3000);
                 EXPECT_LT(end - (double)reboot, 3100);
                 // Every image and animation the scenes load is in the package:
                 // the success scene shows its checkmark from the new resources.
                 EXPECT_FALSE(contains(log, "[W][Gui]"));
                 EXPECT_FALSE(contains(log, "[E][Gui]"));
                 EXPECT_FALSE(contains(log, "[E][AnimFile]"));
                 expect_back_panel(back_picture_before(out, reboot), "success");
                 for(const char* check : {"the previous resource set is gone", "the rest of the card is unchanged",
                                          "fsck.exfat -n: partition 1 clean, partition 2 clean"})
                     EXPECT_TRUE(contains(summary, std::string("[ ok ] ") + check)) << check;
                 verify_with_standard_tools(out.parent_path() / "card.img", out.parent_path());
                 // Both volumes left clean (exFAT VolumeDirty clear) before the reset.
                 const Bytes card = test_data::read_file((out.parent_path() / "card.img").string());
                 for(int p = 0; p < 2; p++) {
                     const uint8_t* e = card.data() + 446 + 16 * p;
                     const uint64_t start = (e[8] | e[9] << 8 | e[10] << 16 | (uint64_t)e[11] << 24) * 512;
                     ASSERT_LT(start + 106, card.size());
                     EXPECT_EQ(card[start + 106] & 2, 0) << "partition " << p + 1 << " left dirty";
                 }
             },
         .findings = "",
         .back_picture = "restart"},
        {.name = "NamesFromAPc",
         .inputs =
             [](package::PackageInputs& in) {
                 // A package folder and resources named on a PC: UTF-8 in the
                 // pointer, the manifest and the archive.
                 in.device_folder = "/ext/Mises \xC3\xA0 jour";
                 fs::path r = fs::path(in.resources_folder) / "noms";
                 fs::create_directories(r);
                 for(const char* n : {"Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9.txt", "\xE6\x9B\xB4\xE6\x96\xB0.bin",
                                      "smile \xF0\x9F\x98\x80.png"})
                     std::ofstream(r / n) << "from a PC: " << n;
             },
         .more =
             [](const fs::path& out, const std::string&, const std::string&) {
                 // The card as a PC's tools read it.
                 REQUIRE_PEER_TOOL("fls");
                 const std::string image = (out.parent_path() / "card.img").string();
                 const auto parts = standard_tools::mbr_partitions(image);
                 ASSERT_EQ(parts.size(), 2u);
                 std::map<std::string, standard_tools::Entry> ext;
                 std::string err;
                 ASSERT_TRUE(standard_tools::list(image, parts[1], &ext, &err)) << err;
                 for(const char* want : {"noms/Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9.txt", "noms/\xE6\x9B\xB4\xE6\x96\xB0.bin",
                                         "noms/smile \xF0\x9F\x98\x80.png", "Mises \xC3\xA0 jour/update.json"})
                     EXPECT_TRUE(ext.count(want)) << want;
             }},
        {.name = "CardWithoutPackage",
         .card = [](tools::CardImage& c, const Inputs&) { remove_file(c, "/ext/.sys_update.txt"); },
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false,
         .more =
             [](const fs::path&, const std::string&, const std::string& summary) {
                 // What the device looked for, and how to make a package.
                 EXPECT_TRUE(contains(summary, "hint:           the device looks for the update pointer "
                                               "/ext/.sys_update.txt"));
                 EXPECT_TRUE(contains(summary, "vantrel-pack --card IMAGE"));
             },
         .card_untouched = true},
        {.name = "ManifestNotJson",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string) { return std::string("{\"version\": 1,"); });
             },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false},
        {.name = "ManifestWrongVersion",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string t) { return json_replace(t, "version", "2"); });
             },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "Manifest version mismatch: expected 1, got 2")); },
         .card_untouched = true},
        {.name = "ManifestWrongTarget",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string t) {
                     return json_replace(t, "target", std::to_string(version_get_target(version_get()) + 1));
                 });
             },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "StageCrcMismatch",
         .card = [](tools::CardImage& c, const Inputs&) { flip_byte(c, "/ext/update/update_stage.bin", 100); },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "CRC mismatch: expected")); },
         .card_untouched = true},
        {.name = "BoardOfAnotherTarget",
         .state =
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
         .exit_status = 1,
         .status = "HW version mismatch\n#[1-5]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "MissingDfuFile",
         .card = [](tools::CardImage& c, const Inputs&) { remove_file(c, "/ext/update/firmware.dfu"); },
         .exit_status = 1,
         .status = "No DFU file\n#[1-55]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "MissingApplicationImage",
         .card = [](tools::CardImage& c, const Inputs&) { remove_file(c, "/ext/update/application.rps"); },
         .exit_status = 1,
         .status = "No 917 FW file\n#[1-65]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "MissingRadioImage",
         .card = [](tools::CardImage& c, const Inputs&) { remove_file(c, "/ext/update/radio.rps"); },
         .exit_status = 1,
         .status = "No NWP FW file\n#[1-75]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "MissingResourceArchive",
         .card = [](tools::CardImage& c, const Inputs&) { remove_file(c, "/ext/update/resources.tar"); },
         .exit_status = 1,
         .status = "No Resources file\n#[1-90]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "DfuCrcMismatch",
         .card = [](tools::CardImage& c, const Inputs&) { flip_byte(c, "/ext/update/firmware.dfu", 5000); },
         .exit_status = 1,
         .status = "DFU file CRC mismatch\n#[2-99]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "BrokenResourceArchive",
         .card =
             [](tools::CardImage& c, const Inputs&) {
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
                 put_file(c, "/ext/update/resources.tar", tar);
             },
         .exit_status = 1,
         .status = "SD unpack error\n#[11-0]",
         .installed = {true, true, true, kOldSet},
         .session_removed = false,
         .more =
             [](const fs::path&, const std::string& log, const std::string&) {
                 // Found by the walk before anything was removed.
                 EXPECT_TRUE(contains(log, "[E][TarArch] Archive read failed: bad header checksum"));
                 EXPECT_TRUE(contains(log, "the old resources stay"));
                 EXPECT_FALSE(contains(log, "Cleaning up"));
                 EXPECT_FALSE(contains(log, "[I][TarArch] Restoring '/ext'"));
             }},
        {.name = "CoprocessorSilent",
         .args = {"--fault", "coproc-silent"},
         .exit_status = 1,
         .status = "NWP write error\n#[5-0]",
         .installed = {true, false, false, kNone},
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "Attempt 3/3")); }},
        {.name = "CoprocessorRetriesAtFallingSpeeds",
         .args = {"--fault", "coproc-fail-first=2"},
         .more =
             [](const fs::path&, const std::string& log, const std::string&) {
                 EXPECT_TRUE(contains(log, "Attempt 2/3"));
                 EXPECT_TRUE(contains(log, "Attempt 3/3"));
                 EXPECT_TRUE(contains(log, "BL baud rate set to 230400"));
             }},
        {.name = "CoprocessorRefusesInstall",
         .args = {"--fault", "coproc-install-fail"},
         .exit_status = 1,
         .status = "NWP install error\n#[6-0]",
         .installed = {true, false, false, kNone},
         .session_removed = false},
        {.name = "SessionSelectsFirmwareAndResources",
         .inputs = [](package::PackageInputs& in) { in.session = package::SessionFlags{true, false, false, true}; },
         .installed = {true, false, false, kAllFiles},
         .more =
             [](const fs::path&, const std::string&, const std::string& summary) {
                 EXPECT_TRUE(contains(summary, "[ ok ] co-processor received nothing the session does not select"));
             }},
        {.name = "SessionSelectsNothing",
         .inputs = [](package::PackageInputs& in) { in.session = package::SessionFlags{false, false, false, false}; },
         .installed = kNothing,
         .more =
             [](const fs::path&, const std::string&, const std::string& summary) {
                 EXPECT_TRUE(contains(summary, "[ ok ] flash unchanged (the session does not select the firmware)"));
             }},
        {.name = "OldPartitionTable",
         .args = {"--fault", "swap-partitions"},
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false,
         .more =
             [](const fs::path&, const std::string& log, const std::string&) {
                 EXPECT_TRUE(contains(log, "Backup partition is too big, probably old partition table"));
             },
         .card_mb = 1536},
        {.name = "FlashControllerHangsCrashAndReset",
         .args = {"--fault", "flash-hang=3"},
         .exit_status = 3,
         .status = "Writing flash",
         .installed = kNothing,
         .session_removed = false,
         .crash_note = true,
         .more =
             [](const fs::path&, const std::string& log, const std::string& summary) {
                 EXPECT_TRUE(contains(log, "[CRASH][UpdateWorker] BSY clear timeout: Burst write"));
                 EXPECT_TRUE(contains(log, "\nRebooting system.\n"));
                 // The message is not in the flash image: the note says so.
                 EXPECT_EQ(summary_field(summary, "crash note"), "\"Check serial logs\"");
             }},
        // The device skips an element outside the flash; so does the check.
        {.name = "ElementOutsideTheFlashIsSkipped",
         .card = [](tools::CardImage& c,
                    const Inputs& in) { put_dfu(c, in, {{0x20000000, test_data::pattern(4096, 7)}}); },
         .more =
             [](const fs::path&, const std::string& log, const std::string& summary) {
                 EXPECT_TRUE(contains(log, "element at 0x20000000, size 4096, skipping"));
                 EXPECT_TRUE(contains(summary, "(1 element(s) outside the flash skipped)"));
             }},
        {.name = "ZeroSizeElement",
         .card = [](tools::CardImage& c, const Inputs& in) { put_dfu(c, in, {{0x08200000, {}}}); }},
        // The device walks what the file holds; the summary names the lie.
        {.name = "DfuSeDeclaresMoreTargetsThanItHolds",
         .card = [](tools::CardImage& c, const Inputs& in) { put_dfu(c, in, {}, 2); },
         .more =
             [](const fs::path&, const std::string&, const std::string& summary) {
                 EXPECT_TRUE(contains(summary, "note:           the DfuSe file declares 2 target(s) but holds 1"));
             }},
        // GNU tar's own archive of the resources, "./" entries and all.
        {.name = "ArchiveMadeByGnuTar",
         .card =
             [](tools::CardImage& c, const Inputs& in) {
                 REQUIRE_PEER_TOOL("tar");
                 const fs::path tree = in.dir / "gnu-tree";
                 fs::copy(in.demo.resources_folder, tree, fs::copy_options::recursive);
                 std::string text, err;
                 ASSERT_TRUE(package::resource_manifest_text(tree.string(), "gnu", "1790000000", &text, &err)) << err;
                 ASSERT_TRUE(test_data::write_file((tree / "Manifest").string(), Bytes(text.begin(), text.end())));
                 const std::string tar = (in.dir / "gnu.tar").string();
                 ASSERT_EQ(test_data::run("tar --format=ustar -C '" + tree.string() + "' -cf '" + tar + "' ."), 0);
                 put_file(c, "/ext/update/resources.tar", test_data::read_file(tar));
             }},
        {.name = "NotCheckedWhenAskedNotTo",
         .args = {"--no-verify"},
         .exit_status = 7,
         .more =
             [](const fs::path&, const std::string&, const std::string& summary) {
                 EXPECT_EQ(summary_field(summary, "checks"), "none (--no-verify)");
             }},
        {.name = "OldManifestNamesTheUpdateAndOutside",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 write_text(c, "/ext/user/keep.txt", "mine");
                 write_text(c, "/ext/Manifest", kGreedyOldManifest);
             },
         .more = expect_update_and_user_files_kept},
        // A stray file where the archive wants a folder fails the unpack
        // after the old set went; the pointer and the package stay for the
        // next attempt.
        {.name = "UnpackFailsAfterCleanupKeepsThePackage",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 write_text(c, "/ext/apps_data", "a file, not a folder");
                 write_text(c, "/ext/user/keep.txt", "mine");
                 write_text(c, "/ext/Manifest", kGreedyOldManifest);
             },
         .exit_status = 1,
         .status = "SD unpack error\n#[11-*",
         .installed = {true, true, true, kSome},
         .session_removed = false,
         .more = expect_update_and_user_files_kept},
        // The element starts two pages before the flash's end and is four
        // pages long: nothing is written, the old firmware stays.
        {.name = "DfuElementPastTheFlashEnd",
         .inputs =
             [](package::PackageInputs& in) {
                 in.firmware.path = (fs::path(in.stage.path).parent_path() / "four_pages.bin").string();
                 std::ofstream(in.firmware.path, std::ios::binary) << std::string(4 * 8192, 'Z');
                 in.firmware_address = 0x08400000 - 2 * 8192;
             },
         .exit_status = 1,
         .status = "Flash write error\n#[3-0]",
         .installed = kNothing,
         .session_removed = false,
         .more =
             [](const fs::path& out, const std::string& log, const std::string&) {
                 EXPECT_TRUE(contains(log, "does not fit the flash"));
                 EXPECT_FALSE(contains(log, "Programming flash page"));
                 const Bytes flash = test_data::read_file((out / "flash.bin").string());
                 EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
             },
         .card_untouched = true,
         .findings = "does not fit the flash (it ends at 0x08404000); the device fails before writing"},
        // The package check says why before the summary says what.
        {.name = "PointerEndsInALineBreak",
         .card = [](tools::CardImage& c,
                    const Inputs&) { write_text(c, "/ext/.sys_update.txt", "/ext/update/update.json\n"); },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true,
         .findings = "error: /ext/.sys_update.txt: the pointer ends in a line break"},
        {.name = "ResourcesWithLongAndUtf8Names", .inputs = add_named_resources, .findings = ""},
        {.name = "ResourcesFromGnuTarDefaultFormat",
         .inputs = add_named_resources,
         .card = [](tools::CardImage& c, const Inputs& in) { gnu_tar_archive(c, in, ""); },
         .findings = ""},
        {.name = "ResourcesFromGnuTarPaxFormat",
         .inputs = add_named_resources,
         .card = [](tools::CardImage& c, const Inputs& in) { gnu_tar_archive(c, in, "--format=pax"); },
         .findings = ""},
        // ---- hostile inputs on the card: a clear error, nothing written ----
        {.name = "CardOfNoise",
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false,
         .image = [](const fs::path& image) { overwrite(image, 0, test_data::pattern(4 << 20, 11)); },
         .card_untouched = true},
        // The data partition runs past the end of a card cut short.
        {.name = "CardCutShort",
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false,
         .image = [](const fs::path& image) { fs::resize_file(image, 400ULL << 20); },
         .card_untouched = true},
        {.name = "PointerToTheBackupPartition",
         .card = [](tools::CardImage& c, const Inputs&) { write_text(c, "/ext/.sys_update.txt", "/bkp/update/update.json"); },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        // ".." cannot climb above a partition's root: this pointer names the
        // package's own manifest, and the update completes.
        {.name = "PointerClimbingAboveTheRootStaysOnThePartition",
         .card = [](tools::CardImage& c,
                    const Inputs&) { write_text(c, "/ext/.sys_update.txt", "/ext/../../../update/update.json"); }},
        {.name = "PointerOutsideEveryStorage",
         .card = [](tools::CardImage& c, const Inputs&) { write_text(c, "/ext/.sys_update.txt", "/sd/update.json"); },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "ManifestWithNegativeVersion",
         .card = [](tools::CardImage& c,
                    const Inputs&) { edit_manifest(c, [](std::string t) { return json_replace(t, "version", "-1"); }); },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "ManifestWithHugeTarget",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string t) { return json_replace(t, "target", "1e300"); });
             },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "ManifestNestedTooDeeply",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string t) {
                     return t.substr(0, t.rfind('}')) + ", \"x\": " + std::string(200, '[') + std::string(200, ']') + "}";
                 });
             },
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        // A path of the wrong type leaves that part out of the package, as an
        // absent key does: the rest installs; the package check says so.
        {.name = "ManifestDfuPathOfTheWrongType",
         .card = [](tools::CardImage& c,
                    const Inputs&) { edit_manifest(c, [](std::string t) { return json_replace(t, "updater_dfu", "[]"); }); },
         .installed = {false, true, true, kAllFiles},
         .findings = "warning: /ext/update/update.json: \"updater_dfu\" is an array, not a string"},
        {.name = "ManifestDfuPathLeavesTheCard",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 edit_manifest(c, [](std::string t) {
                     return json_replace(t, "updater_dfu", "\"../../../../bkp/firmware.dfu\"");
                 });
             },
         .exit_status = 1,
         .status = "No DFU file\n#[1-55]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "DfuSeElementsOverlap",
         .card = [](tools::CardImage& c,
                    const Inputs& in) { put_dfu(c, in, {{0x08000000, test_data::pattern(8192, 3)}}); },
         .exit_status = 1,
         .status = "Flash compare error\n#[4-0]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "DfuSeElementWrapsTheAddressSpace",
         .card = [](tools::CardImage& c,
                    const Inputs& in) { put_dfu(c, in, {{0xFFFFE000, test_data::pattern(0x4000, 9)}}); },
         .exit_status = 1,
         .status = "Flash write error\n#[3-0]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        {.name = "DfuSeSuffixCut",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 std::vector<uint8_t> f;
                 std::string err;
                 ASSERT_TRUE(c.read_file("/ext/update/firmware.dfu", &f, &err)) << err;
                 f.resize(f.size() - 10);
                 put_file(c, "/ext/update/firmware.dfu", f);
             },
         .exit_status = 1,
         .status = "DFU file CRC mismatch\n#[2-99]",
         .installed = kNothing,
         .session_removed = false,
         .card_untouched = true},
        // ---- injected faults: each ends as honestly as it can ----
        // The card: gone after start-up, a block that never reads right,
        // commands it never answers.
        {.name = "CardDiesAfterStartUp",
         .args = {"--fault", "card-dies"},
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false},
        {.name = "CardDataErrorOnThePartitionTable",
         .args = {"--fault", "card-data-error=0"},
         .exit_status = 1,
         .status = "Manifest pointer error\n#[1-15]",
         .installed = kNothing,
         .session_removed = false},
        {.name = "CardNeverAnswersMultipleBlockReads",
         .args = {"--fault", "card-no-answer=18"},
         .exit_status = 1,
         .status = "Manifest load error\n#[1-25]",
         .installed = kNothing,
         .session_removed = false},
        // Single-block writes work, longer ones never do: the old set's
        // removal goes through, the unpack fails at its first file; the
        // pointer and the package stay for the next attempt.
        {.name = "CardNeverAnswersMultipleBlockWrites",
         .args = {"--fault", "card-no-answer=25"},
         .exit_status = 1,
         .status = "SD unpack error\n#[11-0]",
         .installed = {true, true, true, kNone},
         .session_removed = false,
         .more =
             [](const fs::path& out, const std::string&, const std::string&) {
                 std::string err;
                 auto card = tools::CardImage::open((out.parent_path() / "card.img").string(), &err);
                 ASSERT_TRUE(card) << err;
                 for(const char* kept : {"/ext/.sys_update.txt", "/ext/update/update.json", "/ext/update/resources.tar"})
                     EXPECT_TRUE(card->exists(kept)) << kept;
                 EXPECT_FALSE(card->exists("/ext/apps_assets/legacy/x.bin")) << "the old set went first";
             }},
        // The flash controller's error flags: a crash report, then a reset
        // with the note, or a halt when the NVM record asks for one.
        {.name = "FlashErrorFlagCrashAndReset",
         .args = {"--fault", "flash-error=3"},
         .exit_status = 3,
         .status = "Writing flash",
         .installed = kNothing,
         .session_removed = false,
         .crash_note = true,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "[CRASH][UpdateWorker] quor_check failed")); }},
        {.name = "FlashErrorFlagHaltsWithTheDebugFlag",
         .state =
             [](sim::BoardState& s) {
                 NvmData nvm = {};
                 nvm.header.magic = QUOR_HAL_NVM_MAGIC;
                 nvm.header.version = QUOR_HAL_NVM_VERSION;
                 nvm.flags = 1U << QuorHalNvmFlagDebug;
                 std::memcpy(s.backup_sram.data(), &nvm, sizeof nvm);
             },
         .args = {"--fault", "flash-error=3"},
         .exit_status = 2,
         .status = "Writing flash",
         .installed = kNothing,
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "System halted. Connect debugger for more info")); }},
        // The co-processor: noise, refusals, broken answers, a verdict that
        // comes too late. What it cannot take fails after three attempts;
        // what a retry mends completes.
        {.name = "CoprocessorSpeaksOnlyNoise",
         .args = {"--fault", "coproc-garbage"},
         .exit_status = 1,
         .status = "NWP write error\n#[5-0]",
         .installed = {true, false, false, kNone},
         .session_removed = false},
        {.name = "CoprocessorNoiseBeforeEveryText", .args = {"--fault", "coproc-noise=20"}},
        {.name = "CoprocessorNakStorm",
         .args = {"--fault", "coproc-nak-storm"},
         .exit_status = 1,
         .status = "NWP write error\n#[5-0]",
         .installed = {true, false, false, kNone},
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "Too many retransmissions")); }},
        {.name = "CoprocessorAckWithABadCheck",
         .args = {"--fault", "coproc-bad-check=2"},
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "[E][Kermit] Checksum mismatch")); }},
        {.name = "CoprocessorBreaksTheSequence",
         .args = {"--fault", "coproc-wrong-seq=2"},
         .exit_status = 1,
         .status = "NWP write error\n#[5-0]",
         .installed = {true, false, false, kNone},
         .session_removed = false,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "[E][Kermit] Broken sequencing")); }},
        {.name = "CoprocessorStopsMidTransfer",
         .args = {"--fault", "coproc-silent-after=3"},
         .exit_status = 1,
         .status = "NWP write error\n#[5-*",
         .installed = {true, false, false, kNone},
         .session_removed = false},
        {.name = "CoprocessorInstallsTooSlowly",
         .args = {"--fault", "coproc-slow-install=100000"},
         .exit_status = 1,
         .status = "NWP install error\n#[6-*",
         .installed = {true, false, false, kNone},
         .session_removed = false},
        // The power path: a charger that stops answering on its bus and a
        // PD source that keeps resetting cost the update nothing.
        {.name = "ChargerStopsAnsweringMidUpdate",
         .args = {"--fault", "charger-gone=3000"},
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "[E][Power] Charger read failed")); }},
        {.name = "PdSourceSendsHardResets",
         .args = {"--supply", "pd", "--fault", "pd-hard-resets=3"},
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "[W][UsbPD] Fallback to passive mode")); }},
        // The heap runs out before the update starts: the crash report and
        // a reset, nothing written.
        {.name = "HeapExhaustedCrashAndReset",
         .args = {"--fault", "heap-limit=90000"},
         .exit_status = 3,
         .status = "(no report from the update)",
         .installed = kNothing,
         .session_removed = false,
         .crash_note = true,
         .more = [](const fs::path&, const std::string& log,
                    const std::string&) { EXPECT_TRUE(contains(log, "] out of memory")); }},
        // A session file far over 4 KiB that asks for the firmware only.
        {.name = "LargeSessionFileIsRead",
         .card =
             [](tools::CardImage& c, const Inputs&) {
                 const std::string text = "{\n  \"note\": \"" + std::string(20000, 'n') +
                                          "\",\n  \"do_update_u5_firmware\": true,\n  \"do_update_917_firmware\": false,\n"
                                          "  \"do_update_917_radio_stack\": false,\n  \"do_update_resources\": false\n}\n";
                 write_text(c, "/ext/.update_session.json", text);
             },
         .installed = {true, false, false, kOldSet}},
        // The co-processor's application image alone, and what it can do
        // wrong.
        {.name = "ApplicationImageNeverAnswered",
         .inputs = [](package::PackageInputs& in) { in.session = package::SessionFlags{false, true, false, false}; },
         .args = {"--fault", "coproc-silent"},
         .exit_status = 1,
         .status = "917 FW write error\n#[7-0]",
         .installed = {false, false, false, kOldSet},
         .session_removed = false},
        {.name = "ApplicationImageInstallRefused",
         .inputs = [](package::PackageInputs& in) { in.session = package::SessionFlags{false, true, false, false}; },
         .args = {"--fault", "coproc-install-fail"},
         .exit_status = 1,
         .status = "917 FW install error\n#[8-0]",
         .installed = {false, false, false, kOldSet},
         .session_removed = false},
        // A second element over the first one's page: the read-back of the
        // first finds the second's bytes.
        {.name = "OverlappingElementsFailTheReadBack",
         .card = [](tools::CardImage& c,
                    const Inputs& in) { put_dfu(c, in, {{0x08000000, test_data::pattern(4096, 9)}}); },
         .exit_status = 1,
         .status = "Flash compare error\n#[4-*",
         .installed = {false, false, false, kOldSet},
         .session_removed = false},
        // A block in the middle of the DfuSe file that never reads back.
        {.name = "DfuFileUnreadable",
         .exit_status = 1,
         .status = "DFU file read error\n#[2-*",
         .installed = {false, false, false, kOldSet},
         .session_removed = false,
         .card_args = [](const fs::path& card) -> std::vector<std::string> {
             const long block = card_block_of(card, "/ext/update/firmware.dfu", 600 * 1024);
             EXPECT_GT(block, 0) << "the DfuSe file's block on the card";
             return {"--fault", "card-data-error=" + std::to_string(block)};
         }},
        // The previous resource set has one of the themes' two fonts: the
        // other one is the default font until the update is done.
        {.name = "MissingFontFallsBackToTheDefault",
         .card =
             [](tools::CardImage& c, const Inputs& in) {
                 put_file(c, "/ext/apps_assets/shared/fonts/lumo_regular_14.font",
                          test_data::read_file(in.demo.resources_folder + "/apps_assets/shared/fonts/lumo_regular_14.font"));
             },
         .more =
             [](const fs::path&, const std::string& log, const std::string&) {
                 EXPECT_TRUE(contains(log, "[W][FontRegistry] Font \"/ext/apps_assets/shared/fonts/lumo_bold_10.font\" "
                                           "failed to load, using default"));
                 EXPECT_FALSE(contains(log, "lumo_regular_14.font\" failed to load"));
             },
         .back_picture = "restart"},
        // A package without the checkmarks: the success scene shows the
        // load-error icon in their place.
        {.name = "MissingCheckmarkShowsTheFallbackIcon",
         .inputs =
             [](package::PackageInputs& in) {
                 for(const char* name : {"checkmark_front_8x8.image", "checkmark_back_11x11.image"})
                     ASSERT_TRUE(fs::remove(fs::path(in.resources_folder) / "apps_assets/shared/images" / name)) << name;
             },
         .args = {"--capture", "frames"},
         .more =
             [](const fs::path& out, const std::string& log, const std::string&) {
                 for(const char* name : {"checkmark_front_8x8.image", "checkmark_back_11x11.image"})
                     EXPECT_TRUE(contains(log, std::string("failed to get image info: /ext/apps_assets/shared/images/") +
                                                   name))
                         << name;
                 expect_back_panel(back_picture_before(out, log_time(log, "[I][UpdateExecutor] Scene reboot")),
                                   "success_without_checkmark");
             },
         .back_picture = "restart"},
    };
}

INSTANTIATE_TEST_SUITE_P(Road, Scenarios, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace

// On battery power a worn battery runs flat in the middle of an update:
// the power service publishes Low and Critical first, then the board loses
// its power. The next boot, on USB, finishes the update or fails honestly,
// and both file systems of the card are clean after it.
TEST(PowerRoad, BatteryRunsFlatMidUpdateThenUsbPower) {
    fs::path dir = fs::path(test_data::scratch_dir()) / "BatteryRunsFlatMidUpdate";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::path card_path = dir / "card.img";

    demo::DemoPackage d;
    std::string err;
    ASSERT_TRUE(demo::make_demo_inputs((dir / "inputs").string(), version_get_target(version_get()), &d, &err)) << err;
    // A large radio image: its transfer takes half a minute.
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
    // Whatever the lost power left half-written, the file systems are sound.
    REQUIRE_PEER_TOOL("fsck.exfat");
    const auto parts = standard_tools::mbr_partitions(card_path.string());
    ASSERT_EQ(parts.size(), 2u);
    std::string out;
    EXPECT_TRUE(standard_tools::fsck_clean(card_path.string(), parts[0], dir.string(), &out)) << "backup\n" << out;
    EXPECT_TRUE(standard_tools::fsck_clean(card_path.string(), parts[1], dir.string(), &out)) << "data\n" << out;
}
