// vantrel-sweep: power cuts across the demo update on the simulated board.
//
// A reference run tells how many card blocks each stage writes, how many
// flash operations it ends and how long it takes. Each case then starts
// from the same fresh demo card, flash, board state and co-processor, runs
// vantrel-sim with one cut - at a card block write (the block in flight
// torn), after a flash operation, or at a moment of device time (the whole
// board, whatever it is doing: a co-processor upload, say) - boots again
// from what the cut left (same card, flash, board state and co-processor
// store, boot mode as the device left it), and expects the second boot to
// complete the update and pass the simulator's checks, both partitions of
// the card to pass fsck.exfat -n, and the card's files and folders, the
// flash and the co-processor's flash to be what the reference run left.
// Cases run in parallel; --shard I/N takes every N-th case, --table writes
// what a shard found and --merge makes one table of the shards' files.
#include <package_check.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A way to cut the run short. Index kinds count events of the reference
// run (1 = the first); the time kind takes milliseconds of device time. A
// battery that runs flat is one more time kind: its fault comes with the
// power model, and the board's lose_power() is how that model ends a run.
enum Counter { kCardWrites = 0, kFlashOperations = 1, kDeviceTime = 2 };

struct Kind {
    const char* name;
    const char* fault; // vantrel-sim --fault, the value appended
    Counter counter; // what its cut points count
    const char* unit; // the same, for the table
    const char* title;
    bool power_cut; // the first run must end with the power gone
    bool by_time() const { return counter == kDeviceTime; }
};

const Kind kKinds[] = {
    {"card", "card-power-loss=", kCardWrites, "card block writes", "power cut during a card block write, the block torn",
     true},
    {"flash", "flash-power-loss=", kFlashOperations, "flash operations", "power cut after a flash operation", true},
    {"time", "power-loss-at=", kDeviceTime, "device time (ms)",
     "the whole board loses power at a moment of device time", true},
    {"card-error", "card-write-error=", kCardWrites, "card block writes",
     "a card block write refused once (the device then gives the card up)", false},
};

const Kind* kind_named(const std::string& name) {
    for(const Kind& k : kKinds)
        if(name == k.name) return &k;
    return nullptr;
}

struct Options {
    std::string sim = VANTREL_SIM_PATH;
    std::string work;
    std::vector<const Kind*> kinds;
    unsigned jobs = 0; // 0: the machine's cores
    unsigned shard = 1, shards = 1;
    uint64_t sample = 0; // 0: every cut point
    double time_step_ms = 10;
    uint32_t card_mb = 384;
    std::string table_path;
    std::vector<std::string> merge;
    bool accept_honest = false;
    bool keep_failed = false;
    bool verbose = false;
};

int usage(int code) {
    std::printf(
        "usage: vantrel-sweep [options]\n"
        "       vantrel-sweep --merge TABLE... [--accept-honest-failures]\n"
        "\n"
        "Cuts the power during the demo update on the simulated board, then boots\n"
        "again from what the cut left (card, flash, board state, co-processor): the\n"
        "second boot must complete the update and pass the simulator's checks, and\n"
        "both card partitions must pass fsck.exfat -n. Prints a table of cut points\n"
        "by stage and outcome for each kind of cut; exit 0 when every case passed.\n"
        "\n"
        "  --kinds LIST   comma-separated, of (default: card,flash,time)\n"
        "                   card        the power goes during the N-th card block write,\n"
        "                               that block torn\n"
        "                   flash       the power goes after the N-th flash operation\n"
        "                   time        the whole board loses power at a device time\n"
        "                               (the co-processor's upload and install too)\n"
        "                   card-error  the N-th card block write comes back with a CRC\n"
        "                               error once (the device then gives the card up)\n"
        "  --write-errors same as --kinds card-error\n"
        "  --sample K     per kind, K cut points spread over the run, the first and\n"
        "                 last of every stage among them (default: every one)\n"
        "  --time-step MS without --sample, a time cut every MS of device time\n"
        "                 (default 10), beside the first and last moments of each stage\n"
        "  --shard I/N    only cases I, I+N, I+2N, ... (1-based) of the selection\n"
        "  --table FILE   also write the cases and the reference's stages to FILE\n"
        "  --merge FILES  no runs: one table from the --table files of shards (the\n"
        "                 exit status as if one machine had run them all)\n"
        "  --accept-honest-failures\n"
        "                 a second boot that fails with an error on screen passes\n"
        "                 (where a cut leaves what the update cannot mend by design);\n"
        "                 by default the demo update must always complete\n"
        "  --jobs J       cases at once (default: the machine's cores)\n"
        "  --work DIR     working folder (default: a new one under /tmp, removed)\n"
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
        if(data < 0 || (uint64_t)data >= end) break; // the rest is a hole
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

std::string field(const std::string& summary, const std::string& name) {
    std::smatch m;
    if(std::regex_search(summary, m, std::regex("\n" + name + ": +([^\n]*)"))) return m[1];
    return "";
}

// ---- the reference run ------------------------------------------------------

// A stage of the reference run and where each kind's cut points fall in
// it: [first, first + count) of the index kinds, [from_ms, to_ms) of time.
// Stage 0 is the start-up before the update's first report.
struct Stage {
    int number = 0;
    std::string name;
    uint64_t first[2] = {1, 1}, count[2] = {0, 0}; // card block writes, flash operations
    double from_ms = 0, to_ms = 0;
};

struct Reference {
    std::vector<Stage> stages;
    uint64_t total[2] = {0, 0};
    double end_ms = 0;
};

const char* kStageLine = R"(\n +(\d+) (.+?) +([0-9.]+) ms +\d+ +\d+ +(\d+) +(\d+))";

// From the summary's stage table ("  11 Extracting resources  760.0 ms  7155
// 7569  7833  0"), its card and flash totals and its device time.
bool parse_reference(const std::string& summary, Reference* ref) {
    std::smatch m;
    if(!std::regex_search(summary, m, std::regex(R"(\ncard: .* (\d+) written)"))) return false;
    ref->total[0] = std::stoull(m[1]);
    if(!std::regex_search(summary, m, std::regex(R"(\nflash: +(\d+) operations)"))) return false;
    ref->total[1] = std::stoull(m[1]);
    if(!std::regex_search(summary, m, std::regex(R"(\ndevice time: +([0-9.]+) ms)"))) return false;
    ref->end_ms = std::stod(m[1]);
    std::vector<Stage> stages(1);
    stages[0].name = "start-up";
    std::regex line(kStageLine);
    double sum_ms = 0;
    uint64_t sum[2] = {0, 0};
    for(auto it = std::sregex_iterator(summary.begin(), summary.end(), line); it != std::sregex_iterator(); ++it) {
        Stage s;
        s.number = std::stoi((*it)[1]);
        s.name = (*it)[2];
        s.to_ms = std::stod((*it)[3]); // its duration, for now
        s.count[0] = std::stoull((*it)[4]);
        s.count[1] = std::stoull((*it)[5]);
        sum_ms += s.to_ms;
        for(int k = 0; k < 2; k++) sum[k] += s.count[k];
        stages.push_back(s);
    }
    if(stages.size() < 2 || sum[0] > ref->total[0] || sum[1] > ref->total[1]) return false;
    // What came before the first stage is the start-up's.
    for(int k = 0; k < 2; k++) stages[0].count[k] = ref->total[k] - sum[k];
    stages[0].to_ms = std::max(0.0, ref->end_ms - sum_ms);
    uint64_t next[2] = {1, 1};
    double at = 0;
    for(Stage& s : stages) {
        for(int k = 0; k < 2; k++) {
            s.first[k] = next[k];
            next[k] += s.count[k];
        }
        double duration = s.to_ms;
        s.from_ms = at;
        s.to_ms = at += duration;
    }
    stages.back().to_ms = ref->end_ms;
    ref->stages = stages;
    return true;
}

// The stage the run was in when it ended: the last line of its stage table
// that is a stage of the reference run (not the error stage).
int last_stage(const std::string& summary, const Reference& ref) {
    int stage = 0;
    std::regex line(kStageLine);
    for(auto it = std::sregex_iterator(summary.begin(), summary.end(), line); it != std::sregex_iterator(); ++it) {
        const int n = std::stoi((*it)[1]);
        if(std::any_of(ref.stages.begin(), ref.stages.end(), [n](const Stage& s) { return s.number == n; })) stage = n;
    }
    return stage;
}

// What an update leaves: every file and folder of the card, the flash
// image and its option bytes, and the co-processor's store.
struct FinalState {
    sim::CardTree card;
    std::map<std::string, std::vector<uint8_t>> files; // by name in the output folder
};

std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool read_final(const std::string& dir, const std::string& card, FinalState* out, std::string* error) {
    {
        // The card reader works on one image at a time.
        static std::mutex one_card;
        std::lock_guard<std::mutex> lk(one_card);
        if(!sim::snapshot_card(card, &out->card, error)) return false;
    }
    for(const char* name : {"flash.bin", "flash.bin.options"})
        if(fs::exists(fs::path(dir) / name)) out->files[name] = slurp(fs::path(dir) / name);
    std::error_code ec;
    for(const auto& e : fs::directory_iterator(fs::path(dir) / "coproc", ec))
        out->files["coproc/" + e.path().filename().string()] = slurp(e.path());
    return true;
}

// The first way in which `got` is not `want`, or "".
std::string compare_final(const FinalState& want, const FinalState& got) {
    for(auto& [path, item] : want.card) {
        auto it = got.card.find(path);
        if(it == got.card.end()) return "card: " + path + " missing";
        if(it->second.directory != item.directory || it->second.size != item.size || it->second.crc != item.crc)
            return "card: " + path + " differs";
    }
    for(auto& [path, item] : got.card)
        if(!want.card.count(path)) return "card: " + path + " should not be there";
    for(auto& [name, bytes] : want.files) {
        auto it = got.files.find(name);
        if(it == got.files.end()) return name + " missing";
        if(it->second != bytes) return name + " differs";
    }
    for(auto& [name, bytes] : got.files)
        if(!want.files.count(name)) return name + " should not be there";
    return "";
}

// ---- cases --------------------------------------------------------------------

struct Case {
    const Kind* kind;
    double at; // the cut: an index of the reference run, or device ms
    int stage; // where it fell: the reference's stage, then the run's own
    std::string outcome; // "ok", "honest failure" or what went wrong
    std::string detail;
};

std::string value_text(const Case& c) {
    char text[40];
    if(c.kind->by_time())
        std::snprintf(text, sizeof(text), "%.3f", c.at);
    else
        std::snprintf(text, sizeof(text), "%llu", (unsigned long long)c.at);
    return text;
}

bool passes(const std::string& outcome, bool accept_honest) {
    return outcome == "ok" || (accept_honest && outcome == "honest failure");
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

std::string case_dir(const Options& o, const Case& c) {
    return o.work + "/case-" + c.kind->name + "-" + value_text(c);
}

// Both partitions under fsck.exfat -n: "" when clean, else the outcome.
std::string fsck_card(const std::string& dir, const std::string& card, Case* c) {
    auto parts = partitions(card);
    if(parts.size() != 2) return "partition table lost";
    std::string out;
    for(size_t i = 0; i < parts.size(); i++) {
        std::string img = dir + "/p" + std::to_string(i + 1) + ".img";
        if(!copy_sparse(card, parts[i].start * 512, parts[i].sectors * 512, img)) return "cannot extract a partition";
        int rc = run("fsck.exfat -n " + quote(img), &out);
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
    return "";
}

// One cut point, start to finish. Returns "ok", "honest failure" or the
// failure.
std::string run_case(const Options& o, const Reference& ref, const FinalState& want, const std::string& base,
                     Case* c) {
    const std::string dir = case_dir(o, *c);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string card = dir + "/card.img";
    if(!copy_file(base + "/card.img", card)) return "cannot copy the card";
    std::string common = quote(o.sim) + " --quiet --out " + quote(dir) + " --card " + quote(card);
    std::string out;
    const bool error_kind = !c->kind->power_cut;
    // A cut run is not checked (the second boot is). A refused write may
    // come too late to stop the update, which then completes and must check
    // out, and it must never crash the device.
    int rc = run(common + (error_kind ? "" : " --no-verify") + " --fault " + c->kind->fault + value_text(*c), &out);
    // Index kinds fall where the reference counted them; a time cut where
    // the run had got to (stage lengths are known to a tenth of a ms).
    if(c->kind->by_time()) c->stage = last_stage(out, ref);
    // After the update completed, the refused write may be the session
    // file's removal: the device resets on a complete install, the checks
    // find the file still there (exit 5), and the next boot must finish.
    bool cut = error_kind ? rc == 1 || rc == 5 : field(out, "outcome").rfind("power lost", 0) == 0;
    if(!cut && !(error_kind && rc == 0)) {
        c->detail = "first boot: exit " + std::to_string(rc) + ", " + field(out, "outcome");
        return "not cut";
    }
    if(cut) rc = run(common + " --boot-mode keep", &out);
    std::string outcome = "ok";
    if(rc == 1 && field(out, "status").find("#[") != std::string::npos &&
       field(out, "outcome").rfind("update failed", 0) == 0) {
        // The device says it failed and shows where: honest, if not done.
        outcome = "honest failure";
        c->detail = field(out, "status");
    } else if(rc != 0) {
        c->detail = field(out, "outcome") + " / " + field(out, "status");
        size_t chk = out.find("[FAIL]");
        if(chk != std::string::npos) c->detail += " / " + out.substr(chk, out.find('\n', chk) - chk);
        return rc == 5 ? "false success" : "second boot exit " + std::to_string(rc);
    }
    std::string fsck = fsck_card(dir, card, c);
    if(!fsck.empty()) return fsck;
    if(outcome != "ok") return outcome;
    // Exactly what an update without a cut leaves.
    FinalState got;
    std::string error;
    if(!read_final(dir, card, &got, &error)) {
        c->detail = error;
        return "wrong final state";
    }
    c->detail = compare_final(want, got);
    return c->detail.empty() ? "ok" : "wrong final state";
}

// The cut points of one kind: every one, or a sample with each stage's
// first and last.
std::vector<double> select_cuts(const Options& o, const Reference& ref, const Kind& kind) {
    std::vector<double> cuts;
    if(kind.by_time()) {
        const double end = ref.end_ms;
        for(const Stage& s : ref.stages) {
            const double width = s.to_ms - s.from_ms;
            if(width <= 0) continue;
            const double in = std::min(0.2, width / 4);
            cuts.push_back(std::max(s.from_ms + in, 0.001));
            cuts.push_back(s.to_ms - in);
        }
        if(o.sample) {
            for(uint64_t k = 0; k < o.sample; k++) cuts.push_back(end * (double)(2 * k + 1) / (double)(2 * o.sample));
        } else {
            for(double t = o.time_step_ms; t < end; t += o.time_step_ms) cuts.push_back(t);
        }
        // Whole microseconds, inside the run.
        for(double& t : cuts) t = std::min(std::round(t * 1000) / 1000, std::floor((end - 0.001) * 1000) / 1000);
    } else {
        const int k = kind.counter;
        const uint64_t total = ref.total[k];
        if(o.sample == 0 || o.sample >= total) {
            for(uint64_t w = 1; w <= total; w++) cuts.push_back((double)w);
        } else {
            for(const Stage& s : ref.stages)
                if(s.count[k]) {
                    cuts.push_back((double)s.first[k]);
                    cuts.push_back((double)(s.first[k] + s.count[k] - 1));
                }
            for(uint64_t i = 0; i < o.sample; i++) cuts.push_back((double)(1 + (total - 1) * (2 * i + 1) / (2 * o.sample)));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

int stage_of(const Reference& ref, const Kind& kind, double at) {
    for(const Stage& s : ref.stages) {
        const int k = kind.counter;
        if(kind.by_time() ? at >= s.from_ms && at < s.to_ms :
                            at >= (double)s.first[k] && at < (double)(s.first[k] + s.count[k]))
            return s.number;
    }
    return ref.stages.empty() ? 0 : ref.stages.back().number;
}

// ---- tables -------------------------------------------------------------------

// What a sweep found, or what the shards of one found together.
struct Results {
    std::map<std::string, Reference> refs; // by kind (all kinds share one reference)
    std::map<std::string, uint64_t> selected; // cases of each kind's whole selection
    std::vector<Case> cases;
};

std::string range_text(const Stage& s, const Kind& kind) {
    char text[64];
    if(kind.by_time()) {
        std::snprintf(text, sizeof(text), "%.1f-%.1f", s.from_ms, s.to_ms);
    } else {
        const int k = kind.counter;
        if(!s.count[k]) return "none";
        std::snprintf(text, sizeof(text), "%llu-%llu", (unsigned long long)s.first[k],
                      (unsigned long long)(s.first[k] + s.count[k] - 1));
    }
    return text;
}

// Prints a table per kind and the totals; returns the number of cases
// that did not pass.
size_t print_tables(const Results& r, bool accept_honest) {
    size_t failed = 0;
    std::map<std::string, std::map<std::string, size_t>> totals; // kind -> outcome -> cases
    for(const Kind& kind : kKinds) {
        auto ref = r.refs.find(kind.name);
        if(ref == r.refs.end()) continue;
        std::map<int, std::map<std::string, size_t>> table;
        size_t cases = 0;
        for(const Case& c : r.cases)
            if(c.kind == &kind) {
                table[c.stage][c.outcome]++;
                totals[kind.name][c.outcome]++;
                cases++;
                if(!passes(c.outcome, accept_honest)) failed++;
            }
        const int k = kind.counter;
        std::printf("\n%s (%s), %zu cut points", kind.title, kind.name, cases);
        if(kind.by_time())
            std::printf("; the reference run lasts %.1f ms\n", ref->second.end_ms);
        else
            std::printf(" of %llu %s in the reference run\n", (unsigned long long)ref->second.total[k], kind.unit);
        std::printf("\n| stage | %s | cut points | outcomes |\n|---|---|---|---|\n", kind.unit);
        std::string without;
        for(const Stage& s : ref->second.stages) {
            auto row = table.find(s.number);
            if(row == table.end()) {
                if(!kind.by_time() && !s.count[k]) without += (without.empty() ? "" : ", ") + std::to_string(s.number);
                if(kind.by_time() || !s.count[k]) continue;
            }
            size_t n = 0;
            std::string text;
            if(row != table.end())
                for(auto& [outcome, count] : row->second) {
                    n += count;
                    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
                }
            std::printf("| %d %s | %s | %zu | %s |\n", s.number, s.name.c_str(), range_text(s, kind).c_str(), n,
                        text.empty() ? "-" : text.c_str());
        }
        if(!without.empty()) std::printf("\nstages without %s: %s\n", kind.unit, without.c_str());
    }
    std::printf("\n| kind | cut points | ok | honest failures | other failures |\n|---|---|---|---|---|\n");
    for(auto& [kind, by_outcome] : totals) {
        // A plain reference: clang 14 does not let a lambda capture a
        // structured binding.
        const auto& outcomes = by_outcome;
        size_t n = 0, bad = 0;
        for(auto& [outcome, count] : outcomes) {
            n += count;
            if(outcome != "ok" && outcome != "honest failure") bad += count;
        }
        auto get = [&](const char* name) { return outcomes.count(name) ? outcomes.at(name) : 0; };
        std::printf("| %s | %zu | %zu | %zu | %zu |\n", kind.c_str(), n, get("ok"), get("honest failure"), bad);
    }
    // Each case that did not simply complete, in order.
    std::vector<const Case*> odd;
    for(const Case& c : r.cases)
        if(c.outcome != "ok") odd.push_back(&c);
    std::sort(odd.begin(), odd.end(),
              [](const Case* a, const Case* b) { return a->kind != b->kind ? a->kind < b->kind : a->at < b->at; });
    if(!odd.empty()) std::printf("\ncases that did not complete:\n");
    const bool honest = std::any_of(odd.begin(), odd.end(), [](const Case* c) { return c->outcome == "honest failure"; });
    if(honest && !accept_honest)
        std::printf("  (the demo update must complete after every cut: an honest failure counts as failed\n"
                    "  unless --accept-honest-failures)\n");
    for(const Case* c : odd)
        std::printf("  %s %s (stage %d): %s%s%s\n", c->kind->name, value_text(*c).c_str(), c->stage,
                    c->outcome.c_str(), c->detail.empty() ? "" : ": ", c->detail.c_str());
    return failed;
}

// The table file: tab-separated lines of what one shard knows.
//   stage      KIND NUMBER NAME FIRST_CARD COUNT_CARD FIRST_FLASH COUNT_FLASH FROM_MS TO_MS
//   reference  KIND CARD_WRITES FLASH_OPERATIONS END_MS
//   selection  KIND CASES
//   case       KIND CUT STAGE OUTCOME DETAIL
std::string clean(std::string s) {
    for(char& c : s)
        if(c == '\t' || c == '\n') c = ' ';
    return s;
}

bool write_table(const std::string& path, const Results& r, std::string* error) {
    std::ofstream f(path);
    f << "vantrel-sweep table\t1\n";
    char line[512];
    for(auto& [kind, ref] : r.refs) {
        std::snprintf(line, sizeof(line), "reference\t%s\t%llu\t%llu\t%.3f\n", kind.c_str(),
                      (unsigned long long)ref.total[0], (unsigned long long)ref.total[1], ref.end_ms);
        f << line;
        for(const Stage& s : ref.stages) {
            std::snprintf(line, sizeof(line), "stage\t%s\t%d\t%s\t%llu\t%llu\t%llu\t%llu\t%.3f\t%.3f\n", kind.c_str(),
                          s.number, clean(s.name).c_str(), (unsigned long long)s.first[0],
                          (unsigned long long)s.count[0], (unsigned long long)s.first[1],
                          (unsigned long long)s.count[1], s.from_ms, s.to_ms);
            f << line;
        }
        f << "selection\t" << kind << "\t" << r.selected.at(kind) << "\n";
    }
    for(const Case& c : r.cases)
        f << "case\t" << c.kind->name << "\t" << value_text(c) << "\t" << c.stage << "\t" << clean(c.outcome) << "\t"
          << clean(c.detail) << "\n";
    f.close();
    if(!f) *error = "cannot write " + path;
    return (bool)f;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while(std::getline(ss, part, '\t')) parts.push_back(part);
    if(!line.empty() && line.back() == '\t') parts.push_back("");
    return parts;
}

// Adds one shard's table; false with a sentence when it is not one or does
// not fit the others (another reference run, another selection).
bool read_table(const std::string& path, Results* r, std::set<std::pair<std::string, std::string>>* seen,
                std::string* error) {
    std::ifstream f(path);
    std::string line;
    if(!f || !std::getline(f, line) || line != "vantrel-sweep table\t1") {
        *error = path + ": not a vantrel-sweep table";
        return false;
    }
    std::map<std::string, Reference> refs;
    std::map<std::string, uint64_t> selected;
    size_t number = 1;
    while(std::getline(f, line)) {
        number++;
        std::vector<std::string> p = split_tabs(line);
        const Kind* kind = p.size() > 1 ? kind_named(p[1]) : nullptr;
        auto bad = [&] {
            *error = path + ":" + std::to_string(number) + ": not understood";
            return false;
        };
        if(!kind) return bad();
        try {
            if(p[0] == "reference" && p.size() == 5) {
                Reference& ref = refs[p[1]];
                ref.total[0] = std::stoull(p[2]);
                ref.total[1] = std::stoull(p[3]);
                ref.end_ms = std::stod(p[4]);
            } else if(p[0] == "stage" && p.size() == 10) {
                Stage s;
                s.number = std::stoi(p[2]);
                s.name = p[3];
                s.first[0] = std::stoull(p[4]);
                s.count[0] = std::stoull(p[5]);
                s.first[1] = std::stoull(p[6]);
                s.count[1] = std::stoull(p[7]);
                s.from_ms = std::stod(p[8]);
                s.to_ms = std::stod(p[9]);
                refs[p[1]].stages.push_back(s);
            } else if(p[0] == "selection" && p.size() == 3) {
                selected[p[1]] = std::stoull(p[2]);
            } else if(p[0] == "case" && p.size() == 6) {
                Case c{kind, std::stod(p[2]), std::stoi(p[3]), p[4], p[5]};
                if(seen->insert({p[1], p[2]}).second) r->cases.push_back(c);
            } else {
                return bad();
            }
        } catch(...) {
            return bad();
        }
    }
    for(auto& [kind, ref] : refs) {
        auto it = r->refs.find(kind);
        if(it == r->refs.end()) {
            r->refs[kind] = ref;
            r->selected[kind] = selected[kind];
            continue;
        }
        const Reference& have = it->second;
        bool same = have.total[0] == ref.total[0] && have.total[1] == ref.total[1] &&
                    have.stages.size() == ref.stages.size() && r->selected[kind] == selected[kind];
        for(size_t i = 0; same && i < ref.stages.size(); i++)
            same = have.stages[i].number == ref.stages[i].number && have.stages[i].count[0] == ref.stages[i].count[0] &&
                   have.stages[i].count[1] == ref.stages[i].count[1];
        if(!same) {
            *error = path + ": another reference run or selection than the tables before it (" + kind + ")";
            return false;
        }
    }
    return true;
}

int merge_tables(const Options& o) {
    Results r;
    std::set<std::pair<std::string, std::string>> seen;
    std::string error;
    for(const std::string& path : o.merge)
        if(!read_table(path, &r, &seen, &error)) {
            std::fprintf(stderr, "vantrel-sweep: %s\n", error.c_str());
            return 2;
        }
    std::printf("vantrel-sweep: %zu cases from %zu tables\n", r.cases.size(), o.merge.size());
    size_t failed = print_tables(r, o.accept_honest);
    size_t missing = 0;
    for(auto& [kind, n] : r.selected) {
        size_t have = 0;
        for(const Case& c : r.cases) have += std::strcmp(c.kind->name, kind.c_str()) == 0;
        if(have < n) {
            std::printf("\n%s: %zu of the selection's %llu cases are in no table (a shard missing?)\n", kind.c_str(),
                        (size_t)n - have, (unsigned long long)n);
            missing += n - have;
        }
    }
    std::printf("\n%zu passed, %zu failed%s\n", r.cases.size() - failed, failed,
                missing ? ", cases missing" : "");
    return failed == 0 && missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool merging = false;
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
        } else if(a == "--kinds") {
            std::stringstream ss(value());
            std::string name;
            while(std::getline(ss, name, ',')) {
                const Kind* k = kind_named(name);
                if(!k) {
                    std::fprintf(stderr, "vantrel-sweep: unknown kind of cut '%s'\n", name.c_str());
                    return 2;
                }
                if(std::find(o.kinds.begin(), o.kinds.end(), k) == o.kinds.end()) o.kinds.push_back(k);
            }
        } else if(a == "--write-errors") {
            o.kinds = {kind_named("card-error")};
        } else if(a == "--time-step") {
            o.time_step_ms = std::strtod(value().c_str(), nullptr);
            if(!(o.time_step_ms >= 0.001)) {
                std::fprintf(stderr, "vantrel-sweep: --time-step takes milliseconds, at least 0.001\n");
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
        } else if(a == "--table") {
            o.table_path = value();
        } else if(a == "--merge") {
            merging = true;
            while(i + 1 < argc && argv[i + 1][0] != '-') o.merge.push_back(argv[++i]);
        } else if(a == "--accept-honest-failures") {
            o.accept_honest = true;
        } else if(a == "--keep-failed") {
            o.keep_failed = true;
        } else if(a == "-v") {
            o.verbose = true;
        } else {
            std::fprintf(stderr, "vantrel-sweep: unknown option %s\n", a.c_str());
            return usage(2);
        }
    }
    if(merging) {
        if(o.merge.empty()) {
            std::fprintf(stderr, "vantrel-sweep: --merge needs the tables of the shards\n");
            return 2;
        }
        return merge_tables(o);
    }
    if(o.kinds.empty()) o.kinds = {kind_named("card"), kind_named("flash"), kind_named("time")};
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
    std::string base = o.work + "/base", ref_dir = o.work + "/reference";
    fs::remove_all(base);
    if(run(quote(o.sim) + " --out " + quote(base) + " --demo-only --demo-card-mb " + std::to_string(o.card_mb), &out) != 0) {
        std::fprintf(stderr, "vantrel-sweep: making the demo card failed:\n%s", out.c_str());
        return 2;
    }
    fs::remove_all(ref_dir);
    fs::create_directories(ref_dir);
    if(!copy_file(base + "/card.img", ref_dir + "/card.img")) {
        std::fprintf(stderr, "vantrel-sweep: cannot copy the card\n");
        return 2;
    }
    int rc = run(quote(o.sim) + " --quiet --out " + quote(ref_dir) + " --card " + quote(ref_dir + "/card.img"), &out);
    Reference ref;
    if(rc != 0 || !parse_reference(out, &ref) || ref.total[0] == 0) {
        std::fprintf(stderr, "vantrel-sweep: the reference run failed (exit %d), wrote nothing to the card or has no"
                             " summary this sweep reads:\n%s",
                     rc, out.c_str());
        return 2;
    }
    FinalState want;
    std::string error;
    if(!read_final(ref_dir, ref_dir + "/card.img", &want, &error)) {
        std::fprintf(stderr, "vantrel-sweep: the reference run's card: %s\n", error.c_str());
        return 2;
    }
    fs::remove_all(ref_dir);

    // Every kind's cut points, then this shard's share of all of them.
    Results results;
    std::vector<Case> selection;
    for(const Kind* kind : o.kinds) {
        results.refs[kind->name] = ref;
        std::vector<double> cuts = select_cuts(o, ref, *kind);
        results.selected[kind->name] = cuts.size();
        for(double at : cuts) selection.push_back({kind, at, stage_of(ref, *kind, at), "", ""});
    }
    std::vector<Case>& all = results.cases;
    for(size_t i = 0; i < selection.size(); i++)
        if(i % o.shards == o.shard - 1) all.push_back(selection[i]);
    std::printf("vantrel-sweep: reference run %.1f ms, %llu card block writes, %llu flash operations; %zu cut points"
                " (shard %u/%u), %u at once\n",
                ref.end_ms, (unsigned long long)ref.total[0], (unsigned long long)ref.total[1], all.size(), o.shard,
                o.shards, o.jobs);
    std::fflush(stdout);

    std::atomic<size_t> next{0}, done{0}, bad{0};
    std::mutex mu;
    auto t0 = std::chrono::steady_clock::now();
    // A long sweep tells how far it is, on stderr, once a minute.
    std::atomic<bool> finished{false};
    std::thread progress([&] {
        auto last = std::chrono::steady_clock::now();
        while(!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto now = std::chrono::steady_clock::now();
            if(now - last < std::chrono::seconds(60) || finished) continue;
            last = now;
            const double secs = std::chrono::duration<double>(now - t0).count();
            const size_t n = done;
            std::fprintf(stderr, "vantrel-sweep: %zu of %zu cases done, %zu failed, %.0f s, about %.0f s to go\n", n,
                         all.size(), (size_t)bad, secs, n ? secs * (double)(all.size() - n) / (double)n : 0.0);
        }
    });
    std::vector<std::thread> pool;
    for(unsigned j = 0; j < o.jobs; j++)
        pool.emplace_back([&] {
            for(size_t i; (i = next++) < all.size();) {
                Case& c = all[i];
                c.outcome = run_case(o, ref, want, base, &c);
                const bool ok = passes(c.outcome, o.accept_honest);
                if(ok || !o.keep_failed) fs::remove_all(case_dir(o, c));
                done++;
                bad += !ok;
                std::lock_guard<std::mutex> lk(mu);
                if(o.verbose || c.outcome != "ok")
                    std::printf("  %s cut at %s (stage %2d): %s%s%s\n", c.kind->name, value_text(c).c_str(), c.stage,
                                c.outcome.c_str(), c.detail.empty() ? "" : ": ", c.detail.c_str());
                std::fflush(stdout);
            }
        });
    for(auto& t : pool) t.join();
    finished = true;
    progress.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    size_t failed = print_tables(results, o.accept_honest);
    std::printf("\n%zu passed, %zu failed (%.0f s)\n", all.size() - failed, failed, secs);
    if(!o.table_path.empty()) {
        if(!write_table(o.table_path, results, &error)) {
            std::fprintf(stderr, "vantrel-sweep: %s\n", error.c_str());
            return 2;
        }
    }
    if(own_work && failed == 0) fs::remove_all(o.work);
    else if(failed) std::printf("working folder: %s\n", o.work.c_str());
    return failed == 0 ? 0 : 1;
}
