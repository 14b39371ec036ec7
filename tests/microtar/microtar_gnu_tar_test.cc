// Tar kit against GNU tar, which nobody here wrote: archives that the
// installed tar makes at test time are read by our reader, and archives our
// writer makes are listed and extracted by tar.
#include <test_data.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "mem_stream.h"
#include "microtar.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes read_file(const fs::path& p) { return test_data::read_file(p.string()); }

void write_file(const fs::path& p, const Bytes& b) { test_data::write_file(p.string(), b); }

using test_data::pattern;

// The command's output and errors, with its exit status when it failed.
std::string run(const std::string& cmd) {
    std::string out;
    const int rc = test_data::run(cmd + " 2>&1", &out);
    if(rc != 0) out += "\n[exit status " + std::to_string(rc) + "]";
    return out;
}

struct Seen {
    uint32_t type;
    std::string linkname;
    Bytes data;
};

struct Walk {
    int result;
    std::map<std::string, Seen> entries;
};

Walk walk(const Bytes& archive) {
    MemStream s;
    s.data = archive;
    mtar_t tar;
    Walk w{};
    EXPECT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
    w.result = mtar_foreach(
        &tar,
        [](mtar_t* t, const mtar_header_t* h, void* arg) {
            Seen seen{h->type, h->linkname, {}};
            static uint8_t buf[16384];
            while(!mtar_eof_data(t)) {
                const int n = mtar_read_data(t, buf, sizeof buf);
                if(n <= 0) return 1;
                seen.data.insert(seen.data.end(), buf, buf + n);
            }
            static_cast<Walk*>(arg)->entries[h->name] = seen;
            return 0;
        },
        &w);
    EXPECT_FALSE(s.seeked_backwards);
    return w;
}

class GnuTarTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(test_data::scratch_dir()) / ("microtar_gnu_" + std::to_string(getpid()));
        fs::remove_all(root_);
        src_ = root_ / "src";
        write_file(src_ / "dir/hello.txt", {'h', 'i', '\n'});
        write_file(src_ / long_path_, pattern(777, 1));
        write_file(src_ / "empty", {});
        write_file(src_ / "blocks.bin", pattern(1536, 2));
        write_file(src_ / "big.bin", pattern(3u << 20, 3));
        fs::create_symlink("dir/hello.txt", src_ / "link");
    }
    void TearDown() override { fs::remove_all(root_); }

    Bytes make(const std::string& format, const std::string& members) {
        const fs::path out = root_ / (format + ".tar");
        const std::string log = run("tar --format=" + format + " -cf " + out.string() + " -C " + src_.string() +
                                    " " + members);
        EXPECT_TRUE(log.empty()) << log;
        return read_file(out);
    }

    // Deeper than the 100 characters of the name field.
    const std::string long_path_ =
        "deep/" + std::string(60, 'a') + "/" + std::string(50, 'b') + "/file_with_a_long_name.txt";
    fs::path root_, src_;
};

TEST_F(GnuTarTest, ReadsUstarArchives) {
    const Walk w = walk(make("ustar", "dir " + long_path_ + " link empty blocks.bin big.bin"));
    ASSERT_EQ(w.result, MTAR_ESUCCESS);
    ASSERT_TRUE(w.entries.count("dir/"));
    EXPECT_EQ(w.entries.at("dir/").type, uint32_t{MTAR_TDIR});
    EXPECT_EQ(w.entries.at("link").type, uint32_t{MTAR_TSYM});
    EXPECT_EQ(w.entries.at("link").linkname, "dir/hello.txt");
    for(const std::string f : {"dir/hello.txt", "empty", "blocks.bin", "big.bin", long_path_.c_str()}) {
        ASSERT_TRUE(w.entries.count(f)) << f;
        EXPECT_EQ(w.entries.at(f).type, uint32_t{MTAR_TREG}) << f;
        EXPECT_EQ(w.entries.at(f).data, read_file(src_ / f)) << f;
    }
    EXPECT_EQ(w.entries.size(), 7u);
}

// GNU tar's default format (long names as 'L' and 'K' entries) and pax
// (an extended header before every entry) read as the same entries as
// ustar, also with names no ustar header can hold and with UTF-8 names.
TEST_F(GnuTarTest, GnuAndPaxFormatsReadTheSameEntries) {
    const std::string deeper = std::string(120, 'x') + "/" + std::string(150, 'y') + "/" + std::string(200, 'z') + ".bin";
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80.txt";
    write_file(src_ / deeper, pattern(5000, 4));
    write_file(src_ / utf8, {'u', '8'});
    fs::create_symlink(std::string(180, 'T') + "/target", src_ / "longlink");
    const std::string members = "dir empty big.bin link longlink " + long_path_ + " '" + deeper + "' '" + utf8 + "'";
    for(const std::string format : {"gnu", "pax"}) {
        const Walk w = walk(make(format, members));
        ASSERT_EQ(w.result, MTAR_ESUCCESS) << format;
        for(const std::string f : {"dir/hello.txt", "empty", "big.bin", long_path_.c_str(), deeper.c_str(), utf8.c_str()}) {
            ASSERT_TRUE(w.entries.count(f)) << format << " " << f;
            EXPECT_EQ(w.entries.at(f).type, uint32_t{MTAR_TREG}) << format << " " << f;
            EXPECT_EQ(w.entries.at(f).data, read_file(src_ / f)) << format << " " << f;
        }
        EXPECT_EQ(w.entries.at("longlink").linkname, std::string(180, 'T') + "/target") << format;
        EXPECT_EQ(w.entries.at("dir/").type, uint32_t{MTAR_TDIR}) << format;
        // Folders tar adds for the deep names, nothing else: no meta entry.
        for(const auto& [name, seen] : w.entries)
            EXPECT_TRUE(seen.type == MTAR_TREG || seen.type == MTAR_TDIR || seen.type == MTAR_TSYM) << name;
    }
    // The names ustar can hold read the same from a ustar archive.
    const Walk u = walk(make("ustar", "dir empty " + long_path_ + " '" + utf8 + "'"));
    ASSERT_EQ(u.result, MTAR_ESUCCESS);
    EXPECT_EQ(u.entries.at(utf8).data, read_file(src_ / utf8));
}

// A sparse file in either format is delivered as a sparse entry (whose data
// is no file content), and the entries after it read correctly.
TEST_F(GnuTarTest, SparseFilesAreMarkedAndSteppedOver) {
    {
        std::ofstream f(src_ / "holes.bin", std::ios::binary);
        f.seekp(3 << 20);
        f.write("end", 3);
    }
    for(const std::string format : {"gnu", "pax"}) {
        const fs::path out = root_ / (format + "_sparse.tar");
        const std::string log = run("tar --format=" + format + " --sparse -cf " + out.string() + " -C " +
                                    src_.string() + " holes.bin blocks.bin");
        ASSERT_TRUE(log.empty()) << log;
        const Walk w = walk(read_file(out));
        ASSERT_EQ(w.result, MTAR_ESUCCESS) << format;
        ASSERT_EQ(w.entries.size(), 2u) << format;
        EXPECT_EQ(w.entries.at("blocks.bin").data, read_file(src_ / "blocks.bin")) << format;
        for(const auto& [name, seen] : w.entries) {
            if(name != "blocks.bin") {
                EXPECT_EQ(seen.type, uint32_t{MTAR_TGNU_SPARSE}) << format << " " << name;
            }
        }
    }
}

TEST_F(GnuTarTest, TarReadsWhatWeWrite) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"dir/hello.txt", {'h', 'i', '\n'}},
        {long_path_, pattern(777, 1)},
        {"empty", {}},
        {"blocks.bin", pattern(1536, 2)},
        {"big.bin", pattern(3u << 20, 3)},
    };
    MemStream s;
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, 'w', &kMemOps, &s), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_dir_header(&tar, "dir"), MTAR_ESUCCESS);
    for(const auto& [name, data] : files) {
        ASSERT_EQ(mtar_write_file_header(&tar, name.c_str(), static_cast<uint32_t>(data.size())), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_write_data(&tar, data.data(), static_cast<uint32_t>(data.size())), MTAR_ESUCCESS);
    }
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    const fs::path archive = root_ / "ours.tar";
    write_file(archive, s.data);

    std::string expected = "dir/\n";
    for(const auto& f : files) expected += f.first + "\n";
    EXPECT_EQ(run("tar -tf " + archive.string()), expected);
    const fs::path out = root_ / "out";
    fs::create_directories(out);
    EXPECT_EQ(run("tar -xf " + archive.string() + " -C " + out.string()), "");
    EXPECT_TRUE(fs::is_directory(out / "dir"));
    for(const auto& [name, data] : files) EXPECT_EQ(read_file(out / name), data) << name;
    // ustar as GNU tar sees it: the listing shows mode and size per entry.
    const std::string verbose = run("tar -tvf " + archive.string());
    EXPECT_NE(verbose.find("drwxr-xr-x"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("-rw-r--r--"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find(" 3145728 "), std::string::npos) << verbose;
}

}  // namespace
