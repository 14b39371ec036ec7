// Tar extraction on the simulated card: archives made by GNU tar (ustar,
// and its gnu and pax formats), compressed by gzip and by our heatshrink
// encoder, read in every mode; entry handling (directories, missing
// parents, links, the filter, the name converter), names that would leave
// the destination, open and extraction failures with their retries and
// logs, and the read progress.
#include "test_data.h"

#include <heatshrink_stream.h>
#include <microtar.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <storage_test_support.h>
#include <toolbox/tar/tar_archive.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using storage_test::get_file;
using storage_test::put_file;
using storage_test::start_services;
using storage_test::with_card;
using ::testing::HasSubstr;
using ::testing::Not;
using test_data::Bytes;

namespace fs = std::filesystem;

namespace {

// Names the simulated card after the running test, so tests do not share one:
// DetectionAndOpenFailures gets "tar_TarOpen_DetectionAndOpenFailures". Slashes, which
// parameterised gtest names contain, become underscores so that the result stays a single path
// component. It can only be called while a test runs, because current_test_info() is null
// otherwise.
std::string card() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tar_") + info->test_suite_name() + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return storage_test::make_card(name);
}

// A folder tree on the host and what the device must end up with.
struct Tree {
    // Absolute path on the host; gnu_tar() changes into it, and it is put between single quotes in
    // a shell command, so it must not contain one.
    std::string root;
    std::map<std::string, Bytes> files; // relative path -> content
    // Relative paths without a trailing slash; listing() adds it. Each level has to be named,
    // parents included, because the comparison with the card is exact in both directions.
    std::set<std::string> dirs;
};

// Builds the same tree on the host and in the returned maps. Whatever an earlier run left under
// this name is removed first, since gnu_tar() packs everything it finds there. Two trees used in
// one test need different names, or the second call deletes the first.
Tree make_tree(const std::string& name) {
    Tree t;
    t.root = storage_test::scratch_dir() + "/" + name;
    fs::remove_all(t.root);
    // The sizes cover the ways content meets tar's 512-byte blocks: 0 bytes has no data block, 512
    // fills one exactly with no padding, 700 takes two with 324 bytes of padding, and 70000 takes
    // 137. One name has a space in it.
    const std::pair<const char*, Bytes> files[] = {
        {"Manifest", test_data::sample("text", 700, 1)},
        {"fonts/small.font", test_data::sample("random", 3000, 2)},
        {"fonts/big font.font", test_data::sample("mixed", 70000, 3)},
        {"apps_assets/shared/anim/a.anim", test_data::sample("run", 20000, 4)},
        {"apps_assets/shared/empty.bin", {}},
        {"exactly512.bin", test_data::sample("random", 512, 5)},
    };
    // For "Manifest" the parent path is the root itself, so this loop also recreates the root that
    // remove_all() deleted.
    for(auto& [path, data] : files) {
        fs::create_directories(fs::path(t.root + "/" + path).parent_path());
        test_data::write_file(t.root + "/" + path, data);
        t.files[path] = data;
    }
    // No file lies below these two folders, so only their own directory entries in the archive can
    // bring them onto the card.
    fs::create_directories(t.root + "/apps_data/empty_dir");
    // Kept by hand: a file added above in a new folder needs that folder and its parents listed
    // here too.
    t.dirs = {"fonts", "apps_assets", "apps_assets/shared", "apps_assets/shared/anim", "apps_data",
              "apps_data/empty_dir"};
    return t;
}

// Packs the tree with the host's tar. Only the top-level names are piped in and tar descends by
// itself, so members are called "fonts/" and not "./fonts/", and the root gets no entry of its
// own. Fixed owner, group and time keep the archive from depending on who runs the test and when.
Bytes gnu_tar(const Tree& t, const std::string& options) {
    Bytes out;
    // Members one per line, so that names with spaces stay whole.
    EXPECT_TRUE(test_data::run_command("cd '" + t.root + "' && ls -A | tar --owner=0 --group=0 --mtime=@0 " + options +
                                           " -cf - -T -",
                                       &out));
    return out;
}

// Compresses with the host's gzip; -n leaves the file name and time out of the header, so equal
// input gives equal output. The input file is overwritten by the next call, which is fine because
// the output is collected before this one returns.
Bytes gzip_of(const Bytes& data) {
    const std::string in = storage_test::scratch_dir() + "/gzip_in";
    test_data::write_file(in, data);
    Bytes out;
    EXPECT_TRUE(test_data::run_command("gzip -c -n '" + in + "'", &out));
    return out;
}

// w and l are exponents, not byte counts. They are stored in the container's header, from which
// the reader sets up its decoder, so no test has to pass them on when opening.
Bytes heatshrink_of(const Bytes& data, uint8_t w, uint8_t l) {
    Bytes out;
    EXPECT_TRUE(heatshrink_container_compress(data.data(), data.size(), w, l, &out));
    return out;
}

// Archives with exactly the entries a test needs, made with the tar kit's
// writer (GNU tar normalises names and refuses some of them).
struct Entry {
    // Written to the archive exactly as given. Folders carry their trailing slash here, and paths
    // such as "../escape.txt" are kept unnormalised.
    std::string name;
    char type = MTAR_TREG;
    Bytes data = {};
    // Target of a symbolic or hard link; left empty for the other types.
    std::string link = {};
};

// Writes the entries in order and returns a finished archive, end record included. Failures are
// reported with EXPECT, so a broken archive is still returned and the calling test goes on with
// it.
Bytes make_archive(const std::vector<Entry>& entries) {
    // Writing only ever appends, so the write callback is the one operation supplied and the other
    // slots stay null.
    static const mtar_ops_t ops = {
        nullptr,
        [](void* s, const void* d, uint32_t n) {
            // The stream pointer is the &out given to mtar_init() below, so the archive grows
            // directly in the vector that is returned.
            auto* v = static_cast<Bytes*>(s);
            v->insert(v->end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
            return int(MTAR_ESUCCESS);
        },
        nullptr,
        nullptr,
    };
    Bytes out;
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, 'w', &ops, &out), MTAR_ESUCCESS);
    for(const Entry& e : entries) {
        // Zeroed for each entry, so that fields not set here, such as owner and time, are the same
        // in each archive and nothing carries over from the entry before.
        mtar_header_t h{};
        // A name too long for the field is cut here without an error; the long-name entry below
        // then carries the whole of it.
        std::snprintf(h.name, sizeof h.name, "%s", e.name.c_str());
        std::snprintf(h.linkname, sizeof h.linkname, "%s", e.link.c_str());
        h.type = uint32_t(e.type);
        h.mode = 0644;
        h.size = uint32_t(e.data.size());
        // A tar header's name field holds 100 bytes, so a name of exactly 100 still goes in
        // directly and one of 101 gets an extra entry in front of its own.
        if(e.name.size() > 100) {
            // As GNU tar does for a name no ustar header holds.
            mtar_header_t l{};
            std::strcpy(l.name, "././@LongLink");
            l.type = MTAR_TGNU_LONGNAME;
            // The terminating zero is part of the long-name data: a name of 255 letters is written
            // as 256 bytes.
            l.size = uint32_t(e.name.size() + 1);
            EXPECT_EQ(mtar_write_header(&tar, &l), MTAR_ESUCCESS);
            EXPECT_EQ(mtar_write_data(&tar, e.name.c_str(), l.size), MTAR_ESUCCESS);
            // The entry's own header keeps just the first 100 bytes, as the full name has already
            // gone out in the long-name entry. The order matters: a reader applies the long name
            // to the header that follows it.
            h.name[100] = 0;
        }
        EXPECT_EQ(mtar_write_header(&tar, &h), MTAR_ESUCCESS) << e.name;
        // Folders, links and empty files have size 0 in their header and no data blocks, so
        // nothing may be written for them.
        if(!e.data.empty()) {
            EXPECT_EQ(mtar_write_data(&tar, e.data.data(), uint32_t(e.data.size())), MTAR_ESUCCESS);
        }
    }
    // Appends the two zero blocks, 1024 bytes, that mark the end of a tar archive.
    // CutArchivesFailInEveryMode removes exactly these for one of its cases.
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    return out;
}

// The terminating zero is left out, so the result compares equal to what get_file() returns for a
// file with this content.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Everything below `path` on the card, as "name" and "name/" for folders.
void list_tree(Storage* storage, const std::string& path, const std::string& prefix, std::set<std::string>* out) {
    // Recurses while its own handle is still open, so a tree of depth n holds n handles at once. A
    // path that cannot be opened as a folder adds nothing and reports nothing, so a missing
    // destination looks like an empty one.
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, path.c_str())) {
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof name)) {
            const std::string rel = prefix + name;
            // The slash makes the kind of entry part of the comparison: a file where a folder
            // belongs gives "x" instead of "x/" and the sets differ.
            if(file_info_is_dir(&info)) {
                out->insert(rel + "/");
                list_tree(storage, path + "/" + name, rel + "/", out);
            } else {
                out->insert(rel);
            }
        }
    }
    storage_file_free(dir);
}

std::set<std::string> tree_on_card(Storage* storage, const std::string& path) {
    std::set<std::string> out;
    list_tree(storage, path, "", &out);
    return out;
}

// Gives the expected tree in the same notation as tree_on_card(), so that one comparison of sets
// finds missing entries as well as extra ones.
std::set<std::string> listing(const Tree& t) {
    std::set<std::string> out;
    for(auto& [path, data] : t.files) out.insert(path);
    for(auto& d : t.dirs) out.insert(d + "/");
    return out;
}

// One open, unpack and free, without a filter. False means that either step failed; a test that
// has to tell the two apart makes the calls itself.
bool unpack(Storage* storage, const char* path, TarOpenMode mode, const char* destination,
            TarArchiveNameConverter converter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    // A failed open skips the unpack, and the archive is freed on both ways.
    bool ok = tar_archive_open(archive, path, mode) && tar_archive_unpack_to(archive, destination, converter);
    tar_archive_free(archive);
    return ok;
}

// The path is not open anywhere: an exclusive non-blocking open succeeds.
bool nobody_has_open(Storage* storage, const char* path) {
    // The file has to exist: FSOM_OPEN_EXISTING makes a missing one give false as well, which
    // would read as "still open".
    File* f = storage_file_alloc(storage);
    const bool ok = storage_file_open(f, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING);
    storage_file_free(f);
    return ok;
}

} // namespace

// Sends one tree through each container format, opened both by its explicit mode and by auto
// detection, and expects the same files each time. The file callback doubles as a probe that
// samples the read progress at each entry.
TEST(TarInterop, GnuTarArchivesExtractInEveryModeWithRisingProgress) {
    const Tree tree = make_tree("interop");
    const Bytes tar = gnu_tar(tree, "--format=ustar");
    // The contents alone add up to 94212 bytes. This stops the test early when the host's tar
    // produced nothing useful, since gnu_tar() itself only reports that and goes on.
    ASSERT_GT(tar.size(), 90000u);
    struct Case {
        const char* name;
        Bytes file;
        TarOpenMode mode;
        const char* detected; // log line of auto mode
    };
    // Explicit modes have no detection line to look for. The window exponents 8, 13 and 15 make
    // the decoder take its settings from the header instead of relying on one fixed pair.
    const std::vector<Case> cases = {
        {"plain", tar, TarOpenModeRead, nullptr},
        {"plain_auto", tar, TarOpenModeReadAuto, "Tarball detected"},
        {"gzip", gzip_of(tar), TarOpenModeReadGzip, nullptr},
        {"gzip_auto", gzip_of(tar), TarOpenModeReadAuto, "Gzip detected"},
        {"heatshrink", heatshrink_of(tar, 13, 6), TarOpenModeReadHeatshrink, nullptr},
        {"heatshrink_auto_w8", heatshrink_of(tar, 8, 4), TarOpenModeReadAuto, "Heatshrink detected"},
        {"heatshrink_auto_w15", heatshrink_of(tar, 15, 8), TarOpenModeReadAuto, "Heatshrink detected"},
    };
    // The first function runs against the simulated device, the second examines the log it left,
    // and the last argument supplies the card. The archives are built before this point and
    // captured by reference.
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            // The detection lines looked for below are logged at debug level and would be missing
            // at a higher one.
            quor_log_set_level(QuorLogLevelDebug);
            for(const Case& c : cases) {
                const std::string path = std::string("/ext/") + c.name + ".tar";
                const std::string destination = std::string("/ext/out_") + c.name;
                ASSERT_TRUE(put_file(storage, path.c_str(), c.file));

                // Context of the file callback. It holds the archive as well, because the callback
                // is not handed it and needs it to ask for the progress.
                struct Progress {
                    TarArchive* archive;
                    std::vector<uint64_t> seen;
                    uint64_t total = 0;
                    std::vector<std::pair<std::string, bool>> entries;
                } p;
                p.archive = tar_archive_alloc(storage);
                EXPECT_FALSE(tar_archive_get_read_progress(p.archive, nullptr, nullptr)) << "not open";
                ASSERT_TRUE(tar_archive_open(p.archive, path.c_str(), c.mode)) << c.name;
                // Starts at 1 so that the comparison with 0 further down proves the call wrote the
                // value.
                uint64_t at_open = 1;
                EXPECT_TRUE(tar_archive_get_read_progress(p.archive, &at_open, &p.total));
                EXPECT_EQ(p.total, c.file.size()) << c.name;
                // Asked of plain mode alone: detection and the heatshrink header are read while
                // opening, so in other modes the position may already have moved.
                if(c.mode == TarOpenModeRead) {
                    EXPECT_EQ(at_open, 0u);
                }
                tar_archive_set_file_callback(
                    p.archive,
                    [](const char* name, bool is_dir, void* ctx) {
                        auto* pr = static_cast<Progress*>(ctx);
                        uint64_t done = 0;
                        EXPECT_TRUE(tar_archive_get_read_progress(pr->archive, &done, nullptr));
                        // By the time the callback runs the entry's header has been read, which is
                        // why even the first sample must be above 0.
                        pr->seen.push_back(done);
                        pr->entries.emplace_back(name, is_dir);
                        return true;
                    },
                    &p);
                EXPECT_TRUE(tar_archive_unpack_to(p.archive, destination.c_str(), nullptr)) << c.name;
                tar_archive_free(p.archive);

                EXPECT_EQ(tree_on_card(storage, destination), listing(tree)) << c.name;
                for(auto& [rel, data] : tree.files)
                    EXPECT_EQ(get_file(storage, (destination + "/" + rel).c_str()), data) << c.name << " " << rel;
                // One call per archive member and none for the root: six files and six folders
                // make twelve.
                EXPECT_EQ(p.entries.size(), tree.files.size() + tree.dirs.size());
                EXPECT_TRUE(std::count(p.entries.begin(), p.entries.end(), std::make_pair(std::string("fonts/"), true)));
                // Sorted rather than strictly rising: a compressed file is read in chunks, so
                // several small entries may come out of one chunk and report the same position.
                EXPECT_TRUE(std::is_sorted(p.seen.begin(), p.seen.end())) << c.name;
                EXPECT_GT(p.seen.front(), 0u);
                EXPECT_LE(p.seen.back(), p.total);
                if(c.mode == TarOpenModeRead) {
                    EXPECT_GT(p.seen.back(), p.total / 2) << "the big font came before";
                }
            }
        },
        [&](const Outcome& o) {
            const std::string log = plain(o.log);
            for(const Case& c : cases) {
                if(c.detected) {
                    EXPECT_THAT(log, HasSubstr(std::string("[D][TarArch] ") + c.detected));
                }
            }
            EXPECT_THAT(log, HasSubstr("[TarArch] Restoring '/ext/out_plain'"));
            EXPECT_THAT(log, HasSubstr("[TarArch] Extracting 70000 bytes to 'fonts/big font.font'"));
            // Warnings are ruled out too, so auto mode has to recognise the ustar magic here; the
            // gnu format in the next test does cause one.
            EXPECT_THAT(log, Not(HasSubstr("[W][TarArch]")));
            EXPECT_THAT(log, Not(HasSubstr("[E][TarArch]")));
            EXPECT_THAT(log, Not(HasSubstr("[E][Compress]")));
        },
        with_card(card()));
}

// GNU tar's own formats: its default (gnu: long names as 'L' entries,
// whose magic auto mode does not know and says so) and pax (an extended
// header before every entry) install the same tree as ustar, also with
// names longer than a ustar header holds and with UTF-8 names.
TEST(TarInterop, GnuDefaultAndPaxFormatsInstallLikeUstar) {
    Tree tree = make_tree("formats");
    // With the names below this makes paths too long for ustar: the folder part is 70 + 1 + 90 =
    // 161 bytes and the whole path 161 + 1 + 120 + 4 = 286, while ustar splits a path into at most
    // 155 bytes of prefix and 100 of name.
    const std::string long_dir = std::string(70, 'd') + "/" + std::string(90, 'e');
    const std::string long_name = long_dir + "/" + std::string(120, 'n') + ".txt";
    const std::string utf8_dir = "Mises \xC3\xA0 jour";
    // The literal is broken after \x9F because a hex escape takes in all hex digits that follow
    // it, and the "e" of the next word would become part of the number.
    const std::string utf8_name = utf8_dir + "/Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80.txt";
    for(const std::string& f : {long_name, utf8_name}) {
        fs::create_directories(fs::path(tree.root + "/" + f).parent_path());
        test_data::write_file(tree.root + "/" + f, text(f.c_str()));
        // Each file's content is its own path, so a file stored under another one's name shows up
        // as wrong content.
        tree.files[f] = text(f.c_str());
    }
    // Both levels of the long path are listed, since each becomes a folder of its own on the card.
    tree.dirs.insert({std::string(70, 'd'), long_dir, utf8_dir});
    Tree short_tree = make_tree("formats_short");
    short_tree.files.erase("Manifest"); // ustar cannot hold the long names; this tree has none
    // Removed from the disk as well as from the map, so that the archive and the expected listing
    // stay in step.
    fs::remove(short_tree.root + "/Manifest");
    struct Case {
        const char* name;
        Bytes file;
        // Points at one of the two trees above, which have to outlive the cases.
        const Tree* tree;
    };
    const std::vector<Case> cases = {
        {"gnu_default", gnu_tar(tree, ""), &tree},
        {"gnu_short", gnu_tar(short_tree, "--format=gnu"), &short_tree},
        {"pax", gnu_tar(tree, "--format=pax"), &tree},
        {"pax_gzip", gzip_of(gnu_tar(tree, "--format=pax")), &tree},
        {"ustar", gnu_tar(short_tree, "--format=ustar"), &short_tree},
    };
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(const Case& c : cases) {
                const std::string path = std::string("/ext/") + c.name + ".tar";
                const std::string destination = std::string("/ext/") + c.name;
                ASSERT_TRUE(put_file(storage, path.c_str(), c.file));
                TarArchive* a = tar_archive_alloc(storage);
                ASSERT_TRUE(tar_archive_open(a, path.c_str(), TarOpenModeReadAuto)) << c.name;
                // The unpack that follows uses the same open archive, so a check has to leave it
                // ready to be read from the beginning again, also when the data is gzip and cannot
                // simply be read backwards.
                EXPECT_TRUE(tar_archive_check(a)) << c.name;
                EXPECT_TRUE(tar_archive_unpack_to(a, destination.c_str(), nullptr)) << c.name;
                tar_archive_free(a);
                EXPECT_EQ(tree_on_card(storage, destination), listing(*c.tree)) << c.name;
                for(auto& [rel, data] : c.tree->files)
                    EXPECT_EQ(get_file(storage, (destination + "/" + rel).c_str()), data) << c.name << " " << rel;
            }
        },
        [](const Outcome& o) {
            const std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[W][TarArch] File format cannot be recognized, assuming TAR"));
            EXPECT_THAT(log, Not(HasSubstr("[E][TarArch]")));
            // The helper entries of both formats must be consumed by the reader. If one were
            // treated as a file, its name would appear in the debug line for extraction.
            EXPECT_THAT(log, Not(HasSubstr("PaxHeaders")));
            EXPECT_THAT(log, Not(HasSubstr("LongLink")));
        },
        with_card(card()));
}

// Mixes ordinary entries with ones that are to be passed over, and expects the unpack to succeed
// all the same. The archive is unpacked twice, first with a filter and then with a name converter,
// into separate folders so that the results do not mix.
TEST(TarEntries, DirectoriesParentsLinksFilterAndConverter) {
    // "/" stands for the destination itself and is accepted, unlike "/absdir/" in the next test.
    // "after.txt" comes last to show that the walk finds the next header correctly after skipping
    // an entry that has data.
    const Bytes archive = make_archive({
        {"/", MTAR_TDIR},
        {"data/", MTAR_TDIR},
        {"data/a.txt", MTAR_TREG, text("alpha")},
        {"nodir/sub/b.txt", MTAR_TREG, text("beta")}, // no directory entries for its parents
        {"link", MTAR_TSYM, {}, "data/a.txt"},
        {"hard", MTAR_TLNK, {}, "data/a.txt"},
        {"fifo", MTAR_TFIFO},
        {"tty", MTAR_TCHR},
        {"disk", MTAR_TBLK},
        {"skip.txt", MTAR_TREG, text("skipped")},
        {"skipdir/", MTAR_TDIR},
        {"./dot/c.txt", MTAR_TREG, text("gamma")},
        {"after.txt", MTAR_TREG, text("after the skipped ones")},
    });
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            ASSERT_TRUE(put_file(storage, "/ext/entries.tar", archive));
            TarArchive* a = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(a, "/ext/entries.tar", TarOpenModeRead));
            tar_archive_set_file_callback(
                a, [](const char* name, bool, void*) { return std::strncmp(name, "skip", 4) != 0; }, nullptr);
            EXPECT_TRUE(tar_archive_unpack_to(a, "/ext/x", nullptr));
            tar_archive_free(a);
            // The exact set also shows what left no trace: links, devices, the fifo and both
            // filtered entries. "./dot/c.txt" lands as "dot/c.txt", and the two parents of b.txt
            // were created without entries of their own.
            EXPECT_EQ(tree_on_card(storage, "/ext/x"),
                      (std::set<std::string>{"data/", "data/a.txt", "nodir/", "nodir/sub/", "nodir/sub/b.txt", "dot/",
                                             "dot/c.txt", "after.txt"}));
            EXPECT_EQ(get_file(storage, "/ext/x/nodir/sub/b.txt"), text("beta"));

            // The converter renames regular files only; folders keep their names.
            EXPECT_TRUE(unpack(storage, "/ext/entries.tar", TarOpenModeRead, "/ext/y", [](QuorString* name) {
                // Replacing zero characters at position 0 inserts the prefix in front of the whole
                // path, not of the file name: "data/a.txt" becomes "new_data/a.txt", in a folder
                // that has no entry in the archive.
                quor_string_replace_at(name, 0, 0, "new_");
            }));
            const std::set<std::string> y = tree_on_card(storage, "/ext/y");
            // skip.txt is present this time because the filter belonged to the first archive
            // object, and unpack() sets none.
            EXPECT_TRUE(y.count("data/") && y.count("new_data/a.txt") && y.count("new_skip.txt")) << testing::PrintToString(y);
            EXPECT_FALSE(y.count("data/a.txt"));
        },
        [](const Outcome& o) {
            const std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[W][TarArch] filter: skipping entry \"skip.txt\""));
            EXPECT_THAT(log, HasSubstr("[W][TarArch] filter: skipping entry \"skipdir/\""));
            EXPECT_THAT(log, HasSubstr("[W][TarArch] not extracting unsupported type \"link\""));
            for(const char* other : {"hard", "fifo", "tty", "disk"})
                EXPECT_THAT(log, HasSubstr(std::string("[W][TarArch] not extracting unsupported type \"") + other + "\""));
            // Filtered and unsupported entries count as warnings; neither may turn into an error
            // or fail the unpack.
            EXPECT_THAT(log, Not(HasSubstr("[E][TarArch]")));
        },
        with_card(card()));
}

// Names that would reach outside the destination fail the unpack; what
// came before them stays, nothing lands outside.
TEST(TarEntries, NamesLeavingTheDestinationAreRefused) {
    struct Case {
        Entry bad;
        // The name as it must appear in the log, exactly as it is in the archive and not in a
        // cleaned-up form.
        const char* logged;
    };
    // The ways out covered are a leading "..", an absolute path, a climb hidden behind a folder,
    // ".." alone, the same for folder entries, and backslashes used as separators.
    const std::vector<Case> cases = {
        {{"../escape.txt", MTAR_TREG, text("x")}, "../escape.txt"},
        {{"/abs.txt", MTAR_TREG, text("x")}, "/abs.txt"},
        {{"a/../../up.txt", MTAR_TREG, text("x")}, "a/../../up.txt"},
        {{"..", MTAR_TREG, text("x")}, ".."},
        {{"../updir/", MTAR_TDIR}, "../updir/"},
        {{"/absdir/", MTAR_TDIR}, "/absdir/"},
        {{"a\\..\\..\\bs.txt", MTAR_TREG, text("x")}, "a\\..\\..\\bs.txt"},
    };
    std::vector<Bytes> archives;
    // The bad entry sits between two good ones, which shows both that earlier files are kept and
    // that nothing after it is extracted.
    for(const Case& c : cases) archives.push_back(make_archive({{"good.txt", MTAR_TREG, text("ok")}, c.bad,
                                                                {"later.txt", MTAR_TREG, text("never")}}));
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(size_t i = 0; i < cases.size(); i++) {
                ASSERT_TRUE(put_file(storage, "/ext/evil.tar", archives[i]));
                // The check finds it without writing anything.
                TarArchive* a = tar_archive_alloc(storage);
                ASSERT_TRUE(tar_archive_open(a, "/ext/evil.tar", TarOpenModeRead));
                EXPECT_FALSE(tar_archive_check(a)) << cases[i].logged;
                tar_archive_free(a);
                EXPECT_FALSE(storage_file_exists(storage, "/ext/jail")) << cases[i].logged;
                // The destination is two levels deep on purpose. From /ext/jail/in a single step
                // up ends in /ext/jail, which holds nothing else and is compared as a whole below.
                EXPECT_FALSE(unpack(storage, "/ext/evil.tar", TarOpenModeRead, "/ext/jail/in")) << cases[i].logged;
                EXPECT_EQ(get_file(storage, "/ext/jail/in/good.txt"), text("ok"));
                EXPECT_FALSE(storage_file_exists(storage, "/ext/jail/in/later.txt")) << "the walk stops";
            }
            // A converter cannot smuggle a name out either.
            ASSERT_TRUE(put_file(storage, "/ext/fine.tar", make_archive({{"f.txt", MTAR_TREG, text("x")}})));
            // The stored name "f.txt" is harmless, so this can only fail if the path is tested
            // after the converter has changed it.
            EXPECT_FALSE(unpack(storage, "/ext/fine.tar", TarOpenModeRead, "/ext/jail/in",
                                [](QuorString* name) { quor_string_set_str(name, "../../conv.txt"); }));

            // "a/../../up.txt" would climb from /ext/jail/in/a to /ext/jail/up.txt and show up in
            // this listing. "../../conv.txt" would reach /ext/conv.txt, which is what the listing
            // of /ext below is for.
            EXPECT_EQ(tree_on_card(storage, "/ext/jail"), (std::set<std::string>{"in/", "in/good.txt"}));
            const std::set<std::string> top = tree_on_card(storage, "/ext");
            for(const char* outside : {"escape.txt", "abs.txt", "up.txt", "updir/", "absdir/", "bs.txt", "conv.txt"})
                EXPECT_FALSE(top.count(outside)) << outside;
        },
        [&](const Outcome& o) {
            const std::string log = plain(o.log);
            for(const Case& c : cases)
                EXPECT_THAT(log, HasSubstr(std::string("[E][TarArch] Refusing entry \"") + c.logged +
                                           "\": its path leaves the destination"));
            EXPECT_THAT(log, HasSubstr("[E][TarArch] Refusing entry \"../../conv.txt\""));
        },
        with_card(card()));
}

// The check also refuses names the card's file system cannot hold, which
// an unpack would only meet at the file's open, after the old set is gone.
TEST(TarEntries, CheckRefusesNamesTheCardCannotHold) {
    // Builds names of an exact length around the limit. 127 emoji are 254 units and the added "a"
    // makes 255, which is accepted; 128 emoji are 256 and refused. The 255 CJK characters pass
    // although they take 765 bytes, so bytes are not what counts.
    auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        while(n--) out += piece;
        return out;
    };
    // Lengths count UTF-16 units: a CJK character is one, an emoji two.
    const std::vector<std::pair<std::string, bool>> names = {
        {"fine/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt", true},
        {std::string(255, 'a'), true},
        {"d/" + repeat("\xE6\x97\xA5", 255), true},
        {"d/" + repeat("\xF0\x9F\x98\x80", 127) + "a", true},
        {std::string(256, 'a'), false},
        {"d/" + repeat("\xF0\x9F\x98\x80", 128), false},
        {"dots/...", false},
        {"spaces/  ", false},
        {"a:b.txt", false},
        {"what?.txt", false},
        {"tab\there.txt", false},
        {"bad\xFFutf8.txt", false},
        {"cut\xE6\x97", false},
        {"overlong\xC0\xAF.txt", false},
        {"surrogate\xED\xA0\x80.txt", false},
    };
    std::vector<Bytes> archives;
    // One archive per name, because the check fails as a whole and would not tell which of several
    // names caused it.
    for(const auto& [name, ok] : names) archives.push_back(make_archive({{name, MTAR_TREG, text("x")}}));
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            for(size_t i = 0; i < names.size(); i++) {
                ASSERT_TRUE(put_file(storage, "/ext/n.tar", archives[i]));
                TarArchive* a = tar_archive_alloc(storage);
                ASSERT_TRUE(tar_archive_open(a, "/ext/n.tar", TarOpenModeRead));
                // The "d/" in front of some names is not counted, so the limit holds for each path
                // component. "..." is no way out of the destination and needs this separate rule.
                // The malformed names are a stray byte, a cut sequence, an overlong slash and an
                // encoded surrogate.
                EXPECT_EQ(tar_archive_check(a), names[i].second) << i;
                tar_archive_free(a);
            }
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[E][TarArch] Refusing entry \"a:b.txt\": the card cannot hold its name"));
        },
        with_card(card()));
}

// Walks through the ways an open can fail or guess wrong, and after them that the file is released
// and the archive object can still be used.
TEST(TarOpen, DetectionAndOpenFailures) {
    Bytes not_tar = test_data::sample("random", 3000, 9);
    not_tar[0] = 'x'; // neither magic
    // The container is valid apart from the changed byte, so its header is accepted and the
    // failure comes from setting up the decoder, as the logged "window 3, lookahead 4" confirms.
    Bytes bad_exponents = heatshrink_of(make_archive({{"a", MTAR_TREG, text("a")}}), 8, 4);
    bad_exponents[5] = 3; // window below the decoder's range
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            ASSERT_TRUE(put_file(storage, "/ext/noise.bin", not_tar));
            ASSERT_TRUE(put_file(storage, "/ext/bad_hs.tar.hs", bad_exponents));
            ASSERT_TRUE(put_file(storage, "/ext/short.bin", text("HSD")));

            // One object serves all the opens down to its free. The successful open of noise.bin
            // comes after the failed ones, so a failure must leave nothing behind that blocks the
            // next attempt.
            TarArchive* a = tar_archive_alloc(storage);
            EXPECT_FALSE(tar_archive_open(a, "/ext/missing.tar", TarOpenModeReadAuto));
            EXPECT_FALSE(tar_archive_open(a, "/ext/missing.tar", TarOpenModeRead));
            // A value outside the enumeration is refused even though the file exists.
            EXPECT_FALSE(tar_archive_open(a, "/ext/noise.bin", TarOpenMode('z')));
            // Three different failures in heatshrink mode: no magic, a file of 3 bytes that is too
            // short for a header, and a header whose settings the decoder rejects.
            for(const char* path : {"/ext/noise.bin", "/ext/short.bin", "/ext/bad_hs.tar.hs"}) {
                EXPECT_FALSE(tar_archive_open(a, path, TarOpenModeReadHeatshrink)) << path;
                // Tested while the archive object still exists, so the failed open itself has to
                // close the file and cannot leave that to the free.
                EXPECT_TRUE(nobody_has_open(storage, path)) << path;
            }
            // Once the heatshrink magic is recognised there is no falling back to plain tar: a
            // decoder that cannot be set up fails the open.
            EXPECT_FALSE(tar_archive_open(a, "/ext/bad_hs.tar.hs", TarOpenModeReadAuto));
            EXPECT_TRUE(nobody_has_open(storage, "/ext/bad_hs.tar.hs"));

            // Unknown content: read as plain tar, which then fails cleanly.
            ASSERT_TRUE(tar_archive_open(a, "/ext/noise.bin", TarOpenModeReadAuto));
            EXPECT_FALSE(tar_archive_unpack_to(a, "/ext/noise", nullptr));
            tar_archive_free(a);
            EXPECT_TRUE(nobody_has_open(storage, "/ext/noise.bin"));

            // Gzip mode on data that is no gzip stream fails at the first read.
            EXPECT_FALSE(unpack(storage, "/ext/noise.bin", TarOpenModeReadGzip, "/ext/noise"));

            // Write mode opens (no archive is written by this system) but
            // has no read progress and nothing to unpack.
            a = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(a, "/ext/new.tar", TarOpenModeWrite));
            // The archive is open here, so the refusal comes from the mode and not from the
            // missing open tested elsewhere.
            EXPECT_FALSE(tar_archive_get_read_progress(a, nullptr, nullptr));
            EXPECT_FALSE(tar_archive_unpack_to(a, "/ext/w", nullptr));
            tar_archive_free(a);
            // Opening for writing is enough to create the file.
            EXPECT_TRUE(storage_file_exists(storage, "/ext/new.tar"));
        },
        [](const Outcome& o) {
            const std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[E][TarArch] Cannot open file: /ext/missing.tar"));
            EXPECT_THAT(log, HasSubstr("[W][TarArch] File format cannot be recognized, assuming TAR"));
            EXPECT_THAT(log, HasSubstr("[E][TarArch] No heatshrink header: /ext/noise.bin"));
            EXPECT_THAT(log, HasSubstr("[E][TarArch] No heatshrink header: /ext/short.bin"));
            EXPECT_THAT(log, HasSubstr("[E][Compress] heatshrink_decoder_alloc failed: window 3, lookahead 4"));
            EXPECT_THAT(log, HasSubstr("[E][TarArch] Archive read failed: "));
            // unpack() returns false for a failed open as well; this line shows that the open went
            // through and that inflate rejected the data when it was read. -3 is zlib's
            // Z_DATA_ERROR.
            EXPECT_THAT(log, HasSubstr("[E][Compress] gz_read: inflate returned -3 (incorrect header check)"));
        },
        with_card(card()));
}

// Puts something in the way on the card: a folder where a file should go, and a file where a
// parent folder is needed. Neither goes away by waiting, so all the retries are used up.
TEST(TarExtract, OpenAndParentFailuresAreRetriedThenFail) {
    const Bytes onto_dir = make_archive({{"first.txt", MTAR_TREG, text("1")}, {"taken", MTAR_TREG, text("2")}});
    const Bytes under_file = make_archive({{"plainfile/sub/inner.txt", MTAR_TREG, text("3")}});
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            ASSERT_TRUE(put_file(storage, "/ext/onto_dir.tar", onto_dir));
            ASSERT_TRUE(put_file(storage, "/ext/under_file.tar", under_file));
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/d/taken"));
            // Follows the mkpath call above, which also creates the folder /ext/d that this file
            // goes into.
            ASSERT_TRUE(put_file(storage, "/ext/d/plainfile", text("in the way")));

            const uint32_t t0 = quor_get_tick();
            EXPECT_FALSE(unpack(storage, "/ext/onto_dir.tar", TarOpenModeRead, "/ext/d"));
            // Ten attempts with a pause of 25 ticks each come to at least 250. The subtraction is
            // unsigned and so stays right if the tick counter wraps in between.
            EXPECT_GE(quor_get_tick() - t0, 10u * 25u) << "a pause between open attempts";
            EXPECT_EQ(get_file(storage, "/ext/d/first.txt"), text("1")) << "extracted before the failure";
            EXPECT_FALSE(unpack(storage, "/ext/under_file.tar", TarOpenModeRead, "/ext/d"));
            EXPECT_EQ(get_file(storage, "/ext/d/plainfile"), text("in the way"));
        },
        [](const Outcome& o) {
            const std::string log = plain(o.log);
            // The retries count down from 9 to 0, so ten warnings are expected for each obstacle.
            // The second message names the parent folder, as the file itself is never reached.
            for(int left = 9; left >= 0; left--) {
                EXPECT_THAT(log, HasSubstr("[W][TarArch] Failed to open '/ext/d/taken', retries: " + std::to_string(left)));
                EXPECT_THAT(log, HasSubstr("[W][TarArch] Failed to create parent path '/ext/d/plainfile/sub', retries: " +
                                           std::to_string(left)));
            }
        },
        with_card(card()));
}

// Damages archives at different places and expects the check and the unpack to fail alike, since a
// check that missed the damage would let an unpack begin that cannot finish.
TEST(TarExtract, CutArchivesFailInEveryMode) {
    const Tree tree = make_tree("cut");
    const Bytes tar = gnu_tar(tree, "--format=ustar");
    // Takes the bytes by value, so the original stays whole for the other cases. keep has to be
    // below the size; resize() would otherwise append zeros.
    const auto cut = [](Bytes b, size_t keep) {
        b.resize(keep);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        TarOpenMode mode;
    };
    const Bytes gz = gzip_of(tar), hs = heatshrink_of(tar, 11, 4);
    // Header, one data block and the end record make 2048 bytes. Without the last 1024 the single
    // entry is still complete, and only the absence of the end record shows that the archive was
    // cut.
    const Bytes made = make_archive({{"a.txt", MTAR_TREG, text("a")}});
    Bytes wrong_crc = gz;
    // A gzip file ends with four bytes of CRC and four of length, so this flips one bit in the
    // first CRC byte. All the data still unpacks correctly and only the final comparison can fail.
    wrong_crc[gz.size() - 8] ^= 0x01;
    const std::vector<Case> cases = {
        {"plain_in_data", cut(tar, 30000), TarOpenModeRead},
        {"plain_in_header", cut(tar, 512 * 3 + 100), TarOpenModeRead},
        {"plain_no_end_record", cut(made, made.size() - 1024), TarOpenModeRead},
        {"gzip", cut(gz, gz.size() / 2), TarOpenModeReadGzip},
        {"gzip_no_trailer", cut(gz, gz.size() - 8), TarOpenModeReadGzip},
        {"gzip_wrong_crc", wrong_crc, TarOpenModeReadGzip},
        {"heatshrink", cut(hs, hs.size() / 2), TarOpenModeReadHeatshrink},
    };
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(const Case& c : cases) {
                const std::string path = std::string("/ext/") + c.name + ".tar";
                ASSERT_TRUE(put_file(storage, path.c_str(), c.file));
                TarArchive* a = tar_archive_alloc(storage);
                // Opening has to succeed for all of these: the damage lies further in and shows
                // only once the archive is read.
                ASSERT_TRUE(tar_archive_open(a, path.c_str(), c.mode)) << c.name;
                // Uses an archive object of its own, so the unpack below starts from a fresh open
                // and has to find the damage by itself.
                EXPECT_FALSE(tar_archive_check(a)) << c.name;
                tar_archive_free(a);
                EXPECT_FALSE(unpack(storage, path.c_str(), c.mode, (std::string("/ext/") + c.name).c_str())) << c.name;
                EXPECT_TRUE(nobody_has_open(storage, path.c_str())) << c.name;
            }
        },
        [](const Outcome& o) {
            // The walk ends before the gzip trailer; the trailer is still checked.
            EXPECT_THAT(plain(o.log), HasSubstr("[E][Compress] gz_read: inflate returned -3 (incorrect data check)"));
            // The decompressor's line above gives the cause; this one shows that the archive
            // module turned it into a failure of its own.
            EXPECT_THAT(plain(o.log), HasSubstr("[E][TarArch] Archive data check failed"));
        },
        with_card(card()));
}

// A null archive is stopped by quor_check and ends in a crash reset, not in an error the caller
// could handle. No card or service is needed, because the call does not get that far.
TEST(TarMisuse, NullArchiveIsAFatalCheck) {
    EXPECT_ON_DEVICE([] { tar_archive_set_file_callback(nullptr, nullptr, nullptr); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
                     device_test::expecting(Ending::CrashReset));
}
