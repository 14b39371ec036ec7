// The package builder: its output read back by the firmware's own parsers
// (manifest, DfuSe checks, resource manifest lines), by our tar reader and
// by the standard tools (GNU tar, md5sum, dfu-suffix), in memory, in a
// folder and on a card image.
#include <test_data.h>
#include "in_process.h"
#include "mem_source.h"

#include <card_image.h>
#include <cjson/cJSON.h>
#include <microtar.h>
#include <package_builder.h>
#include <peer_tools.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/update_lib/dfu_format.h>
#include <toolbox/update_lib/resources/resource_manifest.h>
#include <toolbox/update_lib/update_manifest.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector and no error, so comparing with expected
// content is what reveals it.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent folders are created first because opening a stream does not create them. The stream
// closes on return, so a tool started afterwards sees the whole file.
void write_all(const fs::path& p, const std::vector<uint8_t>& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_text(const fs::path& p, const std::string& text) { write_all(p, {text.begin(), text.end()}); }

// Returns what the command printed; callers that also want its error output add `2>&1` themselves.
// The exit status is stored only when asked for.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    const int rc = test_data::run(command, &out);
    if(status) *status = rc;
    return out;
}


using test_data::pattern;

// Each test works in a temporary folder named after the process and the test, so tests running
// side by side do not touch each other's files. The board is powered because the tests call the
// firmware's parsers in this process.
struct Builder : ::testing::Test {
    static void SetUpTestSuite() { power_on_board_once(); }
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vantrel-pkg-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process number may have left, which would
        // otherwise end up in the archives.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A small resource tree: nested folders, an empty folder, a file whose
    // name needs the ustar prefix field.
    fs::path make_resources() {
        // Makes four folders and three files, a count the archive test depends on.
        const fs::path r = dir / "res";
        write_text(r / "apps_assets" / "shared" / "abc.txt", "abc");
        write_all(r / "top.bin", pattern(1000, 1));
        // No file's path mentions this folder, so it reaches the archive only if folders get
        // entries of their own.
        fs::create_directories(r / "empty");
        // The path is 11 + 1 + 90 + 1 + 65 = 168 characters, too long for the 100 of the ustar
        // name field. Split at the last slash it fits: 102 in the prefix, which takes up to 155,
        // and 65 in the name.
        write_text(r / "apps_assets" / std::string(90, 'd') / (std::string(60, 'n') + ".font"), "font");
        return r;
    }

    fs::path dir;
};

struct TarEntry {
    std::string name;
    bool directory;
    std::vector<uint8_t> data;
};

// Lets microtar read from memory through a MemSource and collects every entry with its data.
// Reading stops at the first header that fails, be it the end of the archive or damage, so callers
// have to check the names or the count they expect.
std::vector<TarEntry> read_tar(const std::vector<uint8_t>& archive) {
    MemSource m{archive};
    // The table holds plain functions without captures; the archive and its position reach them
    // through the `&m` given to mtar_init.
    static const mtar_ops_t ops = {
        [](void* s, void* data, uint32_t size) -> int {
            auto* m = static_cast<MemSource*>(s);
            DfuSource src = m->source();
            // A short read counts as a failure, since microtar expects the full size it asked for.
            // The DfuSource built for each call holds only a pointer, so the position carries on
            // in the MemSource.
            return src.read(m, data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
        },
        nullptr,
        [](void* s, uint32_t offset) -> int {
            // The position is set as given, even past the end; the next read then returns 0 bytes
            // and fails.
            static_cast<MemSource*>(s)->pos = offset;
            return MTAR_ESUCCESS;
        },
        nullptr};
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, 'r', &ops, &m), MTAR_ESUCCESS);
    std::vector<TarEntry> out;
    mtar_header_t h;
    while(mtar_read_header(&tar, &h) == MTAR_ESUCCESS) {
        TarEntry e{h.name, h.type == MTAR_TDIR, std::vector<uint8_t>(h.size)};
        // Folders and empty files have no data to fetch, and their vector has no storage to read
        // into.
        if(h.size) {
            EXPECT_EQ(mtar_read_data(&tar, e.data.data(), h.size), int(h.size));
        }
        out.push_back(e);
        if(mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    return out;
}

// Holds copies of what the parser returned, so the firmware strings can be freed line by line.
struct Parsed {
    ResourceManifestLineResult result;
    ResourceManifestEntryType type;
    std::string name;
    uint32_t size;
    std::vector<uint8_t> hash;
};

std::vector<Parsed> parse_manifest(const std::string& text) {
    std::vector<Parsed> out;
    std::istringstream in(text);
    std::string line;
    while(std::getline(in, line)) {
        // getline has already removed the line break, so the parser sees the bare line.
        QuorString* l = quor_string_alloc_set_str(line.c_str());
        // Zeroed first, so that size and hash are defined even for lines that carry neither, such
        // as version and timestamp.
        ResourceManifestEntry e{};
        e.name = quor_string_alloc();
        const ResourceManifestLineResult r = resource_manifest_parse_line(l, &e);
        // The name and the 16 hash bytes are copied here, before the strings are freed below.
        out.push_back({r, e.type, quor_string_get_cstr(e.name), e.size, std::vector<uint8_t>(e.hash, e.hash + 16)});
        quor_string_free(e.name);
        quor_string_free(l);
    }
    return out;
}

// Two lower-case digits per byte, as md5sum prints them, so the results can be compared as text.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for(uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

} // namespace

// Checks the archive against its own manifest entry by entry, and the contents against the source
// folder and md5sum, so an error made alike in archive and manifest still shows.
TEST_F(Builder, ResourceArchiveCarriesAManifestTheDeviceReads) {
    const fs::path res = make_resources();
    std::vector<uint8_t> archive;
    std::string error;
    ASSERT_TRUE(package::resource_archive_build(res, "0.9", "1700000000", &archive, &error)) << error;

    const std::vector<TarEntry> entries = read_tar(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "Manifest");
    const std::string manifest(entries[0].data.begin(), entries[0].data.end());
    const std::vector<Parsed> lines = parse_manifest(manifest);

    // Version and timestamp first, then one line per folder and file in
    // the order of the archive, folders before what they hold.
    ASSERT_EQ(lines.size(), entries.size() + 1);
    EXPECT_EQ(lines[0].type, ResourceManifestEntryTypeVersion);
    EXPECT_EQ(lines[0].name, "0.9");
    EXPECT_EQ(lines[1].type, ResourceManifestEntryTypeTimestamp);
    EXPECT_EQ(lines[1].name, "1700000000");
    // Looking up a folder that has not come yet gives false. This proves the order: a device
    // working through the lines from the top can create each folder before anything in it.
    std::map<std::string, bool> folders_seen;
    for(size_t i = 1; i < entries.size(); i++) {
        const TarEntry& t = entries[i];
        const Parsed& p = lines[i + 1];
        ASSERT_EQ(p.result, ResourceManifestLineEntry) << t.name;
        const std::string parent = fs::path(p.name).parent_path().generic_string();
        // Names at the top level have no parent folder to wait for.
        if(!parent.empty()) {
            EXPECT_TRUE(folders_seen[parent]) << p.name << " before its folder";
        }
        if(t.directory) {
            EXPECT_EQ(p.type, ResourceManifestEntryTypeDirectory);
            // The archive marks a folder with a slash at the end, while the manifest leaves it
            // out.
            EXPECT_EQ(t.name, p.name + "/");
            folders_seen[p.name] = true;
        } else {
            EXPECT_EQ(p.type, ResourceManifestEntryTypeFile);
            EXPECT_EQ(t.name, p.name);
            EXPECT_EQ(t.data, read_all(res / p.name)) << p.name;
            EXPECT_EQ(p.size, t.data.size());
            // Without the tool only this comparison is dropped; all others still run. The first 32
            // characters of its output are the hash, the file name follows.
            if(test_data::have_tool("md5sum")) {
                const std::string sum = run("md5sum '" + (res / p.name).string() + "'");
                EXPECT_EQ(hex(p.hash), sum.substr(0, 32)) << p.name;
            }
        }
    }
    EXPECT_EQ(entries.size(), 8u); // Manifest, 4 folders, 3 files

    // The same text as resource_manifest_text gives.
    std::string text;
    ASSERT_TRUE(package::resource_manifest_text(res, "0.9", "1700000000", &text, &error));
    EXPECT_EQ(text, manifest);
}

// Has a second, independent reader unpack the archive, so a mistake shared by the builder and the
// microtar reader does not go unnoticed.
TEST_F(Builder, GnuTarExtractsTheResourceArchive) {
    REQUIRE_PEER_TOOL("tar");
    const fs::path res = make_resources();
    std::vector<uint8_t> archive;
    std::string error;
    ASSERT_TRUE(package::resource_archive_build(res, "1", "2", &archive, &error)) << error;
    write_all(dir / "r.tar", archive);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    int status = -1;
    run("tar -xf '" + (dir / "r.tar").string() + "' -C '" + out.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string format = run("tar --list --verbose --file='" + (dir / "r.tar").string() + "' | head -1");
    EXPECT_NE(format.find("Manifest"), std::string::npos);
    // Walks the source and looks for each item in the output, which also covers the empty folder
    // and the long path. The manifest is not in the source, so it is checked on its own
    // afterwards.
    for(auto& e : fs::recursive_directory_iterator(res)) {
        const fs::path rel = fs::relative(e.path(), res);
        ASSERT_TRUE(fs::exists(out / rel)) << rel;
        if(e.is_regular_file()) {
            EXPECT_EQ(read_all(out / rel), read_all(e.path())) << rel;
        }
    }
    EXPECT_TRUE(fs::exists(out / "Manifest"));
}

TEST_F(Builder, ResourceFoldersTheDeviceCouldNotReadAreRefused) {
    std::vector<uint8_t> archive;
    std::string error;
    EXPECT_FALSE(package::resource_archive_build(dir / "missing", "1", "2", &archive, &error));

    const fs::path own = dir / "own";
    // The builder puts its own "Manifest" at the head of the archive, so a file of that name in
    // the folder would clash with it.
    write_text(own / "Manifest", "V:1\n");
    EXPECT_FALSE(package::resource_archive_build(own, "1", "2", &archive, &error));
    EXPECT_NE(error.find("Manifest"), std::string::npos) << error;

    const fs::path link = dir / "link";
    write_text(link / "a", "a");
    // The link points to a file that exists next to it, so it is refused for being a link and not
    // for leading nowhere.
    fs::create_symlink("a", link / "b");
    EXPECT_FALSE(package::resource_archive_build(link, "1", "2", &archive, &error));

    const fs::path newline = dir / "newline";
    // The manifest has one entry per line, so a line break within a name would split its entry in
    // two.
    write_text(newline / "bad\nname", "x");
    EXPECT_FALSE(package::resource_archive_build(newline, "1", "2", &archive, &error));

    // Beyond what the tar kit names at all.
    const fs::path too_deep = dir / "too_deep";
    // Each part stays below the usual 255-byte limit for a file name, so the host can create it,
    // but together with the slashes the path has 4 × 250 + 3 = 1003 characters.
    write_text(too_deep / std::string(250, 'x') / std::string(250, 'y') / std::string(250, 'z') /
                   std::string(250, 'w'),
               "z");
    EXPECT_FALSE(package::resource_archive_build(too_deep, "1", "2", &archive, &error));
}

// A name no ustar header holds goes as a GNU long-name entry, which our
// reader and GNU tar both read back whole.
TEST_F(Builder, NamesBeyondUstarComeAsLongNameEntries) {
    const fs::path deep = dir / "deep";
    // The name has 301 characters, and its only slash comes after 200, more than the 155 that the
    // ustar prefix holds, so no split makes it fit.
    const std::string name = std::string(200, 'x') + "/" + std::string(100, 'y');
    write_text(deep / name, "z");
    std::vector<uint8_t> archive;
    std::string error;
    ASSERT_TRUE(package::resource_archive_build(deep, "1", "2", &archive, &error)) << error;
    const std::vector<TarEntry> entries = read_tar(archive);
    ASSERT_FALSE(entries.empty());
    // The file comes last because its folder is written before it.
    EXPECT_EQ(entries.back().name, name);
    EXPECT_EQ(entries.back().data, std::vector<uint8_t>({'z'}));
    write_all(dir / "deep.tar", archive);
    EXPECT_NE(run("tar -tf " + (dir / "deep.tar").string()).find(name), std::string::npos);
}

// The same body gets its suffix once from dfu-suffix and once from the builder, and the two files
// must match to the byte. Each side then checks the result: the firmware reads the tool's file and
// the tool reads ours.
TEST_F(Builder, DfuSuffixFromDfuUtilMatchesOursAndPassesTheFirmwareChecks) {
    REQUIRE_PEER_TOOL("dfu-suffix");
    // The first element ends at 0x08000000 + 20000 = 0x08004E20, well before the second begins, so
    // the file has two separate ranges. The 77 bytes of the second make an odd length.
    const std::vector<package::DfuElement> elements = {{0x08000000, pattern(20000, 2)},
                                                       {0x08010000, pattern(77, 3)}};
    std::vector<uint8_t> body, ours;
    std::string error;
    ASSERT_TRUE(package::dfu_build_body(elements, "Internal Flash", &body, &error)) << error;
    ASSERT_TRUE(package::dfu_build_file(elements, &ours, &error)) << error;

    const fs::path file = dir / "fw.dfu";
    write_all(file, body);
    int status = -1;
    // The tool appends the suffix to the file in place, which is why it is read back afterwards.
    // The IDs are the ones in `reference` below, so the firmware check can accept the file.
    const std::string out = run("dfu-suffix -v 0483 -p df11 -d ffff -S 011a -a '" + file.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<uint8_t> theirs = read_all(file);
    EXPECT_EQ(theirs, ours);

    const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    MemSource m{theirs};
    DfuSource s = m.source();
    // The return value is the number of targets; 0 would mean refused.
    EXPECT_EQ(dfu_source_validate_headers(&s, &reference), 1);
    // The file ends with its own CRC, and a CRC run over data and stored value together gives the
    // same constant for every intact file. No need to cut the last four bytes off and compare.
    EXPECT_EQ(crc32_calc_buffer(0, theirs.data(), theirs.size()), DFU_CRC_RESIDUE);

    // dfu-suffix accepts our file and refuses it with one byte changed.
    write_all(file, ours);
    run("dfu-suffix -c '" + file.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> changed = ours;
    // Byte 5000 lies in the data of the first element, behind all headers before it, so only the
    // checksum can reveal the change.
    changed[5000] ^= 0x80;
    EXPECT_NE(crc32_calc_buffer(0, changed.data(), changed.size()), DFU_CRC_RESIDUE);
    write_all(file, changed);
    run("dfu-suffix -c '" + file.string() + "' 2>&1", &status);
    EXPECT_NE(status, 0);
}

// Follows one package with all its parts from the inputs to the files, then through the firmware's
// parsers, and at last to a folder and a card image, which must both hold the same bytes.
TEST_F(Builder, WholePackageRoundTrip) {
    const fs::path res = make_resources();
    write_all(dir / "stage.bin", pattern(3000, 4));
    package::PackageInputs in;
    // The slash at the end must not show up twice in the paths; the manifest is expected at
    // "/ext/update/pkg/update.json".
    in.device_folder = "/ext/update/pkg/";
    in.target = 7;
    in.update_name = "round trip";
    // The stage comes from a file and the firmware from memory, so both ways of giving a part are
    // used.
    in.stage.path = (dir / "stage.bin").string();
    in.firmware.bytes = pattern(20000, 5);
    in.coproc_firmware = {"", pattern(500, 6), "fw/app.rps"};
    in.coproc_radio_firmware = {"", pattern(600, 7), "nwp.rps"};
    in.resources_folder = res.string();
    in.resources_timestamp = "1700000000";
    // The values alternate, so a flag written under its neighbour's key is noticed.
    in.session = package::SessionFlags{true, false, true, false};

    std::vector<package::PackageFile> files;
    std::string error;
    ASSERT_TRUE(package::build_package(in, &files, &error)) << error;
    std::map<std::string, std::vector<uint8_t>> by_path;
    for(const auto& f : files) by_path[f.device_path] = f.data;
    // Two files with the same device path would fall together in the map and make it smaller than
    // the list.
    ASSERT_EQ(by_path.size(), files.size());

    // The pointer names the manifest, with no line end.
    const std::vector<uint8_t>& ptr = by_path["/ext/.sys_update.txt"];
    const std::string manifest_path(ptr.begin(), ptr.end());
    EXPECT_EQ(manifest_path, "/ext/update/pkg/update.json");

    // The firmware parses the manifest; its prefixed paths are the files.
    const std::vector<uint8_t>& json = by_path[manifest_path];
    UpdateManifest* m = updater_manifest_alloc();
    ASSERT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const char*>(json.data()), json.size()));
    // The folder is given without its closing slash here; the joined paths must still equal the
    // keys of `by_path`.
    updater_manifest_prefix_paths(m, "/ext/update/pkg");
    EXPECT_EQ(updater_manifest_get_version(m), 1u);
    EXPECT_EQ(updater_manifest_get_target(m), 7);
    EXPECT_STREQ(quor_string_get_cstr(m->update_name), "round trip");
    // Finds a part only through the path in the manifest, so a wrong name there fails even if the
    // file was built. References into a std::map stay valid when others are inserted, so `stage`
    // can be used after later calls.
    auto part = [&](UpdateManifestPath p) -> const std::vector<uint8_t>& {
        const std::string path = quor_string_get_cstr(updater_manifest_get_path(m, p));
        EXPECT_TRUE(by_path.count(path)) << path;
        return by_path[path];
    };
    const std::vector<uint8_t>& stage = part(UpdateManifestPathStage);
    EXPECT_EQ(stage, read_all(dir / "stage.bin"));
    // The device compares this number with the stage it loads, so it has to come from the final
    // bytes of the stage.
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), crc32_calc_buffer(0, stage.data(), stage.size()));
    EXPECT_EQ(part(UpdateManifestPath917), pattern(500, 6));
    EXPECT_EQ(part(UpdateManifestPath917Radio), pattern(600, 7));
    const std::vector<uint8_t>& dfu = part(UpdateManifestPathDfu);
    MemSource src{dfu};
    DfuSource s = src.source();
    const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    EXPECT_EQ(dfu_source_validate_headers(&s, &reference), 1);
    EXPECT_EQ(crc32_calc_buffer(0, dfu.data(), dfu.size()), DFU_CRC_RESIDUE);
    EXPECT_EQ(read_tar(part(UpdateManifestPathResources))[0].name, "Manifest");
    updater_manifest_free(m);

    // The session file's four flags.
    const std::vector<uint8_t>& session = by_path["/ext/.update_session.json"];
    // The bytes in the vector have no terminating NUL, so the length has to be passed.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(session.data()), session.size());
    ASSERT_TRUE(cJSON_IsObject(root));
    const struct {
        const char* key;
        bool value;
    } flags[] = {{"do_update_u5_firmware", true},
                 {"do_update_917_firmware", false},
                 {"do_update_917_radio_stack", true},
                 {"do_update_resources", false}};
    for(const auto& f : flags) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, f.key);
        // Tested for being a boolean first, because cJSON_IsTrue also gives false for a missing
        // key or another type, which would pass for the flags expected to be false.
        ASSERT_TRUE(cJSON_IsBool(item)) << f.key;
        EXPECT_EQ(cJSON_IsTrue(item), f.value) << f.key;
    }
    cJSON_Delete(root);

    // In a folder standing for /ext, and on a card image: the same bytes.
    const fs::path ext = dir / "ext";
    // Both writers take the inputs, not `files`, so equal bytes below also mean that the same
    // inputs give the same package. The fixed resource timestamp helps with that.
    ASSERT_TRUE(package::write_package_to_folder(in, ext.string(), &error)) << error;
    std::string card_error;
    auto card = tools::CardImage::create((dir / "card.img").string(), 600ull << 20, &card_error);
    ASSERT_TRUE(card) << card_error;
    ASSERT_TRUE(package::write_package_to_card(in, *card, &error)) << error;
    for(const auto& f : files) {
        // Dropping the five characters of "/ext/" gives the path within the folder:
        // "/ext/update/pkg/update.json" becomes "update/pkg/update.json". The card takes the full
        // device path.
        EXPECT_EQ(read_all(ext / f.device_path.substr(5)), f.data) << f.device_path;
        std::vector<uint8_t> back;
        ASSERT_TRUE(card->read_file(f.device_path, &back, &card_error)) << card_error;
        EXPECT_EQ(back, f.data) << f.device_path;
    }
}

// With only a stage given, the manifest must still parse, and each other part must read as empty
// so that an update can tell it is not there.
TEST_F(Builder, PackagesWithoutOptionalPartsLeaveThemOutOfTheManifest) {
    package::PackageInputs in;
    in.stage = {"", pattern(10, 8), "stage.bin"};
    std::vector<package::PackageFile> files;
    std::string error;
    ASSERT_TRUE(package::build_package(in, &files, &error)) << error;
    ASSERT_EQ(files.size(), 3u); // stage, manifest, pointer: no session file
    // Relies on the order of the list, with the manifest between stage and pointer.
    const std::vector<uint8_t>& json = files[1].data;
    UpdateManifest* m = updater_manifest_alloc();
    ASSERT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const char*>(json.data()), json.size()));
    for(UpdateManifestPath p : {UpdateManifestPathResources, UpdateManifestPath917, UpdateManifestPath917Radio,
                                UpdateManifestPathDfu})
        EXPECT_TRUE(quor_string_empty(updater_manifest_get_path(m, p))) << p;
    updater_manifest_free(m);
}

TEST_F(Builder, RefusesInputsThatMakeNoPackage) {
    // The smallest input that builds. Each case gets a fresh copy and changes one thing, so cases
    // cannot affect each other.
    auto base = [] {
        package::PackageInputs in;
        in.stage = {"", {1, 2, 3}, "stage.bin"};
        return in;
    };
    // The names are tested because they become paths on the card: "../x.rps" would leave the
    // package folder, and a second "stage.bin" would take the place of the first.
    const struct {
        const char* what;
        std::function<void(package::PackageInputs&)> change;
    } cases[] = {
        {"no stage", [](auto& in) { in.stage = {}; }},
        {"stage file missing", [this](auto& in) { in.stage = {(dir / "nope").string(), {}, ""}; }},
        {"folder outside /ext", [](auto& in) { in.device_folder = "/bkp/update"; }},
        {"folder escaping /ext", [](auto& in) { in.device_folder = "/ext/../bkp"; }},
        {"unaligned firmware", [](auto& in) {
             // One byte of firmware goes with the address, so there is an image to place at it.
             in.firmware.bytes = {1};
             in.firmware_address = 0x08000100;
         }},
        {"name with ..", [](auto& in) { in.coproc_firmware = {"", {1}, "../x.rps"}; }},
        {"absolute name", [](auto& in) { in.coproc_firmware = {"", {1}, "/x.rps"}; }},
        {"two parts, one name", [](auto& in) { in.coproc_firmware = {"", {1}, "stage.bin"}; }},
        {"manifest named like a part", [](auto& in) { in.manifest_name = "stage.bin"; }},
        {"resources folder missing", [this](auto& in) { in.resources_folder = (dir / "none").string(); }},
    };
    for(const auto& c : cases) {
        package::PackageInputs in = base();
        c.change(in);
        std::vector<package::PackageFile> files;
        std::string error;
        EXPECT_FALSE(package::build_package(in, &files, &error)) << c.what;
        // A refusal has to come with a reason, since the caller gets nothing else to show.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    package::PackageInputs ok = base();
    std::vector<package::PackageFile> files;
    std::string error;
    // The unchanged input builds, which proves that the cases above failed because of their change
    // and not because of the base.
    EXPECT_TRUE(package::build_package(ok, &files, &error)) << error;
}
