// vantrel-card on damaged cards: folder entries that lead back up the tree
// (to the root, to a parent) must end `ls -r`, `get` and `rm -r` with an
// error instead of walking (and creating folders) for ever.
#include <card_image.h>
#include <test_data.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
};

Result tool(const std::string& args) {
    // A loop that is not caught would run for ever: the time limit turns it
    // into exit status 124.
    std::string cmd = std::string("timeout 20 ") + VANTREL_CARD_TOOL + " " + args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if(!p) return r;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof(buf), p)) > 0 && r.out.size() < (1u << 20)) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Raw access to the data partition's exFAT, to damage it on purpose.
class RawExfat {
public:
    explicit RawExfat(const std::string& path) : f_(path, std::ios::in | std::ios::out | std::ios::binary) {
        auto mbr = read(0, 512);
        part_ = ld32(mbr.data() + 446 + 16 + 8);
        auto boot = read(part_ * 512ull, 512);
        heap_ = ld32(boot.data() + 88);
        root_ = ld32(boot.data() + 96);
        spc_ = 1u << boot[109];
    }
    uint32_t root() const { return root_; }
    uint32_t cluster_bytes() const { return spc_ * 512; }
    // Byte offset of the file entry named `name` in the folder at cluster `dir`.
    uint64_t find(uint32_t dir, const std::string& name) {
        uint64_t base = cluster_offset(dir);
        auto c = read(base, cluster_bytes());
        for(uint32_t o = 0; o + 96 <= c.size(); o += 32) {
            if(c[o] != 0x85) continue;
            uint32_t len = c[o + 32 + 3];
            std::string n;
            for(uint32_t i = 0; i < len; i++) n += static_cast<char>(c[o + 64 + (i / 15) * 32 + 2 + (i % 15) * 2]);
            if(n == name) return base + o;
        }
        return 0;
    }
    uint32_t first_cluster(uint64_t set) { return ld32(read(set + 32 + 20, 4).data()); }
    // Points the folder's entry at `cluster` (one cluster, through the FAT
    // unless `contig`) and fixes the set's checksum.
    void point(uint64_t set, uint32_t cluster, bool contig) {
        auto s = read(set, 32 * 19);
        uint32_t n = s[1] + 1u;
        s[32 + 1] = static_cast<uint8_t>(contig ? 0x03 : 0x01);
        st32(s.data() + 32 + 20, cluster);
        uint64_t size = cluster_bytes();
        for(int i = 0; i < 8; i++) s[32 + 8 + i] = s[32 + 24 + i] = static_cast<uint8_t>(size >> (8 * i));
        uint16_t sum = 0;
        for(uint32_t i = 0; i < n * 32; i++)
            if(i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + s[i]);
        s[2] = static_cast<uint8_t>(sum);
        s[3] = static_cast<uint8_t>(sum >> 8);
        f_.seekp(static_cast<std::streamoff>(set));
        f_.write(reinterpret_cast<const char*>(s.data()), n * 32);
        f_.flush();
    }

private:
    static uint32_t ld32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
    static void st32(uint8_t* p, uint32_t v) {
        for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint64_t cluster_offset(uint32_t c) const { return (part_ + heap_ + static_cast<uint64_t>(c - 2) * spc_) * 512; }
    std::vector<uint8_t> read(uint64_t off, size_t n) {
        std::vector<uint8_t> b(n);
        f_.seekg(static_cast<std::streamoff>(off));
        f_.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return b;
    }
    std::fstream f_;
    uint64_t part_ = 0;
    uint32_t heap_ = 0, root_ = 0, spc_ = 1;
};

TEST(CardTool, FolderLoopsEndWalksWithAnError) {
    fs::path dir = fs::path(test_data::scratch_dir()) / "card_tool_loops";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string img = (dir / "card.img").string(), err;
    {
        auto card = tools::CardImage::create(img, 320ull << 20, &err);
        ASSERT_TRUE(card) << err;
        ASSERT_TRUE(card->write_file("/ext/a/b/inner.txt", "x", 1, &err)) << err;
        ASSERT_TRUE(card->write_file("/ext/a/file.txt", "hello", 5, &err)) << err;
        ASSERT_TRUE(card->mkpath("/ext/c", &err)) << err;
    }
    {
        RawExfat raw(img);
        uint64_t a = raw.find(raw.root(), "a");
        ASSERT_NE(a, 0u);
        uint32_t a_clust = raw.first_cluster(a);
        uint64_t b = raw.find(a_clust, "b");
        ASSERT_NE(b, 0u);
        raw.point(b, a_clust, true);  // /ext/a/b is /ext/a again
        uint64_t c = raw.find(raw.root(), "c");
        ASSERT_NE(c, 0u);
        raw.point(c, raw.root(), false);  // /ext/c is /ext again
    }
    struct Case {
        std::string args;
        const char* says;
    };
    std::string out = (dir / "out").string();
    const Case cases[] = {
        {"ls " + img + " /ext/a -r", "/ext/a/b: folder loop, this is /ext/a again"},
        {"get " + img + " /ext/a " + out + "/a", "/ext/a/b: folder loop, this is /ext/a again"},
        {"rm " + img + " /ext/a -r", "/ext/a/b: folder loop, this is /ext/a again"},
        {"ls " + img + " /ext -r", "/ext/a/b: folder loop"},
        // The kit itself refuses a folder that leads back to the root.
        {"ls " + img + " /ext/c -r", "/ext/c"},
        {"get " + img + " /ext/c " + out + "/c", "/ext/c"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = tool(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // get made the folders down to the loop, and no more.
    size_t folders = 0;
    for(auto& e : fs::recursive_directory_iterator(out))
        if(e.is_directory()) folders++;
    EXPECT_LE(folders, 3u);
    // Nothing was removed: the files under the loop are still there.
    Result r = tool("cat " + img + " /ext/a/file.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello");
}

}  // namespace
