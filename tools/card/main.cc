// vantrel-card: makes and inspects card images with the device's layout.
#include "bat_cal_file.h"
#include "card_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tools::CardImage;

namespace {

// Returns the code it was given so that main can print and leave in one statement. The text is a
// printf format: a literal percent sign must be doubled, and the one %s takes the device path.
int usage(int code) {
    std::printf(
        "usage: vantrel-card <command> IMAGE [arguments]\n"
        "\n"
        "Card images are raw cards: an MBR with a 256 MiB backup partition\n"
        "(/bkp) and a data partition (/ext), both exFAT, as the device lays out\n"
        "a fresh card. Paths on the card start with /ext or /bkp.\n"
        "\n"
        "  create IMAGE SIZE          new sparse image (SIZE like 1G, 512M, 8G)\n"
        "  info IMAGE                 partitions and what the device would see\n"
        "  ls IMAGE [PATH] [-r]       list a folder (recursively with -r)\n"
        "  put IMAGE LOCAL PATH       copy a file or folder onto the card\n"
        "  get IMAGE PATH LOCAL       copy a file or folder off the card\n"
        "  rm IMAGE PATH [-r]         remove a file or (with -r) a folder\n"
        "  mkdir IMAGE PATH           make a folder with its parents\n"
        "  cat IMAGE PATH             print a file\n"
        "  bat-cal IMAGE [CURVES.csv] [--range MA] [--tolerance PCT]\n"
        "                             write the battery calibration file the\n"
        "                             device loads (%s): one curve per\n"
        "                             line of CURVES.csv, mV from 0 %% to 100 %%\n"
        "                             charge, the most negative current first;\n"
        "                             without CURVES.csv the firmware's built-in\n"
        "                             curves\n",
        tools::kBatCalDevicePath);
    return code;
}

// Takes a number, fractions included, with an optional one-letter binary unit, and rounds down to
// whole sectors: "1.5G" is 1610612736, "1000" becomes 512, and "1GB" is refused because its unit
// is longer than one letter.
bool parse_size(const std::string& s, uint64_t* out) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if(!end || end == s.c_str() || v <= 0) return false;
    std::string unit(end);
    uint64_t mul = 1;
    if(unit == "K" || unit == "k") mul = 1ULL << 10;
    else if(unit == "M" || unit == "m") mul = 1ULL << 20;
    else if(unit == "G" || unit == "g") mul = 1ULL << 30;
    else if(!unit.empty()) return false;
    *out = (uint64_t)(v * (double)mul) / 512 * 512;
    return true;
}

// `dest` names the copy itself, not a folder to put it into: the contents of a local folder land
// directly in `dest`, and a file is written as `dest`.
bool put(CardImage& card, const fs::path& local, const std::string& dest, std::string* err) {
    if(fs::is_directory(local)) {
        // Made even when the local folder is empty, so that empty folders are copied too.
        if(!card.mkpath(dest, err)) return false;
        for(auto& e : fs::directory_iterator(local))
            if(!put(card, e.path(), dest + "/" + e.path().filename().string(), err)) return false;
        return true;
    }
    std::ifstream in(local, std::ios::binary);
    if(!in) {
        *err = "cannot read " + local.string();
        return false;
    }
    // The extra parentheses around the first iterator matter: without them this line would declare
    // a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return card.write_file(dest, bytes.data(), bytes.size(), err);
}

// Folders from the walk's start down to the current one: a folder met
// again is a loop on a damaged card, where the walk would never end.
using Above = std::vector<std::pair<uint64_t, std::string>>;

// Call it before reading a folder in a recursive walk. On success the path has been pushed and the
// caller must pop it when done with that folder; on failure nothing was pushed.
bool enter(CardImage& card, const std::string& path, Above* above, std::string* err) {
    uint64_t id;
    if(!card.folder_id(path, &id, err)) return false;
    *err = CardImage::loop_error(path, id, *above);
    if(!err->empty()) return false;
    above->push_back({id, path});
    return true;
}

// Mirrors put: a folder's contents go directly into `local`. A failure returns without popping
// `above`, which is harmless because the whole walk stops and the list is dropped.
bool get(CardImage& card, const std::string& src, const fs::path& local, Above* above, std::string* err) {
    if(card.is_directory(src)) {
        if(!enter(card, src, above, err)) return false;
        std::error_code ec;
        fs::create_directories(local, ec);
        std::vector<tools::CardEntry> entries;
        // The listing is complete before the descent starts, so no kit folder stays open across
        // the recursion.
        if(!card.list(src, &entries, err)) return false;
        for(auto& e : entries)
            if(!get(card, src + "/" + e.name, local / e.name, above, err)) return false;
        above->pop_back();
        return true;
    }
    std::vector<uint8_t> bytes;
    if(!card.read_file(src, &bytes, err)) return false;
    std::ofstream out(local, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    // A stream that failed to open ignores the write and keeps its error state, so one test after
    // the write catches both.
    if(!out) {
        *err = "cannot write " + local.string();
        return false;
    }
    return true;
}

// `above` is used only when recursive; a plain listing opens one folder and cannot loop.
bool ls(CardImage& card, const std::string& path, bool recursive, int depth, Above* above, std::string* err) {
    if(recursive && !enter(card, path, above, err)) return false;
    std::vector<tools::CardEntry> entries;
    if(!card.list(path, &entries, err)) return false;
    for(auto& e : entries) {
        // The width argument pads an empty string to two spaces per level, so an entry at depth 2
        // starts after four.
        std::printf("%*s%s%s", depth * 2, "", e.name.c_str(), e.directory ? "/" : "");
        if(!e.directory) std::printf("  %llu", (unsigned long long)e.size);
        std::printf("\n");
        if(recursive && e.directory && !ls(card, path + "/" + e.name, true, depth + 1, above, err)) return false;
    }
    if(recursive) above->pop_back();
    return true;
}

// Starts from the built-in calibration and lays the CSV and then the options over it, so an option
// wins wherever it stands on the command line. The curves are encoded before anything is written,
// and refused ones leave the card as it was.
bool write_bat_cal(CardImage& card, const std::vector<std::string>& args, std::string* err) {
    tools::BatCal cal = tools::builtin_bat_cal();
    std::string csv;
    // -1 stands for an option that was not given, because a tolerance of 0 is accepted.
    long range = -1, tolerance = -1;
    for(size_t i = 0; i < args.size(); i++) {
        // Reads the argument after the option and moves `i` onto it, so that the loop's own step
        // goes past both. The whole text must be a number from 0 to 65535, which makes the later
        // casts to uint16_t lossless: "3500" passes, "35x" and "-1" do not.
        auto number = [&](long* out) {
            if(i + 1 >= args.size()) return false;
            char* end = nullptr;
            *out = std::strtol(args[++i].c_str(), &end, 10);
            return end && !*end && *out >= 0 && *out <= 0xFFFF;
        };
        if(args[i] == "--range") {
            if(!number(&range) || range == 0) {
                *err = "--range needs a current in mA (1..65535)";
                return false;
            }
        } else if(args[i] == "--tolerance") {
            if(!number(&tolerance)) {
                *err = "--tolerance needs a percentage";
                return false;
            }
        } else if(csv.empty()) {
            // The first argument that is not a known option is the curves file; a second one is an
            // error.
            csv = args[i];
        } else {
            *err = "one curves file only";
            return false;
        }
    }
    if(!csv.empty()) {
        std::ifstream in(csv);
        if(!in) {
            *err = "cannot read " + csv;
            return false;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if(!tools::parse_bat_cal_csv(text, &cal, err)) {
            *err = csv + ": " + *err;
            return false;
        }
    }
    // Applied after the CSV has been parsed, because parsing writes into the same `cal`.
    if(range >= 0) cal.current_range_ma = (uint16_t)range;
    if(tolerance >= 0) cal.tolerance_percent = (uint16_t)tolerance;
    std::vector<uint8_t> bytes;
    if(!tools::encode_bat_cal(cal, &bytes, err)) return false;
    std::string path = tools::kBatCalDevicePath;
    if(!card.mkpath(path.substr(0, path.rfind('/')), err) || !card.write_file(path, bytes.data(), bytes.size(), err))
        return false;
    std::printf("%s: %zu curves of %zu points, -%u..%u mA, tolerance %u %%\n", path.c_str(), cal.curves.size(),
                cal.curves[0].size(), cal.current_range_ma, cal.current_range_ma, cal.tolerance_percent);
    return true;
}

} // namespace

// Exit codes: 0 for success, 1 when the image or the operation failed, 2 for a wrong command line.
// Returning, rather than exiting, lets the card's destructor unmount and sync the image.
int main(int argc, char** argv) {
    if(argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage(argc < 2 ? 2 : 0);
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    bool recursive = false;
    // Takes -r out wherever it stands, so the positions used below hold: in "ls card.img -r
    // /ext/a" the path is still args[1].
    for(auto it = args.begin(); it != args.end();) {
        if(*it == "-r") {
            recursive = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    // Counts the image as an argument, so need(3) asks for the image and two more. std::exit skips
    // the destructors of main's locals; that is why it is called before a command starts to change
    // the card.
    auto need = [&](size_t n) {
        if(args.size() < n) {
            std::fprintf(stderr, "vantrel-card %s: missing arguments (see --help)\n", cmd.c_str());
            std::exit(2);
        }
    };
    std::string err;
    // Handled before the common open below, which needs an image that already exists.
    if(cmd == "create") {
        need(2);
        uint64_t bytes = 0;
        if(!parse_size(args[1], &bytes)) {
            std::fprintf(stderr, "vantrel-card create: bad size '%s' (examples: 1G, 512M)\n", args[1].c_str());
            return 2;
        }
        auto card = CardImage::create(args[0], bytes, &err);
        if(!card) {
            std::fprintf(stderr, "vantrel-card create: %s\n", err.c_str());
            return 1;
        }
        std::printf("%s: %llu bytes, /bkp and /ext formatted exFAT\n", args[0].c_str(), (unsigned long long)bytes);
        return 0;
    }
    need(1);
    auto card = CardImage::open(args[0], &err);
    if(!card) {
        std::fprintf(stderr, "vantrel-card %s: %s\n", cmd.c_str(), err.c_str());
        return 1;
    }
    bool ok = true;
    if(cmd == "info") {
        std::printf("image: %s, %llu sectors of 512 bytes\n", args[0].c_str(), (unsigned long long)(card->size_bytes() / 512));
        const char* names[2] = {"/bkp (partition 1)", "/ext (partition 2)"};
        for(int v = 0; v < 2; v++) {
            tools::CardVolumeInfo i = card->volume_info(v);
            // The second number is one past the last sector: a start of 2048 with 1000 sectors
            // prints 2048..3048.
            std::printf("%s: sectors %u..%u, ", names[v], i.first_sector, i.first_sector + i.sectors);
            if(!i.mounted) {
                std::printf("no file system the device can mount\n");
                // A volume that does not mount is a finding, not a failure; the other one is still
                // shown and the exit code stays 0.
                continue;
            }
            // As the device reports it: KiB rounded down to multiples of 512.
            uint64_t kb_total = i.total_bytes / 512 / 1024 * 512;
            // 3,000,000 bytes are 5859 sectors, five full groups of 1024, and so 2560 KiB.
            uint64_t kb_free = i.free_bytes / 512 / 1024 * 512;
            std::printf("%s, cluster %u bytes, %llu KiB total, %llu KiB free, label '%s'\n", i.fs_type.c_str(),
                        i.cluster_bytes, (unsigned long long)kb_total, (unsigned long long)kb_free, i.label.c_str());
        }
    } else if(cmd == "ls") {
        Above above;
        // Without a path the data partition is listed, not both.
        ok = ls(*card, args.size() > 1 ? args[1] : "/ext", recursive, 0, &above, &err);
    } else if(cmd == "put") {
        need(3);
        ok = put(*card, args[1], args[2], &err);
    } else if(cmd == "get") {
        need(3);
        Above above;
        ok = get(*card, args[1], args[2], &above, &err);
    } else if(cmd == "rm") {
        need(2);
        ok = card->remove(args[1], recursive, &err);
    } else if(cmd == "mkdir") {
        need(2);
        ok = card->mkpath(args[1], &err);
    } else if(cmd == "cat") {
        need(2);
        std::vector<uint8_t> bytes;
        // The file is read completely before any output, so a failed read leaves standard output
        // empty.
        ok = card->read_file(args[1], &bytes, &err);
        if(ok) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else if(cmd == "bat-cal") {
        // Drops the image name, so that it is not taken for the curves file.
        ok = write_bat_cal(*card, std::vector<std::string>(args.begin() + 1, args.end()), &err);
    } else {
        std::fprintf(stderr, "vantrel-card: unknown command '%s' (see --help)\n", cmd.c_str());
        return 2;
    }
    if(!ok) {
        std::fprintf(stderr, "vantrel-card %s: %s\n", cmd.c_str(), err.c_str());
        return 1;
    }
    return 0;
}
