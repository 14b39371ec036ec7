// The package checker: a clean package has no finding; each trap the
// device takes verbatim shows up, on a package made to show it, with what
// the device will do; vantrel-pack check exits 1 on those and 0 on the
// clean one, in a folder and on a card image.
#include <card_image.h>
#include <microtar.h>
#include <package_builder.h>
#include <package_checker.h>
#include <test_data.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Both the packages built here and the device the checker is told to assume use this number, so a
// target mismatch never hides another finding. The TargetTruncated row spells the 7 out in its
// regular expression and relies on 263 being 256 + 7, so it has to change along with this
// constant.
constexpr uint8_t kTarget = 7;

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are made first, and an existing file is replaced whole, which lets the
// rows below overwrite parts of a finished package.
void write_all(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// The generator is seeded with a fixed number and one output is cut to its low byte for each
// position, so a given size and seed yield the same bytes on every run. Different seeds keep the
// images distinct.
Bytes pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for(auto& c : b) c = (uint8_t)rng();
    return b;
}

// Gives each test its own folder. Names of parameterised tests contain slashes, which would
// otherwise nest folders: Checker/Traps with AreReportedWithWhatTheDeviceDoes/StageEmpty becomes
// checker_Checker_Traps_AreReportedWithWhatTheDeviceDoes_StageEmpty. Call it only from inside a
// running test, since GoogleTest has no current test info elsewhere.
fs::path test_root() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return fs::path(test_data::scratch_dir()) / ("checker_" + name);
}

// A small package: stage, a firmware of three pages, both co-processor
// images, a few resources; `change` edits the inputs first.
package::PackageInputs small_inputs(const fs::path& dir) {
    package::PackageInputs in;
    in.target = kTarget;
    in.stage.bytes = pattern(5000, 1);
    in.stage.name = "stage.bin";
    // 3 * 8192 is 24576, the element size that both DfuElement rows expect in their finding text;
    // changing the length here means changing those expressions.
    in.firmware.bytes = pattern(3 * 8192, 2);
    in.firmware.name = "firmware.bin";
    in.coproc_firmware.bytes = pattern(700, 3);
    in.coproc_firmware.name = "app.rps";
    in.coproc_radio_firmware.bytes = pattern(900, 4);
    in.coproc_radio_firmware.name = "radio.rps";
    const fs::path res = dir / "resources";
    fs::remove_all(res);
    write_all(res / "apps_assets/shared/a.bin", "alpha");
    // This file makes the archive need the folder apps_data, which the card test then blocks with
    // a plain file of that name.
    write_all(res / "apps_data/settings/s.json", "{}");
    in.resources_folder = res.string();
    in.resources_timestamp = "1700000000";
    in.session = package::SessionFlags{};
    return in;
}

// Archives with exactly the entries a case needs; "Manifest" lists the
// files so that only the trap shows.
struct TarEntry {
    std::string name;
    char type;
    std::string data;
    std::string link;
    // It stands last with a default so that rows can give just the first four values; only the row
    // about a file missing from the Manifest sets it to false.
    bool listed = true; // in the archive's Manifest
};

// Builds a tar in memory and returns its bytes. The entries are taken by value because the
// generated Manifest is inserted into the list before writing. The order given is the order in the
// archive, which matters to rows where a later entry collides with an earlier one.
std::string archive(std::vector<TarEntry> entries) {
    std::string manifest = "V:1\nT:1\n";
    for(const TarEntry& e : entries)
        if(e.type == MTAR_TREG && e.listed)
            manifest += "F:00000000000000000000000000000000:" + std::to_string(e.data.size()) + ":" + e.name + "\n";
    // Inserted only after the loop above, so the Manifest does not list itself, and put at the
    // front so it is the first entry in the archive.
    entries.insert(entries.begin(), {"Manifest", MTAR_TREG, manifest, "", true});
    // Writing needs only the write callback, so the others stay null. The lambda captures nothing,
    // which lets it convert to a plain function pointer; the output string reaches it through the
    // stream argument given to mtar_init.
    static const mtar_ops_t ops = {nullptr,
                                   [](void* s, const void* d, uint32_t n) {
                                       static_cast<std::string*>(s)->append(static_cast<const char*>(d), n);
                                       return (int)MTAR_ESUCCESS;
                                   },
                                   nullptr, nullptr};
    std::string out;
    mtar_t tar;
    mtar_init(&tar, 'w', &ops, &out);
    for(const TarEntry& e : entries) {
        // Zeroing the header leaves unset fields at 0, and snprintf cuts a name that is too long
        // while still ending it with a null byte.
        mtar_header_t h{};
        std::snprintf(h.name, sizeof h.name, "%s", e.name.c_str());
        std::snprintf(h.linkname, sizeof h.linkname, "%s", e.link.c_str());
        h.type = (uint32_t)e.type;
        h.mode = 0644;
        h.size = (uint32_t)e.data.size();
        EXPECT_EQ(mtar_write_header(&tar, &h), MTAR_ESUCCESS) << e.name;
        // Folders, links and empty files consist of a header alone, with size 0, so no data call
        // is made for them.
        if(!e.data.empty()) mtar_write_data(&tar, e.data.data(), (uint32_t)e.data.size());
    }
    // Writes the zero-filled records that end a tar, so it has to run before the string is
    // returned.
    mtar_finalize(&tar);
    return out;
}

std::string text_of(const fs::path& p) {
    Bytes b = read_all(p);
    return std::string(b.begin(), b.end());
}

// Replaces every match of the regular expression and writes the file back. If nothing matches, the
// file keeps its content and no error is raised here; the trap then shows up as a missing finding
// in the test. The patterns allow any white space after a colon, so they do not depend on the
// manifest's layout.
void edit(const fs::path& p, const std::string& from, const std::string& to) {
    std::string t = text_of(p);
    t = std::regex_replace(t, std::regex(from), to);
    write_all(p, t);
}

// Takes a folder or a card image path. A source that does not open is recorded as a test failure
// and gives an empty list, so the caller can carry on without a null pointer.
std::vector<package::Finding> check(const std::string& path) {
    std::string error;
    auto source = package::open_package_source(path, &error);
    EXPECT_TRUE(source) << error;
    if(!source) return {};
    package::CheckOptions options;
    options.device_target = kTarget;
    return package::check_package(*source, options);
}

std::string all_text(const std::vector<package::Finding>& findings) {
    std::string out;
    for(const auto& f : findings) out += package::format_finding(f) + "\n";
    return out;
}

// One row of the table. A fault that must be built into the DfuSe file goes through the inputs
// function; one that can be made on finished files goes through edit. Either may be null, and the
// test then skips that step.
struct Trap {
    const char* name;
    std::function<void(package::PackageInputs&)> inputs; // before the package is written
    std::function<void(const fs::path& ext)> edit; // afterwards, on the folder
    package::Finding::Level level;
    // Searched for within the formatted line, so a fragment is enough, but parentheses and
    // question marks meant literally need escaping.
    const char* finding; // a regular expression the finding's text matches
};

const fs::path kManifest = "update/update.json";

// The numbers are chosen so that truncation gives back the valid value: 4294967297 is 2^32 + 1,
// whose low 32 bits are 1, and 263 keeps 7 in its low 8 bits. The two address rows differ in
// outcome: an element wholly outside the flash is skipped and only warned about, while one
// starting at 0x083FE000 runs 0x6000 bytes on to 0x08404000 and is an error.
std::vector<Trap> traps() {
    using L = package::Finding;
    return {
        {"PointerEndsInALineBreak", nullptr,
         [](const fs::path& ext) { write_all(ext / ".sys_update.txt", "/ext/update/update.json\n"); }, L::Error,
         "error: /ext/.sys_update.txt: the pointer ends in a line break: \"/ext/update/update.json\\\\n\".*takes it "
         "verbatim"},
        {"ManifestValueOfTheWrongType", nullptr,
         [](const fs::path& ext) {
             edit(ext / kManifest, "\"updater_resources\":\\s*\"resources.tar\"", "\"updater_resources\": 5");
         },
         L::Warning, "\"updater_resources\" is a number, not a string; the device takes that part as absent"},
        {"VersionTruncated", nullptr,
         [](const fs::path& ext) { edit(ext / kManifest, "\"version\":\\s*1", "\"version\": 4294967297"); }, L::Warning,
         "\"version\" is 4294967297; the device reads it as 1"},
        {"TargetTruncated", nullptr,
         [](const fs::path& ext) { edit(ext / kManifest, "\"target\":\\s*7", "\"target\": 263"); }, L::Warning,
         "\"target\" is 263; the device reads it as 7 \\(the low 8 bits"},
        {"MisspeltKey", nullptr,
         [](const fs::path& ext) { edit(ext / kManifest, "\"updater_dfu\"", "\"updater_dfuu\""); }, L::Warning,
         "\"updater_dfuu\" is no key the device reads \\(\"updater_dfu\"\\?\\)"},
        {"StageCrcWrong", nullptr, [](const fs::path& ext) { write_all(ext / "update/stage.bin", "other"); },
         L::Error, "the stage image's CRC-32 is .*Manifest load error"},
        // Empty files once stopped the checker on its CRC routine's check.
        {"StageEmpty", nullptr, [](const fs::path& ext) { write_all(ext / "update/stage.bin", ""); }, L::Error,
         "the stage image's CRC-32 is 0x00000000.*Manifest load error"},
        {"DfuFileEmpty", nullptr, [](const fs::path& ext) { write_all(ext / "update/firmware.dfu", ""); }, L::Error,
         "the DfuSe file's CRC does not check"},
        {"DfuElementOutsideTheFlash", [](package::PackageInputs& in) { in.firmware_address = 0x20000000; }, nullptr,
         L::Warning, "element at 0x20000000, 24576 bytes lies outside the flash.*skips it"},
        {"DfuElementPastTheFlashEnd", [](package::PackageInputs& in) { in.firmware_address = 0x083FE000; }, nullptr,
         L::Error, "element at 0x083FE000, 24576 bytes does not fit the flash.*fails before writing"},
        {"HardLinkInTheArchive", nullptr,
         [](const fs::path& ext) {
             // archive() lists only regular files in its Manifest, so the link brings no Manifest
             // line of its own.
             write_all(ext / "update/resources.tar",
                       archive({{"a.txt", MTAR_TREG, "a", ""}, {"b.txt", MTAR_TLNK, "", "a.txt"}}));
         },
         L::Warning, "\"b.txt\" is a hard link to \"a.txt\"; the device skips it: no file appears at b.txt"},
        {"FolderEntryOverAFile", nullptr,
         [](const fs::path& ext) {
             // The file has to come first, so that its name is already taken when the folder entry
             // is reached.
             write_all(ext / "update/resources.tar", archive({{"fonts", MTAR_TREG, "x", ""}, {"fonts/", MTAR_TDIR, "", ""}}));
         },
         L::Error, "\"fonts/\" is a folder entry over the file \"fonts\".*SD unpack error"},
        {"FileInsideAFile", nullptr,
         [](const fs::path& ext) {
             // Here no folder entry is involved: the second file's path alone demands that "fonts"
             // be a folder.
             write_all(ext / "update/resources.tar",
                       archive({{"fonts", MTAR_TREG, "x", ""}, {"fonts/a.font", MTAR_TREG, "y", ""}}));
         },
         L::Error, "\"fonts/a.font\" needs \"fonts\" as a folder"},
        {"NameLeavingTheDestination", nullptr,
         [](const fs::path& ext) { write_all(ext / "update/resources.tar", archive({{"../x.txt", MTAR_TREG, "x", ""}})); },
         L::Error, "\"../x.txt\" leaves the destination.*before removing anything"},
        {"ArchiveOverwritesThePackage", nullptr,
         [](const fs::path& ext) {
             // Entry names are relative to /ext, so this one resolves to the very manifest that
             // describes the update.
             write_all(ext / "update/resources.tar", archive({{"update/update.json", MTAR_TREG, "{}", ""}}));
         },
         L::Error, "lands on /ext/update/update.json, which the update itself stands on"},
        {"CompressedArchive", nullptr,
         [](const fs::path& ext) { write_all(ext / "update/resources.tar", std::string("\x1f\x8b\x08rest", 7)); },
         L::Error, "gzip-compressed.*plain tar"},
        {"SessionValueNotABoolean", nullptr,
         [](const fs::path& ext) {
             // The value is the quoted word, not the JSON literal, so the file reads as if it
             // turned resources off while the expected finding says the opposite.
             write_all(ext / ".update_session.json", "{\"do_update_resources\": \"false\"}");
         },
         L::Warning, "\"do_update_resources\" is a string, not a boolean; the device treats it as true"},
        {"ArchiveManifestMissesAFile", nullptr,
         [](const fs::path& ext) {
             // The fifth value, false, keeps b.txt out of the generated Manifest while its data
             // still goes into the archive.
             write_all(ext / "update/resources.tar",
                       archive({{"a.txt", MTAR_TREG, "a", ""}, {"b.txt", MTAR_TREG, "b", "", false}}));
         },
         L::Warning, "\"b.txt\" is in the archive but not in its Manifest"},
    };
}

class Traps : public ::testing::TestWithParam<Trap> {};

TEST_P(Traps, AreReportedWithWhatTheDeviceDoes) {
    const Trap& t = GetParam();
    const fs::path dir = test_root();
    fs::remove_all(dir);
    package::PackageInputs in = small_inputs(dir);
    // Calling an empty std::function throws, hence the test before this call and before the edit
    // below.
    if(t.inputs) t.inputs(in);
    const fs::path ext = dir / "ext";
    std::string err;
    ASSERT_TRUE(package::write_package_to_folder(in, ext.string(), &err)) << err;
    // The package as built is clean; the trap is what follows.
    const auto clean = check(ext.string());
    // Rows that change the inputs already carry their fault at this point, so only the others can
    // be held to an empty list. That baseline shows the later finding comes from the edit.
    if(!t.inputs) {
        EXPECT_TRUE(clean.empty()) << all_text(clean);
    }
    if(t.edit) t.edit(ext);
    const auto findings = check(ext.string());
    const std::string text = all_text(findings);
    bool found = false;
    // Every matching finding must have the expected level, so the loop does not stop at the first.
    // Findings that do not match are tolerated, as one fault may cause several.
    for(const auto& f : findings)
        if(std::regex_search(package::format_finding(f), std::regex(t.finding))) {
            found = true;
            EXPECT_EQ(f.level, t.level) << package::format_finding(f);
        }
    EXPECT_TRUE(found) << "wanted /" << t.finding << "/ in:\n" << text;
}

// The row's name becomes the test name's suffix, so it must be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Checker, Traps, ::testing::ValuesIn(traps()),
                         [](const ::testing::TestParamInfo<Trap>& info) { return std::string(info.param.name); });

// On a card image: the resource set already there is read too.
TEST(CheckerOnACard, OldManifestLinesAndStrayFilesAreReported) {
    const fs::path dir = test_root();
    fs::remove_all(dir);
    fs::create_directories(dir);
    package::PackageInputs in = small_inputs(dir);
    const std::string card_path = (dir / "card.img").string();
    std::string err;
    {
        // The image is 300 MiB. The inner block ends the card object's life before check() opens
        // the same image by its path.
        auto card = tools::CardImage::create(card_path, 300ULL << 20, &err);
        ASSERT_TRUE(card) << err;
        ASSERT_TRUE(package::write_package_to_card(in, *card, &err)) << err;
        // The first line names the update pointer and the second climbs out of /ext, one for each
        // of the first two expectations below.
        const std::string old = "V:0\nF:00000000000000000000000000000000:1:.sys_update.txt\n"
                                "F:00000000000000000000000000000000:1:../user/keep.txt\n";
        ASSERT_TRUE(card->write_file("/ext/Manifest", old.data(), old.size(), &err));
        // The package's archive holds apps_data/settings/s.json, so a file with this name stands
        // where a folder is needed.
        ASSERT_TRUE(card->write_file("/ext/apps_data", "stray", 5, &err));
    }
    const std::string text = all_text(check(card_path));
    EXPECT_NE(text.find("warning: /ext/Manifest: line \"F:00000000000000000000000000000000:1:.sys_update.txt\" names "
                        "what this update stands on; the device skips it"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("line \"F:00000000000000000000000000000000:1:../user/keep.txt\" names a path outside /ext"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("error: /ext/apps_data: the card has a file where the archive needs the folder \"apps_data\""),
              std::string::npos)
        << text;
}

// The command: exit status 1 with the findings, 0 on a clean package.
TEST(CheckerCommand, ExitStatusTellsCleanFromNot) {
    const fs::path dir = test_root();
    fs::remove_all(dir);
    package::PackageInputs in = small_inputs(dir);
    // Differs from kTarget on purpose of the command line: it has to equal the --target value
    // passed below for the first run to be clean.
    in.target = 3;
    std::string err;
    ASSERT_TRUE(package::write_package_to_folder(in, (dir / "ext").string(), &err)) << err;
    // Runs the built tool through the shell, with its error output merged into the same pipe, and
    // appends what it prints to the caller's string.
    auto run = [](const std::string& args, std::string* out) {
        FILE* p = popen((std::string(VANTREL_PACK_PATH) + " check " + args + " 2>&1").c_str(), "r");
        char buf[4096];
        size_t n;
        while((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
        // The output is read to its end first, so the tool cannot stall on a full pipe. pclose
        // returns a wait status, not the exit code; a tool ended by a signal gives -1, which
        // matches none of the expected values.
        int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run("--target 3 " + (dir / "ext").string(), &out), 0) << out;
    EXPECT_NE(out.find(": 0 findings"), std::string::npos) << out;
    write_all(dir / "ext/.sys_update.txt", "/ext/update/update.json\n");
    // run() appends, so without this the text of the previous run would still be searched.
    out.clear();
    EXPECT_EQ(run("--target 3 " + (dir / "ext").string(), &out), 1) << out;
    EXPECT_NE(out.find("error: /ext/.sys_update.txt: the pointer ends in a line break"), std::string::npos) << out;
    out.clear();
    // A path that does not exist has its own status, 2, which sets a check that could not run
    // apart from one that found something.
    EXPECT_EQ(run((dir / "nothing-here.img").string(), &out), 2) << out;
}

} // namespace
