// vantrel-sweep: power cuts across the demo update on the simulated board.
//
// A reference run tells how many card blocks each stage writes. Each case
// then starts from the same fresh demo card, flash and board state, runs
// vantrel-sim with the power cut at one card block write (the block in
// flight torn), boots again from what the cut left (same card, flash and
// board state, boot mode as the device left it), and expects the second
// boot to complete the update and pass its checks, and both partitions of
// the card to pass fsck.exfat -n. Cases run in parallel; --shard I/N takes
// every N-th case, so several machines can share one sweep.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string sim = VANTREL_SIM_PATH;
    std::string work;
    unsigned jobs = 0;  // 0: the machine's cores
    unsigned shard = 1, shards = 1;
    uint64_t sample = 0;  // 0: every cut point
    uint32_t card_mb = 384;
    bool write_errors = false;  // a refused block write instead of a power cut
    bool keep_failed = false;
    bool verbose = false;
};

int usage(int code) {
    std::printf(
        "usage: vantrel-sweep [options]\n"
        "\n"
        "Cuts the power at card block writes of the demo update on the simulated\n"
        "board, the block in flight torn, then boots again from what the cut left:\n"
        "the second boot must complete the update and pass the simulator's checks,\n"
        "and both card partitions must pass fsck.exfat -n. Prints a table of cut\n"
        "points by stage and outcome; exit 0 when every case passed.\n"
        "\n"
        "  --sample K     K cut points spread over the run, the first and last\n"
        "                 write of every stage among them (default: every one)\n"
        "  --shard I/N    only cases I, I+N, I+2N, ... (1-based) of the selection\n"
        "  --jobs J       cases at once (default: the machine's cores)\n"
        "  --work DIR     working folder (default: a new one under /tmp, removed)\n"
        "  --write-errors instead of the power cut, the block write comes back with\n"
        "                 a CRC error once (the device then gives the card up for\n"
        "                 the rest of the run)\n"
        "  --card-mb N    size of the demo card (default 384)\n"
        "  --sim PATH     the vantrel-sim to run\n"
        "  --keep-failed  keep the folders of failed cases (in the working folder)\n"
        "  -v             one line per case\n");
    return code;
}

std::string quote(const std::string& s) {
    std::string r = "'";
    for(char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs a shell command, its output into `out`; returns the exit status.
int run(const std::string& cmd, std::string* out) {
    std::string full = cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if(!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if(out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Copies `count` bytes from offset `from` of `src` into a new file `dst`,
// keeping holes (card images are sparse).
bool copy_sparse(const std::string& src, uint64_t from, uint64_t count, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY);
    if(in < 0) return false;
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::ftruncate(out, (off_t)count) == 0;
    std::vector<char> buf(1 << 20);
    uint64_t end = from + count;
    off_t pos = (off_t)from;
    while(ok && (uint64_t)pos < end) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if(data < 0 || (uint64_t)data >= end) break;  // the rest is a hole
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if(hole < 0 || (uint64_t)hole > end) hole = (off_t)end;
        for(off_t p = data; ok && p < hole;) {
            size_t n = (size_t)std::min<off_t>((off_t)buf.size(), hole - p);
            ssize_t r = ::pread(in, buf.data(), n, p);
            ok = r > 0 && ::pwrite(out, buf.data(), (size_t)r, p - (off_t)from) == r;
            p += r > 0 ? r : 0;
        }
        pos = hole;
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

bool copy_file(const std::string& src, const std::string& dst) {
    struct stat st {};
    if(::stat(src.c_str(), &st) != 0) return false;
    return copy_sparse(src, 0, (uint64_t)st.st_size, dst);
}

struct Stage {
    int number;
    std::string name;
    uint64_t first_write;  // 1-based index of its first card block write
    uint64_t writes;
};

// The summary's stage table: "  11 Extracting resources  1640.6 ms  25580  14479  8587".
std::vector<Stage> parse_stages(const std::string& summary) {
    std::vector<Stage> stages;
    std::regex line(R"(\n +(\d+) (.+?) +[0-9.]+ ms +(\d+) +(\d+) +(\d+))");
    uint64_t written = 0;
    for(auto it = std::sregex_iterator(summary.begin(), summary.end(), line); it != std::sregex_iterator(); ++it) {
        Stage s{std::stoi((*it)[1]), (*it)[2], written + 1, std::stoull((*it)[5])};
        written += s.writes;
        stages.push_back(s);
    }
    return stages;
}

std::string field(const std::string& summary, const std::string& name) {
    std::smatch m;
    if(std::regex_search(summary, m, std::regex("\n" + name + ": +([^\n]*)"))) return m[1];
    return "";
}

struct Partition {
    uint64_t start, sectors;
};

std::vector<Partition> partitions(const std::string& card) {
    std::vector<Partition> parts;
    std::ifstream f(card, std::ios::binary);
    unsigned char mbr[512];
    if(!f.read((char*)mbr, 512) || mbr[510] != 0x55 || mbr[511] != 0xAA) return parts;
    for(int i = 0; i < 4; i++) {
        const unsigned char* e = mbr + 446 + 16 * i;
        uint32_t st = e[8] | e[9] << 8 | e[10] << 16 | (uint32_t)e[11] << 24;
        uint32_t n = e[12] | e[13] << 8 | e[14] << 16 | (uint32_t)e[15] << 24;
        if(e[4] != 0 && n != 0) parts.push_back({st, n});
    }
    return parts;
}

struct Case {
    uint64_t cut;  // card block write the power goes at
    int stage;
    std::string outcome;  // "ok" or what went wrong
    std::string detail;
};

// One cut point, start to finish. Returns "ok" or the failure.
std::string run_case(const Options& o, const std::string& base, Case* c) {
    std::string dir = o.work + "/case-" + std::to_string(c->cut);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string card = dir + "/card.img";
    if(!copy_file(base + "/card.img", card)) return "cannot copy the card";
    std::string common = quote(o.sim) + " --quiet --out " + quote(dir) + " --card " + quote(card);
    std::string out;
    // A cut run is not checked (the second boot is); a refused write may
    // come too late to stop the update, which then completes and must check
    // out, and it must never crash the device.
    int rc = run(common + (o.write_errors ? " --fault card-write-error=" : " --no-verify --fault card-power-loss=") +
                     std::to_string(c->cut),
                 &out);
    // After the update completed, the refused write may be the session
    // file's removal: the device resets on a complete install, the checks
    // find the file still there (exit 5), and the next boot must finish.
    bool cut = o.write_errors ? rc == 1 || rc == 5 : field(out, "outcome") == "power lost during the update";
    if(!cut && !(o.write_errors && rc == 0)) {
        c->detail = "first boot: exit " + std::to_string(rc) + ", " + field(out, "outcome");
        return "not cut";
    }
    if(cut) rc = run(common + " --boot-mode keep", &out);
    if(rc != 0) {
        c->detail = field(out, "outcome") + " / " + field(out, "status");
        size_t chk = out.find("[FAIL]");
        if(chk != std::string::npos) c->detail += " / " + out.substr(chk, out.find('\n', chk) - chk);
        return "second boot exit " + std::to_string(rc);
    }
    auto parts = partitions(card);
    if(parts.size() != 2) return "partition table lost";
    for(size_t i = 0; i < parts.size(); i++) {
        std::string img = dir + "/p" + std::to_string(i + 1) + ".img";
        if(!copy_sparse(card, parts[i].start * 512, parts[i].sectors * 512, img)) return "cannot extract a partition";
        rc = run("fsck.exfat -n " + quote(img), &out);
        fs::remove(img);
        if(rc != 0 || out.find("clean") == std::string::npos) {
            std::string last = out;
            while(!last.empty() && last.back() == '\n') last.pop_back();
            c->detail = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
            size_t err = out.find("ERROR");
            if(err != std::string::npos) c->detail = out.substr(err, out.find('\n', err) - err);
            return "fsck partition " + std::to_string(i + 1);
        }
    }
    return "ok";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-sweep: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if(a == "-h" || a == "--help") return usage(0);
        if(a == "--sample") {
            o.sample = std::strtoull(value().c_str(), nullptr, 10);
        } else if(a == "--shard") {
            std::string v = value();
            if(std::sscanf(v.c_str(), "%u/%u", &o.shard, &o.shards) != 2 || o.shards == 0 || o.shard < 1 ||
               o.shard > o.shards) {
                std::fprintf(stderr, "vantrel-sweep: --shard I/N with 1 <= I <= N\n");
                return 2;
            }
        } else if(a == "--jobs") {
            o.jobs = (unsigned)std::strtoul(value().c_str(), nullptr, 10);
        } else if(a == "--work") {
            o.work = value();
        } else if(a == "--card-mb") {
            o.card_mb = (uint32_t)std::strtoul(value().c_str(), nullptr, 10);
        } else if(a == "--sim") {
            o.sim = value();
        } else if(a == "--write-errors") {
            o.write_errors = true;
        } else if(a == "--keep-failed") {
            o.keep_failed = true;
        } else if(a == "-v") {
            o.verbose = true;
        } else {
            std::fprintf(stderr, "vantrel-sweep: unknown option %s\n", a.c_str());
            return usage(2);
        }
    }
    if(o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
    bool own_work = o.work.empty();
    if(own_work) {
        char tmpl[] = "/tmp/vantrel-sweep-XXXXXX";
        if(!mkdtemp(tmpl)) {
            std::perror("vantrel-sweep: mkdtemp");
            return 2;
        }
        o.work = tmpl;
    }
    fs::create_directories(o.work);
    std::string out;
    if(run("command -v fsck.exfat", &out) != 0) {
        std::fprintf(stderr, "vantrel-sweep: fsck.exfat is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }

    // The fresh demo card every case starts from, and the reference run.
    std::string base = o.work + "/base", ref = o.work + "/reference";
    fs::remove_all(base);
    if(run(quote(o.sim) + " --out " + quote(base) + " --demo-only --demo-card-mb " + std::to_string(o.card_mb), &out) != 0) {
        std::fprintf(stderr, "vantrel-sweep: making the demo card failed:\n%s", out.c_str());
        return 2;
    }
    fs::remove_all(ref);
    fs::create_directories(ref);
    if(!copy_file(base + "/card.img", ref + "/card.img")) {
        std::fprintf(stderr, "vantrel-sweep: cannot copy the card\n");
        return 2;
    }
    int rc = run(quote(o.sim) + " --quiet --out " + quote(ref) + " --card " + quote(ref + "/card.img"), &out);
    std::vector<Stage> stages = parse_stages(out);
    uint64_t total = 0;
    for(const Stage& s : stages) total += s.writes;
    if(rc != 0 || total == 0) {
        std::fprintf(stderr, "vantrel-sweep: the reference run failed (exit %d) or wrote nothing:\n%s", rc, out.c_str());
        return 2;
    }
    fs::remove_all(ref);

    // The cut points: every card block write, or a sample with each stage's
    // first and last write.
    std::vector<Case> all;
    auto stage_of = [&](uint64_t w) {
        for(const Stage& s : stages)
            if(w >= s.first_write && w < s.first_write + s.writes) return s.number;
        return 0;
    };
    std::vector<uint64_t> cuts;
    if(o.sample == 0 || o.sample >= total) {
        for(uint64_t w = 1; w <= total; w++) cuts.push_back(w);
    } else {
        for(const Stage& s : stages)
            if(s.writes) {
                cuts.push_back(s.first_write);
                cuts.push_back(s.first_write + s.writes - 1);
            }
        for(uint64_t k = 0; k < o.sample; k++) cuts.push_back(1 + (total - 1) * (2 * k + 1) / (2 * o.sample));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    for(size_t i = 0; i < cuts.size(); i++)
        if(i % o.shards == o.shard - 1) all.push_back({cuts[i], stage_of(cuts[i]), "", ""});
    std::printf("vantrel-sweep: %llu card block writes in the reference run; %zu cut points (shard %u/%u), %u at once\n",
                (unsigned long long)total, all.size(), o.shard, o.shards, o.jobs);
    std::fflush(stdout);

    std::atomic<size_t> next{0};
    std::mutex mu;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for(unsigned j = 0; j < o.jobs; j++)
        pool.emplace_back([&] {
            for(size_t i; (i = next++) < all.size();) {
                Case& c = all[i];
                c.outcome = run_case(o, base, &c);
                std::string dir = o.work + "/case-" + std::to_string(c.cut);
                if(c.outcome == "ok" || !o.keep_failed) fs::remove_all(dir);
                std::lock_guard<std::mutex> lk(mu);
                if(o.verbose || c.outcome != "ok")
                    std::printf("  cut at write %6llu (stage %2d): %s%s%s\n", (unsigned long long)c.cut, c.stage,
                                c.outcome.c_str(), c.detail.empty() ? "" : ": ", c.detail.c_str());
                std::fflush(stdout);
            }
        });
    for(auto& t : pool) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The table: cut points by stage and outcome.
    std::map<int, std::map<std::string, size_t>> table;
    std::map<std::string, size_t> totals;
    for(const Case& c : all) {
        table[c.stage][c.outcome]++;
        totals[c.outcome]++;
    }
    std::printf("\n| stage | card block writes | cut points | outcomes |\n|---|---|---|---|\n");
    for(const Stage& s : stages) {
        if(!table.count(s.number)) continue;
        size_t n = 0;
        std::string text;
        for(auto& [k, v] : table[s.number]) {
            n += v;
            text += (text.empty() ? "" : ", ") + std::to_string(v) + " " + k;
        }
        std::printf("| %d %s | %llu-%llu | %zu | %s |\n", s.number, s.name.c_str(), (unsigned long long)s.first_write,
                    (unsigned long long)(s.first_write + s.writes - 1), n, text.c_str());
    }
    size_t failed = all.size() - totals["ok"];
    std::printf("\n%zu passed, %zu failed (%.0f s)\n", totals["ok"], failed, secs);
    if(own_work && failed == 0) fs::remove_all(o.work);
    else if(failed) std::printf("working folder: %s\n", o.work.c_str());
    return failed == 0 ? 0 : 1;
}
