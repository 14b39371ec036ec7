// vantrel-heatshrink: compresses a file into the "HSDS" container the
// firmware reads (resource archives), or unpacks one again. Both directions
// stream, so large archives need little memory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "heatshrink_stream.h"

namespace {

// These defaults give a window of 8192 bytes and matches of up to 64. A back-reference then costs
// 1 + 13 + 6 = 20 bits against 9 for a literal, so the encoder uses matches from 3 bytes up.
constexpr int kDefaultWindow = 13;
constexpr int kDefaultLookahead = 6;

// Goes to standard output when help was asked for and to standard error after a wrong command
// line. The limits are filled in from the decoder's constants, in the order of the %d marks.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: vantrel-heatshrink compress [-w BITS] [-l BITS] INPUT OUTPUT\n"
                 "       vantrel-heatshrink decompress INPUT OUTPUT\n"
                 "\n"
                 "Compresses INPUT into the HSDS container (\"HSDS\", version, window and\n"
                 "lookahead exponents, then the LZSS stream), or decompresses such a file.\n"
                 "A file name of - means standard input or output.\n"
                 "\n"
                 "  -w BITS   window exponent, %d..%d (default %d)\n"
                 "  -l BITS   lookahead exponent, %d..w-1 (default %d)\n"
                 "  --help    this text\n",
                 HEATSHRINK_MIN_WINDOW_BITS, HEATSHRINK_MAX_WINDOW_BITS, kDefaultWindow,
                 HEATSHRINK_MIN_LOOKAHEAD_BITS, kDefaultLookahead);
}

// Accepts a whole decimal number from 0 to 255 and leaves *value alone otherwise. The upper bound
// matters because compress casts to uint8_t: 269 would turn into 13 and pass as a valid window.
// The real limits are checked by the encoder's alloc.
bool parse_bits(const char* text, int* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail as in "13x".
    if(errno != 0 || end == text || *end != '\0' || v < 0 || v > 255) return false;
    *value = static_cast<int>(v);
    return true;
}

// Prints the reason itself when opening fails, so callers only need to test for null. For "-" it
// returns a standard stream, which main must not close.
FILE* open_file(const std::string& name, bool for_write) {
    if(name == "-") return for_write ? stdout : stdin;
    FILE* f = std::fopen(name.c_str(), for_write ? "wb" : "rb");
    if(f == nullptr) std::fprintf(stderr, "vantrel-heatshrink: %s: %s\n", name.c_str(), std::strerror(errno));
    return f;
}

bool write_all(FILE* out, const uint8_t* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, out) == size;
}

// Returns the exit code: 2 for exponents the encoder refuses, 1 for a read or write error, 0
// otherwise. The encoder is created before the header is written, so refused exponents put no
// header in the output.
int compress(FILE* in, FILE* out, int window, int lookahead) {
    heatshrink_encoder* hse =
        heatshrink_encoder_alloc(static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead));
    if(hse == nullptr) {
        std::fprintf(stderr, "vantrel-heatshrink: window %d / lookahead %d out of range\n", window, lookahead);
        return 2;
    }
    uint8_t header[HEATSHRINK_CONTAINER_HEADER_SIZE];
    heatshrink_container_write_header(header, static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead));
    bool ok = write_all(out, header, sizeof header);
    std::vector<uint8_t> inbuf(1 << 16), outbuf(1 << 16);
    // After a failed write this keeps polling but writes no more. The sink loop below does not
    // test ok, so it depends on the encoder being emptied each time to make room.
    auto drain = [&] {
        size_t n = 0;
        HSE_poll_res r;
        do {
            r = heatshrink_encoder_poll(hse, outbuf.data(), outbuf.size(), &n);
            ok = ok && write_all(out, outbuf.data(), n);
        } while(r == HSER_POLL_MORE);
    };
    size_t got;
    while(ok && (got = std::fread(inbuf.data(), 1, inbuf.size(), in)) > 0) {
        size_t done = 0;
        // A drained encoder holds at most max_count + 1 bytes and has room for 65536 more, just
        // the size of inbuf. A larger inbuf would need several rounds here.
        while(done < got) {
            size_t taken = 0;
            heatshrink_encoder_sink(hse, inbuf.data() + done, got - done, &taken);
            done += taken;
            drain();
        }
    }
    while(ok && heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    // fread returns 0 at the end of the file and on an error alike, so a failed read still
    // finishes a stream of the shortened input; only this test turns it into exit code 1.
    if(std::ferror(in)) ok = false;
    return ok ? 0 : 1;
}

int decompress(FILE* in, FILE* out) {
    uint8_t header[HEATSHRINK_CONTAINER_HEADER_SIZE];
    HeatshrinkContainerHeader h;
    // Reads exactly the 7 header bytes, which leaves the file at the first byte of the compressed
    // stream.
    if(std::fread(header, 1, sizeof header, in) != sizeof header ||
       !heatshrink_container_read_header(header, sizeof header, &h)) {
        std::fprintf(stderr, "vantrel-heatshrink: not an HSDS container\n");
        return 1;
    }
    // The exponents come from the file, not from -w and -l, and alloc checks their range. A
    // refusal returns 1, as for other bad input; 2 is kept for command line errors.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(1 << 14, h.window_sz2, h.lookahead_sz2);
    if(hsd == nullptr) {
        std::fprintf(stderr, "vantrel-heatshrink: window %u / lookahead %u out of range\n", h.window_sz2,
                     h.lookahead_sz2);
        return 1;
    }
    bool ok = true;
    std::vector<uint8_t> inbuf(1 << 16), outbuf(1 << 16);
    auto drain = [&] {
        size_t n = 0;
        HSD_poll_res r;
        do {
            r = heatshrink_decoder_poll(hsd, outbuf.data(), outbuf.size(), &n);
            ok = ok && write_all(out, outbuf.data(), n);
        } while(r == HSDR_POLL_MORE);
        // Tested after the loop, so output decoded before the damage has already been written.
        // Clearing ok stops both feeding loops and the finish loop, so the message appears once.
        if(r < 0) {
            std::fprintf(stderr, "vantrel-heatshrink: corrupt stream\n");
            ok = false;
        }
    };
    size_t got;
    while(ok && (got = std::fread(inbuf.data(), 1, inbuf.size(), in)) > 0) {
        size_t done = 0;
        while(ok && done < got) {
            size_t taken = 0;
            heatshrink_decoder_sink(hsd, inbuf.data() + done, got - done, &taken);
            done += taken;
            drain();
        }
    }
    while(ok && heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) drain();
    heatshrink_decoder_free(hsd);
    if(std::ferror(in)) ok = false;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int window = kDefaultWindow;
    int lookahead = kDefaultLookahead;
    std::string mode;
    std::vector<std::string> files;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if(arg == "-w" || arg == "-l") {
            // One branch serves both options, with the pointer choosing the target; a repeated
            // option overrides the earlier value.
            if(i + 1 >= argc || !parse_bits(argv[i + 1], arg == "-w" ? &window : &lookahead)) {
                std::fprintf(stderr, "vantrel-heatshrink: %s needs a number\n", arg.c_str());
                return 2;
            }
            i++;
        } else if(mode.empty() && (arg == "compress" || arg == "decompress")) {
            // Only the first such word is the mode. In "compress compress out" the second one
            // falls through and becomes the input file name.
            mode = arg;
        } else if(arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vantrel-heatshrink: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        } else {
            // A lone "-" also lands here, because the option test above needs more than one
            // character.
            files.push_back(arg);
        }
    }
    if(mode.empty() || files.size() != 2) {
        usage(stderr);
        return 2;
    }
    // The input is opened first: "wb" empties an existing file, so a mistyped input name must fail
    // before the output is touched.
    FILE* in = open_file(files[0], false);
    if(in == nullptr) return 1;
    FILE* out = open_file(files[1], true);
    if(out == nullptr) return 1;
    const int rc = mode == "compress" ? compress(in, out, window, lookahead) : decompress(in, out);
    if(in != stdin) std::fclose(in);
    // Buffered data may reach the disk only now, so a full disk can first show up here and must
    // give exit code 1 even if rc is 0. Standard output is flushed rather than closed.
    if(out != stdout ? std::fclose(out) != 0 : std::fflush(out) != 0) return 1;
    return rc;
}
