// vantrel-pack: builds an update package from its parts, into a folder or
// straight onto a card image.
#include "demo.h"

#include <card_image.h>
#include <package_builder.h>
#include <package_checker.h>
#include <version/version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Hands the code back so that callers can print the help and leave in one return statement.
int usage(int code) {
    std::printf(
        "usage: vantrel-pack [options] (--out FOLDER | --card IMAGE)\n"
        "       vantrel-pack --demo (--out FOLDER | --card IMAGE)\n"
        "       vantrel-pack check [--target N] (FOLDER | IMAGE)\n"
        "\n"
        "Builds an update package: the DfuSe file of the main firmware, the\n"
        "co-processor images, the resource archive with its resource manifest,\n"
        "the JSON manifest with the stage CRC-32, the update pointer and\n"
        "optionally a session file.\n"
        "\n"
        "check reads a package (a folder standing for the card's /ext, or a card\n"
        "image) as the device will and lists every place where the device will\n"
        "fail or do something other than meant - a pointer ending in a line break,\n"
        "a manifest value of the wrong JSON type, numbers the device truncates,\n"
        "DfuSe elements outside the flash, links in the archive, a folder entry\n"
        "over a file, ... Exit status 0 when it finds nothing, 1 when it does.\n"
        "\n"
        "  --stage FILE          update-stage image (required)\n"
        "  --firmware FILE       main firmware binary (becomes a DfuSe file)\n"
        "  --address ADDR        its load address (default 0x08000000)\n"
        "  --radio FILE          co-processor radio image\n"
        "  --app FILE            co-processor application image\n"
        "  --resources FOLDER    resource folder (becomes a ustar archive)\n"
        "  --resources-version V version text of the resource set\n"
        "  --target N            hardware target (default: this build's, %u)\n"
        "  --name TEXT           update name stored in the manifest\n"
        "  --folder PATH         package folder on the card (default /ext/update)\n"
        "  --session LIST        write a session file selecting only these parts:\n"
        "                        comma-separated from firmware,radio,app,resources\n"
        "                        (\"none\" for none)\n"
        "  --demo                the demo package (generated inputs)\n"
        "  --work FOLDER         where --demo writes its inputs (default: next to\n"
        "                        the output)\n"
        "  --out FOLDER          write the package into FOLDER, which stands for\n"
        "                        the card's /ext\n"
        "  --card IMAGE          write it onto a card image\n"
        "  --create-card SIZE    with --card: make a fresh image of SIZE (e.g. 1G)\n",
        (unsigned)version_get_target(version_get()));
    return code;
}

// Base 0 lets the prefix choose the notation: 0x08000000 is hexadecimal, 4096 decimal, 010 octal.
// The value is held in 64 bits for the range check, so 0x100000000 is refused instead of being cut
// to 0. *out is written only on success.
bool parse_u32(const char* s, uint32_t* out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    if(!end || *end || v > 0xFFFFFFFFULL) return false;
    *out = (uint32_t)v;
    return true;
}

// Reads a positive number, fractions included, with an optional G or M, and rounds it down to
// whole 512-byte units. 1.5G gives 1610612736; a plain 1000 gives 512, because the cast to an
// integer comes before the division.
bool parse_size(const std::string& s, uint64_t* out) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if(!end || end == s.c_str() || v <= 0) return false;
    std::string unit(end);
    // A zero multiplier marks an unknown unit. The match is exact, so "1g" and "1GB" are both
    // refused.
    uint64_t mul = unit == "G" ? 1ULL << 30 : unit == "M" ? 1ULL << 20 : unit.empty() ? 1 : 0;
    if(!mul) return false;
    *out = (uint64_t)(v * (double)mul) / 512 * 512;
    return true;
}

// Turns on just the listed parts. The flags must be cleared first, because a default SessionFlags
// has all four set. "none" is accepted only as the whole list; inside a longer list it counts as
// an unknown part.
bool parse_session(const std::string& list, package::SessionFlags* flags) {
    *flags = {false, false, false, false};
    if(list == "none") return true;
    size_t start = 0;
    // The <= lets an empty last part be seen and refused, as in "radio,". For "radio,app" the
    // parts start at 0 and 6; the second ends at 9, which moves start to 10 and ends the loop.
    while(start <= list.size()) {
        size_t end = list.find(',', start);
        if(end == std::string::npos) end = list.size();
        std::string part = list.substr(start, end - start);
        if(part == "firmware")
            flags->do_update_u5_firmware = true;
        else if(part == "radio")
            flags->do_update_917_radio_stack = true;
        else if(part == "app")
            flags->do_update_917_firmware = true;
        else if(part == "resources")
            flags->do_update_resources = true;
        else
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// Runs the check command and returns the process exit status: 0 for no findings, 1 for findings, 2
// when the arguments are wrong or the package cannot be opened. Parsing starts at index 2, after
// the program name and the word "check".
int check(int argc, char** argv) {
    package::CheckOptions options;
    options.device_target = version_get_target(version_get());
    std::string path;
    for(int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if(a == "--target" && i + 1 < argc) {
            uint32_t t;
            // The range is tested on the 32-bit value, before the cast to uint8_t; otherwise 256
            // would turn into target 0.
            if(!parse_u32(argv[++i], &t) || t > 255) {
                std::fprintf(stderr, "vantrel-pack check: --target: expected 0..255\n");
                return 2;
            }
            options.device_target = (uint8_t)t;
        } else if(a == "-h" || a == "--help") {
            return usage(0);
        } else if(path.empty() && a[0] != '-') {
            path = a;
        } else {
            // A second path lands here as well, since only the first one is accepted.
            std::fprintf(stderr, "vantrel-pack check: unexpected %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if(path.empty()) {
        std::fprintf(stderr, "vantrel-pack check: give a package folder or a card image\n");
        return 2;
    }
    std::string error;
    // A null source means that opening failed, with the reason in error.
    auto source = package::open_package_source(path, &error);
    if(!source) {
        std::fprintf(stderr, "vantrel-pack check: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    const std::vector<package::Finding> findings = package::check_package(*source, options);
    for(const package::Finding& f : findings) std::printf("%s\n", package::format_finding(f).c_str());
    std::printf("%s: %zu finding%s\n", path.c_str(), findings.size(), findings.size() == 1 ? "" : "s");
    return findings.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    // The check command has its own options, so it has to branch off before the packing options
    // are parsed.
    if(argc > 1 && std::strcmp(argv[1], "check") == 0) return check(argc, argv);
    package::PackageInputs in;
    in.target = version_get_target(version_get());
    std::string out_folder, card_path, work, create_size;
    bool demo_mode = false;
    bool target_given = false;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Fetches the argument after the current option and moves i onto it, so the loop does not
        // read it as an option. It takes that argument whatever it looks like: "--name --demo"
        // sets the name to "--demo". With nothing left it ends the process with status 2.
        auto value = [&]() -> const char* {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-pack: %s needs a value (see --help)\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if(a == "-h" || a == "--help") return usage(0);
        else if(a == "--stage") in.stage.path = value();
        else if(a == "--firmware") in.firmware.path = value();
        else if(a == "--address") {
            // Kept in a variable because each call of value() uses up one argument, and the error
            // message needs the same text again.
            const char* v = value();
            if(!parse_u32(v, &in.firmware_address)) {
                std::fprintf(stderr, "vantrel-pack: --address: not a number: %s\n", v);
                return 2;
            }
        } else if(a == "--radio") in.coproc_radio_firmware.path = value();
        else if(a == "--app") in.coproc_firmware.path = value();
        else if(a == "--resources") in.resources_folder = value();
        else if(a == "--resources-version") in.resources_version = value();
        else if(a == "--target") {
            uint32_t t;
            const char* v = value();
            if(!parse_u32(v, &t) || t > 255) {
                std::fprintf(stderr, "vantrel-pack: --target: expected 0..255, got %s\n", v);
                return 2;
            }
            in.target = (uint8_t)t;
            target_given = true;
        } else if(a == "--name") in.update_name = value();
        else if(a == "--folder") in.device_folder = value();
        else if(a == "--session") {
            package::SessionFlags f;
            // Parsed into a local first, so in.session becomes set only by a valid list. Leaving
            // it unset means no session file, which differs from "--session none", where a file
            // with four false flags is written.
            const char* v = value();
            if(!parse_session(v, &f)) {
                std::fprintf(stderr, "vantrel-pack: --session: unknown part in '%s'\n", v);
                return 2;
            }
            in.session = f;
        } else if(a == "--demo") demo_mode = true;
        else if(a == "--work") work = value();
        else if(a == "--out") out_folder = value();
        else if(a == "--card") card_path = value();
        else if(a == "--create-card") create_size = value();
        else {
            std::fprintf(stderr, "vantrel-pack: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    // The two sides are equal when neither destination was given or when both were, so one
    // comparison rejects both cases.
    if(out_folder.empty() == card_path.empty()) {
        std::fprintf(stderr, "vantrel-pack: give exactly one of --out and --card\n");
        return 2;
    }
    std::string error;
    if(demo_mode) {
        demo::DemoPackage d;
        // For example, "--out pkg" puts the inputs into "pkg.inputs", beside the output and not
        // inside it.
        if(work.empty()) work = (out_folder.empty() ? card_path + ".inputs" : out_folder + ".inputs");
        // Target and session are copied out here because the assignment from d.inputs below
        // replaces the whole structure.
        uint8_t target = in.target;
        auto session = in.session;
        if(!demo::make_demo_inputs(work, target, &d, &error)) {
            std::fprintf(stderr, "vantrel-pack: %s\n", error.c_str());
            return 1;
        }
        // The demo leaves the package folder at its default, so the command line's value is
        // carried across. A session list given by the user also wins over the demo's, which
        // selects all parts. Other package options, such as the name or the input files, are
        // replaced by the demo's own.
        std::string folder = in.device_folder;
        in = d.inputs;
        in.device_folder = folder;
        if(session) in.session = session;
        (void)target_given;
    }
    // Tested after the demo block, because demo mode supplies the stage image itself.
    if(!in.stage.present()) {
        std::fprintf(stderr, "vantrel-pack: --stage is required\n");
        return 2;
    }
    bool ok;
    if(!out_folder.empty()) {
        ok = package::write_package_to_folder(in, out_folder, &error);
    } else {
        std::unique_ptr<tools::CardImage> card;
        // A size asks for a new image; without one, an existing image is opened and the package is
        // written onto it.
        if(!create_size.empty()) {
            uint64_t bytes;
            if(!parse_size(create_size, &bytes)) {
                std::fprintf(stderr, "vantrel-pack: --create-card: bad size %s\n", create_size.c_str());
                return 2;
            }
            card = tools::CardImage::create(card_path, bytes, &error);
        } else {
            card = tools::CardImage::open(card_path, &error);
        }
        // A null card skips the write and leaves the message from create or open to be printed
        // below.
        ok = card && package::write_package_to_card(in, *card, &error);
    }
    if(!ok) {
        // Failures while building or writing end with 1, whereas wrong arguments end with 2.
        std::fprintf(stderr, "vantrel-pack: %s\n", error.c_str());
        return 1;
    }
    std::printf("package written to %s (%s)\n", out_folder.empty() ? card_path.c_str() : out_folder.c_str(),
                in.device_folder.c_str());
    return 0;
}
