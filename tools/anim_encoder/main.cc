// vantrel-anim: makes ".anim" files from PNG frames, shows what is in one,
// and writes the system's own animations.
#include "anim_encoder.h"
#include "png_io.h"

#include <system_animations.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Prints to standard output and hands the code back, so callers can return it directly: 0 when
// help was asked for, 2 for a wrong call.
int usage(int code) {
    std::printf(
        "usage: vantrel-anim encode --out FILE [options] INPUT...\n"
        "       vantrel-anim info FILE [--dump FOLDER] [--strip FILE.png] [--scale N]\n"
        "       vantrel-anim system FOLDER [--strips]\n"
        "\n"
        "encode: makes an animation from PNG frames of one size, in the order\n"
        "given; a folder INPUT stands for its PNG files in name order. The first\n"
        "section, \"default\", is every frame; the first frame of each section sets\n"
        "every pixel, later frames only the pixels that change. Each frame gets\n"
        "the smallest of the allowed mask and pixel encodings.\n"
        "  --out FILE            the .anim file to write (required)\n"
        "  --format F            bgr888 (default), gray4 (16 greys) or bgra8888\n"
        "  --fps N               frames per second, 0-255 (default 10)\n"
        "  --section NAME=A-B    a section of frames A to B (inclusive; repeat)\n"
        "  --masks LIST          allowed mask encodings, comma-separated from\n"
        "                        fully-black,fully-white,rle-first-black,\n"
        "                        rle-first-white,bitmap (default: all)\n"
        "  --pixels LIST         allowed pixel encodings from raw,rle,qoi\n"
        "\n"
        "info: prints the header, the sections and each frame's encodings and\n"
        "sizes, decoding every frame as the device does.\n"
        "  --dump FOLDER         also write each frame as FOLDER/frame_NNN.png\n"
        "  --strip FILE.png      also write all frames side by side\n"
        "  --scale N             enlargement of the strip (default 4)\n"
        "\n"
        "system: writes the system's animations into FOLDER (with --strips also\n"
        "a contact strip of each).\n");
    return code;
}

// Only prints and returns 1; the caller has to return that value to stop.
int die(const std::string& text) {
    std::fprintf(stderr, "vantrel-anim: %s\n", text.c_str());
    return 1;
}

// False means the file could not be opened. An empty file gives true and no bytes, which decode
// then refuses as too short.
bool read_bytes(const std::string& path, anim::Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_bytes(const std::string& path, const anim::Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // A failed open leaves the stream in a failed state, in which the write does nothing, so this
    // one test covers both.
    return bool(out);
}

// A comma-separated list of names into bits of their index in `names`.
bool parse_set(const std::string& list, const char* (*name_of)(unsigned), unsigned count, uint32_t* bits) {
    *bits = 0;
    // With the pixel encoding names, "raw,qoi" sets bits 0 and 2 and gives 5. Repeating a name
    // changes nothing.
    size_t start = 0;
    // The comparison includes the end of the list so that the part after a trailing comma is
    // looked at too. That part is empty, matches no name and makes the list invalid; so does an
    // empty list.
    while(start <= list.size()) {
        size_t end = list.find(',', start);
        if(end == std::string::npos) end = list.size();
        const std::string part = list.substr(start, end - start);
        unsigned i = 0;
        while(i < count && part != name_of(i)) i++;
        if(i == count) return false;
        *bits |= 1u << i;
        start = end + 1;
    }
    return true;
}

// These three adapt the name functions to the plain index that parse_set counts with.
const char* mask_name(unsigned i) { return anim::mask_encoding_name(AnimFileMaskEncoding(i)); }
const char* pixel_name(unsigned i) { return anim::pixel_encoding_name(AnimFilePixelEncoding(i)); }
const char* format_name(unsigned i) { return anim::color_format_name(AnimFileColorFormat(i)); }

bool parse_section(const std::string& text, anim::Section* s) {
    // For "intro=0-4" this yields the name "intro" and the frames 0 and 4. Taking the last '=' and
    // looking for the dash only after it lets a name contain both characters.
    const size_t eq = text.rfind('=');
    const size_t dash = text.find('-', eq == std::string::npos ? 0 : eq);
    // An '=' in first place would leave the name empty.
    if(eq == std::string::npos || eq == 0 || dash == std::string::npos) return false;
    char* end = nullptr;
    const std::string a = text.substr(eq + 1, dash - eq - 1), b = text.substr(dash + 1);
    const unsigned long first = std::strtoul(a.c_str(), &end, 10);
    // strtoul stops at the first character it cannot use, so anything other than the end of the
    // text means that this was not a plain number.
    if(a.empty() || *end) return false;
    const unsigned long last = std::strtoul(b.c_str(), &end, 10);
    // In "0-4-5" the second part is "4-5", which fails here at its dash. The limits matter where
    // long has 64 bits, before the values are narrowed. Whether the frames exist and are in order
    // is left to encode.
    if(b.empty() || *end || first > 0xFFFFFFFFul || last > 0xFFFFFFFFul) return false;
    *s = {text.substr(0, eq), uint32_t(first), uint32_t(last)};
    return true;
}

int run_encode(int argc, char** argv) {
    std::string out;
    anim::EncodeOptions options;
    std::vector<std::string> inputs;
    // Starts after the program and command names. Options and inputs may be mixed; inputs keep
    // their relative order, which is the order of the frames.
    for(int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        // Steps i forward to the value, so the loop does not take it for an input. It ends the
        // program with status 2 when there is none, since a lambda cannot return from run_encode.
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-anim: %s needs a value (see --help)\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if(a == "--out") {
            out = value();
        } else if(a == "--format") {
            uint32_t bits = 0;
            const std::string v = value();
            // parse_set accepts lists, but a file has one format. A second bit makes bits & (bits
            // - 1) nonzero: "bgr888,gray4" gives 3 & 2 = 2 and is refused.
            if(!parse_set(v, format_name, ANIM_FILE_COLOR_FORMAT_COUNT, &bits) || (bits & (bits - 1)))
                return die("unknown format " + v);
            // Turns the single bit back into its index. A successful parse_set has set at least
            // one bit, so the argument is not zero, for which the builtin is undefined.
            options.color_format = AnimFileColorFormat(__builtin_ctz(bits));
        } else if(a == "--fps") {
            const std::string v = value();
            char* end = nullptr;
            const unsigned long fps = std::strtoul(v.c_str(), &end, 10);
            // The value goes into an 8-bit field, so anything above 255 has to be refused before
            // the cast.
            if(v.empty() || *end || fps > 255) return die("--fps: not 0-255: " + v);
            options.fps = uint8_t(fps);
        } else if(a == "--section") {
            anim::Section s;
            const std::string v = value();
            if(!parse_section(v, &s)) return die("--section: not NAME=FIRST-LAST: " + v);
            options.sections.push_back(s);
        } else if(a == "--masks") {
            const std::string v = value();
            // The list replaces the default of all encodings. Too narrow a choice shows up later,
            // when encode finds a frame that fits none of them.
            if(!parse_set(v, mask_name, ANIM_FILE_MASK_ENCODING_COUNT, &options.allowed_masks))
                return die("--masks: unknown encoding in " + v);
        } else if(a == "--pixels") {
            const std::string v = value();
            if(!parse_set(v, pixel_name, ANIM_FILE_PIXEL_ENCODING_COUNT, &options.allowed_pixels))
                return die("--pixels: unknown encoding in " + v);
        } else if(a.size() > 1 && a[0] == '-') {
            return die("unknown option " + a + " (see --help)");
        } else {
            inputs.push_back(a);
        }
    }
    if(out.empty()) return die("encode needs --out FILE");
    std::vector<std::string> files;
    for(const std::string& in : inputs) {
        // A folder is expanded in its place among the inputs, so files named before and after it
        // stay before and after its frames.
        if(fs::is_directory(in)) {
            std::vector<std::string> pngs;
            for(const auto& e : fs::directory_iterator(in)) {
                std::string ext = e.path().extension().string();
                // Lower case makes ".PNG" count as well.
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if(e.is_regular_file() && ext == ".png") pngs.push_back(e.path().string());
            }
            // Directory iteration has no fixed order, so sorting decides the frame order. It
            // compares text: "f10.png" comes before "f2.png" unless the numbers are padded with
            // zeros.
            std::sort(pngs.begin(), pngs.end());
            files.insert(files.end(), pngs.begin(), pngs.end());
        } else {
            files.push_back(in);
        }
    }
    if(files.empty()) return die("no frames given");
    anim::Animation animation;
    std::string error;
    for(const std::string& f : files) {
        uint32_t w = 0, h = 0;
        anim::Bytes picture;
        if(!anim::read_png(f, &w, &h, &picture, &error)) return die(error);
        // The first picture sets the size that all later ones must match.
        if(animation.frames.empty()) {
            animation.width = w;
            animation.height = h;
        } else if(w != animation.width || h != animation.height) {
            return die(f + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the first frame " +
                       std::to_string(animation.width) + "x" + std::to_string(animation.height));
        }
        animation.frames.push_back(std::move(picture));
    }
    anim::Bytes file;
    // The output is opened only after encoding has succeeded, so bad input does not overwrite an
    // existing file.
    if(!anim::encode(animation, options, &file, &error)) return die(error);
    if(!write_bytes(out, file)) return die("cannot write " + out);
    std::printf("%s: %zu frames of %ux%u, %zu bytes\n", out.c_str(), animation.frames.size(), animation.width,
                animation.height, file.size());
    return 0;
}

int run_info(int argc, char** argv) {
    if(argc < 3) return usage(2);
    const std::string path = argv[2];
    std::string dump, strip;
    unsigned scale = 4;
    for(int i = 3; i < argc; i++) {
        const std::string a = argv[i];
        // Every option here takes a value, so one check before the chain covers them all.
        if(i + 1 >= argc) return die(a + " needs a value (see --help)");
        if(a == "--dump") dump = argv[++i];
        else if(a == "--strip") strip = argv[++i];
        else if(a == "--scale") scale = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else return die("unknown option " + a + " (see --help)");
    }
    anim::Bytes bytes;
    if(!read_bytes(path, &bytes)) return die("cannot read " + path);
    anim::Decoded d;
    std::string error;
    // The result is kept rather than acted on at once, so that a damaged file still shows its
    // readable part.
    const bool ok = anim::decode(bytes, &d, &error);
    const AnimFileHeader& h = d.header;
    // Without this flag the header's fields may be zero or unchecked bytes from the file.
    if(d.header_valid) {
        std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
        std::printf("  %ux%u %s, %u fps, %u frames, %u sections\n", h.width, h.height,
                    anim::color_format_name(AnimFileColorFormat(h.color_format)), h.fps, h.frame_count,
                    h.section_count);
        std::printf("  chunks: sections %u bytes, frames %u bytes; largest mask %u bits, largest compressed "
                    "pixel data %u bytes\n",
                    h.sections_chunk_length, h.frames_chunk_length, h.max_mask_length, h.max_pixel_length);
    }
    for(const auto& s : d.sections)
        std::printf("  section \"%s\": frames %u-%u at offset %u\n", s.section.name.c_str(), s.section.start,
                    s.section.end, s.frame_offs);
    // Lists the frames decoded before any error, so the last line shows how far decoding got.
    for(size_t i = 0; i < d.frames.size(); i++) {
        const anim::DecodedFrame& f = d.frames[i];
        std::printf("  frame %3zu @%-6u %-15s %-4s mask %5u bits, pixels %5u bytes, %4u changed\n", i, f.offset,
                    anim::mask_encoding_name(f.mask), anim::pixel_encoding_name(f.pixels), f.mask_length,
                    f.pixel_length, f.changed);
    }
    // Reported after the listing and before any picture is written, so a damaged file produces no
    // images.
    if(!ok) return die(path + ": " + error);
    if(!dump.empty()) {
        std::error_code ec;
        // The form with an error code does not throw; its result is not looked at.
        fs::create_directories(dump, ec);
        for(size_t i = 0; i < d.frames.size(); i++) {
            char name[32];
            // Padding to three digits keeps name order equal to frame order for up to 1000 frames,
            // so the folder can be given back to encode as it is.
            std::snprintf(name, sizeof name, "/frame_%03zu.png", i);
            if(!anim::write_png(dump + name, h.width, h.height, d.frames[i].picture, &error)) return die(error);
        }
    }
    if(!strip.empty()) {
        std::vector<anim::Bytes> pictures;
        for(const auto& f : d.frames) pictures.push_back(f.picture);
        if(!anim::write_strip(strip, h.width, h.height, pictures, scale, h.width > 32 ? 4 : 16, &error))
            return die(error);
    }
    return 0;
}

int run_system(int argc, char** argv) {
    if(argc < 3) return usage(2);
    const std::string folder = argv[2];
    // Recognised only directly after the folder; any other word there is ignored.
    const bool strips = argc > 3 && std::strcmp(argv[3], "--strips") == 0;
    std::string error;
    // All files are written before the first path is printed, so a failure here lists nothing.
    if(!system_animations::write_all(folder, &error)) return die(error);
    for(const auto& s : system_animations::all()) {
        const std::string path = folder + "/" + s.file_name;
        std::printf("%s\n", path.c_str());
        if(!strips) continue;
        anim::Bytes bytes;
        anim::Decoded d;
        // The strip is drawn from the file just written, read back and decoded, so it shows what
        // the file holds and not the frames it was made from. It also stops the command if that
        // file does not decode.
        if(!read_bytes(path, &bytes) || !anim::decode(bytes, &d, &error)) return die(path + ": " + error);
        std::vector<anim::Bytes> pictures;
        for(const auto& f : d.frames) pictures.push_back(f.picture);
        // The strip lands beside the animation under the same name with another extension.
        const std::string strip = fs::path(path).replace_extension(".png").string();
        if(!anim::write_strip(strip, s.animation.width, s.animation.height, pictures, s.animation.width > 32 ? 6 : 8,
                              s.animation.width > 32 ? 4 : 8, &error))
            return die(error);
    }
    return 0;
}

} // namespace

// Exit status is 0 on success, 1 for errors reported through die, an unknown command among them,
// and 2 when arguments are missing.
int main(int argc, char** argv) {
    if(argc < 2) return usage(2);
    const std::string command = argv[1];
    if(command == "-h" || command == "--help") return usage(0);
    if(command == "encode") return run_encode(argc, argv);
    if(command == "info") return run_info(argc, argv);
    if(command == "system") return run_system(argc, argv);
    return die("unknown command " + command + " (see --help)");
}
