// LZSS decoder kit and host encoder: round trips through the incremental
// APIs with awkward buffer sizes, the committed vectors that heatshrink-ts
// decoded, the container header and the command-line tool.
#include <test_data.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "heatshrink_stream.h"
#include "test_data.h"

using test_data::Bytes;

// The kit's memory hooks, counted, so that tests see leaks and can make
// allocation fail.
namespace {
int g_live_allocations = 0;
// A test that sets this must clear it again itself, since SetUp resets only the counter.
bool g_fail_allocations = false;
}  // namespace

extern "C" void* heatshrink_malloc(size_t size) {
    // Refusing before the count goes up keeps a failed allocation from looking like a leak.
    if(g_fail_allocations) return nullptr;
    g_live_allocations++;
    return std::calloc(1, size);
}

extern "C" void heatshrink_free(void* ptr) {
    // Freeing null is allowed and must not lower the count.
    if(ptr != nullptr) g_live_allocations--;
    std::free(ptr);
}

namespace {

Bytes read_file(const std::string& path) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A missing file is thus reported with its path before the real read.
    EXPECT_TRUE(std::ifstream(path).good()) << path;
    return test_data::read_file(path);
}

// Sizes cycle through a short list so that chunk edges land everywhere.
struct Chunking {
    // Used by decode() only; the encoder takes no input buffer size.
    uint16_t input_buffer;
    // Both lists are indexed modulo their length, so neither may be empty.
    std::vector<size_t> sink_sizes;
    std::vector<size_t> poll_sizes;
};

// With a one-byte input buffer, sinks of 2 and 3 bytes are cut short, and each poll has room for a
// single byte.
const Chunking kTiny{1, {1, 2, 3}, {1}};
// The buffer of 7 is smaller than the sinks of 13 and 64, and the two lists step separately, so
// input and output edges keep shifting against each other.
const Chunking kOdd{7, {5, 13, 1, 64}, {3, 17, 1, 250}};
const Chunking kLarge{16384, {65536}, {16384}};

// Decodes through sink/poll/finish exactly as a streaming caller would.
// Fails the test if the decoder stalls or reports an error.
Bytes decode(const Bytes& stream, uint8_t w, uint8_t l, const Chunking& c) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(c.input_buffer, w, l);
    EXPECT_NE(hsd, nullptr);
    // The expectation above does not stop the function, so a failed allocation has to return here.
    if(hsd == nullptr) return {};
    Bytes out;
    size_t poll_i = 0;
    // Polls until the decoder reports something other than MORE. The vector has exactly the
    // capacity that is passed, and only the n bytes written are kept.
    auto drain = [&] {
        HSD_poll_res r;
        do {
            const size_t cap = c.poll_sizes[poll_i++ % c.poll_sizes.size()];
            Bytes chunk(cap);
            size_t n = 0;
            r = heatshrink_decoder_poll(hsd, chunk.data(), cap, &n);
            EXPECT_GE(r, 0);
            EXPECT_LE(n, cap);
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        } while(r == HSDR_POLL_MORE);
    };
    size_t done = 0, sink_i = 0;
    while(done < stream.size()) {
        const size_t want = std::min(c.sink_sizes[sink_i++ % c.sink_sizes.size()], stream.size() - done);
        size_t taken = 0;
        const HSD_sink_res r = heatshrink_decoder_sink(hsd, stream.data() + done, want, &taken);
        // FULL is no failure here: the sink took nothing, and the drain below makes room for the
        // next try.
        EXPECT_TRUE(r == HSDR_SINK_OK || r == HSDR_SINK_FULL);
        done += taken;
        drain();
    }
    int rounds = 0;
    // MORE from finish means output is still pending, so drain and ask again. The round limit
    // turns a decoder that never finishes into a test failure instead of a hang.
    while(heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        drain();
        if(++rounds > 1000000) {
            ADD_FAILURE() << "finish never reports DONE";
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    return out;
}

// Mirrors decode(), but FULL is not accepted: the encoder is drained after each sink, so the next
// one must return OK, though it may take fewer bytes than offered. Finish then tells the encoder
// that no input follows, and the loop collects what it still holds.
Bytes encode(const Bytes& plain, uint8_t w, uint8_t l, const Chunking& c) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(w, l);
    EXPECT_NE(hse, nullptr);
    if(hse == nullptr) return {};
    Bytes out;
    size_t poll_i = 0;
    auto drain = [&] {
        HSE_poll_res r;
        do {
            const size_t cap = c.poll_sizes[poll_i++ % c.poll_sizes.size()];
            Bytes chunk(cap);
            size_t n = 0;
            r = heatshrink_encoder_poll(hse, chunk.data(), cap, &n);
            EXPECT_GE(r, 0);
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        } while(r == HSER_POLL_MORE);
    };
    size_t done = 0, sink_i = 0;
    while(done < plain.size()) {
        const size_t want = std::min(c.sink_sizes[sink_i++ % c.sink_sizes.size()], plain.size() - done);
        size_t taken = 0;
        EXPECT_EQ(heatshrink_encoder_sink(hse, plain.data() + done, want, &taken), HSER_SINK_OK);
        done += taken;
        drain();
    }
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

using test_data::sample;

struct Setting {
    uint8_t w, l;
};
// Runs from the smallest accepted pair, 4 and 3, to the largest, 15 and 14. The values just
// outside are refused in DecoderRefusesBadParametersAndFailedAllocation.
const Setting kSettings[] = {{4, 3}, {8, 4}, {10, 5}, {11, 4}, {13, 6}, {15, 8}, {15, 14}};

class HeatshrinkTest : public ::testing::Test {
protected:
    // Starting from zero keeps a leak in one test from failing the ones after it.
    void SetUp() override { g_live_allocations = 0; }
    void TearDown() override { EXPECT_EQ(g_live_allocations, 0) << "decoder memory not freed"; }
};

TEST_F(HeatshrinkTest, RoundTripsEverySettingAndChunking) {
    // Sizes 0 and 1 cover the empty and the single-byte input. 70000 bytes is more than twice the
    // largest window of 2^15 = 32768, so old data has to drop out of it.
    const std::pair<std::string, size_t> inputs[] = {{"text", 0},     {"text", 1},    {"text", 5000},
                                                     {"random", 3000}, {"run", 20000}, {"mixed", 70000}};
    for(const Setting s : kSettings) {
        for(const auto& [kind, n] : inputs) {
            const Bytes plain = sample(kind, n);
            // Encoded once per input, so the three decodes differ only in how the stream is cut
            // up.
            const Bytes stream = encode(plain, s.w, s.l, kLarge);
            for(const Chunking* c : {&kTiny, &kOdd, &kLarge}) {
                if(c == &kTiny && n > 5000) continue;  // byte-at-a-time is slow, and 5000 covers it
                EXPECT_EQ(decode(stream, s.w, s.l, *c), plain)
                    << kind << " " << n << " w" << int(s.w) << " l" << int(s.l) << " input buffer "
                    << c->input_buffer;
            }
        }
    }
}

TEST_F(HeatshrinkTest, EncoderOutputDoesNotDependOnChunking) {
    const Bytes plain = sample("mixed", 150000);
    for(const Setting s : {Setting{8, 4}, Setting{15, 8}}) {
        // Matches must be found across sink boundaries. An encoder that coded each sink on its own
        // would cut them at the chunk edges and give a different stream.
        const Bytes whole = encode(plain, s.w, s.l, kLarge);
        EXPECT_EQ(encode(plain, s.w, s.l, kOdd), whole);
        // Only the first 4000 bytes, since kTiny moves a few bytes at a time.
        EXPECT_EQ(encode(Bytes(plain.begin(), plain.begin() + 4000), s.w, s.l, kTiny),
                  encode(Bytes(plain.begin(), plain.begin() + 4000), s.w, s.l, kLarge));
    }
}

TEST_F(HeatshrinkTest, EncoderFindsTheMatchesThatMatter) {
    // A run is one literal and then back-references of the full lookahead:
    // anything longer means the match search misses the obvious.
    for(const Setting s : kSettings) {
        const size_t n = 50000, max_count = size_t{1} << s.l;
        const size_t refs = (n - 1 + max_count - 1) / max_count;
        // A literal costs 9 bits, its tag and the byte; a reference costs a tag plus both fields.
        // For w 8 and l 4 a reference covers 16 bytes: the 49999 bytes after the literal need 3125
        // references of 13 bits, 40634 bits in all, which rounds up to 5080 bytes.
        const size_t optimal_bits = 9 + refs * (1 + s.w + s.l);
        EXPECT_LE(encode(sample("run", n), s.w, s.l, kLarge).size(), (optimal_bits + 7) / 8)
            << "w" << int(s.w) << " l" << int(s.l);
    }
    // Text from a small vocabulary must shrink well; random data may grow by
    // at most the literal tag bits.
    const Bytes text = sample("text", 100000), noise = sample("random", 100000);
    EXPECT_LT(encode(text, 13, 6, kLarge).size(), text.size() * 30 / 100);
    // Nine bits for each eight, if not a single match is found, plus one byte for rounding: 112501
    // at most.
    EXPECT_LE(encode(noise, 13, 6, kLarge).size(), noise.size() * 9 / 8 + 1);
    // A block repeated 30000 bytes later is found by the widest window only.
    Bytes far = sample("random", 30000, 5);
    far.insert(far.end(), far.begin(), far.begin() + 2000);
    // The repeat lies 30000 bytes back, inside a window of 32768 but outside one of 8192. The
    // narrow setting spends about 2250 bytes on 2000 literals, the wide one about 24 bytes on 8
    // references, so a gap of 1500 leaves margin.
    EXPECT_LT(encode(far, 15, 8, kLarge).size(), encode(far, 13, 6, kLarge).size() - 1500);
}

TEST_F(HeatshrinkTest, ReferenceBeforeStartReadsZeros) {
    // Literal 'A', then offset 3 count 5: two bytes before the start, 'A',
    // and the copy's own output. The same stream is in the vectors that
    // heatshrink-ts decoded the same way.
    // Bits: 1 01000001 | 0 00000010 0100, zero padding.
    const Bytes stream = {0xA0, 0x80, 0x90};
    // Both fields are stored minus one, hence 2 and 4 in the bits. After 'A' the copy starts at
    // position -2 and reads 0, 0, 'A', then the two zeros it has just written. The two padding
    // bits are too few for another item, so the decoder must finish.
    const Bytes want = {'A', 0, 0, 'A', 0, 0};
    EXPECT_EQ(decode(stream, 8, 4, kTiny), want);

    // After reset the window is zeros again, not the previous output.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, 8, 4);
    ASSERT_NE(hsd, nullptr);
    const Bytes first = encode(sample("random", 500), 8, 4, kLarge);
    // The order matters: the random block fills the window first, and only then does the short
    // stream read before its own start.
    for(const Bytes* s : {&first, &stream}) {
        heatshrink_decoder_reset(hsd);
        size_t taken = 0, n = 0;
        Bytes out(4096);
        size_t total = 0;
        for(size_t done = 0; done < s->size(); done += taken) {
            // The input buffer holds 64 bytes, so the 500-byte sample's stream goes in piece by
            // piece. Polling it empty each time is what lets the test insist on OK and never see
            // FULL.
            ASSERT_EQ(heatshrink_decoder_sink(hsd, s->data() + done, s->size() - done, &taken), HSDR_SINK_OK);
            while(heatshrink_decoder_poll(hsd, out.data() + total, out.size() - total, &n) == HSDR_POLL_MORE)
                total += n;
            total += n;
        }
        out.resize(total);
        if(s == &stream) {
            EXPECT_EQ(out, want);
        }
    }
    heatshrink_decoder_free(hsd);
}

TEST_F(HeatshrinkTest, DecoderRefusesBadParametersAndFailedAllocation) {
    struct Case {
        uint16_t input;
        uint8_t w, l;
        bool valid;
    };
    // Refused in turn: no input buffer, both exponents too small, window 16 too large, lookahead
    // equal to the window, lookahead 2 too small, and a window far out of range.
    const Case cases[] = {{1, 4, 3, true},    {16, 15, 14, true}, {0, 8, 4, false}, {16, 3, 2, false},
                          {16, 16, 8, false}, {16, 8, 8, false},  {16, 8, 2, false}, {16, 255, 4, false}};
    for(const Case& c : cases) {
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(c.input, c.w, c.l);
        EXPECT_EQ(hsd != nullptr, c.valid) << c.input << " " << int(c.w) << " " << int(c.l);
        // Runs for the refused cases too, so both free functions have to accept null.
        heatshrink_decoder_free(hsd);
        heatshrink_encoder* hse = heatshrink_encoder_alloc(c.w, c.l);
        // The case with input 0 has valid exponents, 8 and 4, so there the encoder must succeed
        // although the decoder does not.
        EXPECT_EQ(hse != nullptr, c.valid || c.input == 0);  // the encoder has no input buffer
        heatshrink_encoder_free(hse);
    }
    g_fail_allocations = true;
    // These parameters are valid, so null can come only from the failed allocation.
    EXPECT_EQ(heatshrink_decoder_alloc(64, 8, 4), nullptr);
    g_fail_allocations = false;
}

TEST_F(HeatshrinkTest, NullArgumentsAndFullInputBuffer) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(hsd, nullptr);
    // The first three bytes are the stream from ReferenceBeforeStartReadsZeros, which decodes to
    // six bytes; the rest is filler.
    uint8_t buf[16] = {0xA0, 0x80, 0x90, 0xFF, 0xFF, 0xFF};
    size_t n = 99;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, nullptr, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf, 1, nullptr), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, buf, 1, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, buf, 1, &n), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(nullptr, buf, 1, &n), HSER_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_finish(nullptr), HSER_FINISH_ERROR_NULL);

    // Four bytes fit; then the buffer is full until poll has decoded them.
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf, 6, &n), HSDR_SINK_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf + 4, 2, &n), HSDR_SINK_FULL);
    EXPECT_EQ(n, 0u);
    uint8_t out[16];
    // Room for two of the six bytes: the literal comes out, and the copy stops after its first
    // zero.
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, 2, &n), HSDR_POLL_MORE);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);  // the copy is not done
    // The other four bytes come out. Two padding bits and the fourth byte, 0xFF, leave ten bits: a
    // reference tag and nine of its twelve field bits, so the decoder waits for input and reports
    // EMPTY.
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out + 2, sizeof out - 2, &n), HSDR_POLL_EMPTY);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf + 4, 2, &n), HSDR_SINK_OK);
    EXPECT_EQ(n, 2u);

    // A literal whose bits are all in but that found no room is pending too.
    heatshrink_decoder_reset(hsd);
    // The reset also drops the unfinished item from above; otherwise there would still be input
    // waiting here.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    ASSERT_EQ(heatshrink_decoder_sink(hsd, buf, 2, &n), HSDR_SINK_OK);
    // Two bytes hold the nine bits of the literal and the start of a reference. With no output
    // room the literal has to wait, so this is MORE, not EMPTY.
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, 0, &n), HSDR_POLL_MORE);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof out, &n), HSDR_POLL_EMPTY);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 'A');
    // The seven bits left over are not a whole item, and they do not keep finish from reporting
    // DONE.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    heatshrink_decoder_free(hsd);

    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    ASSERT_NE(hse, nullptr);
    // Finish returns MORE even without input, and from then on the encoder refuses further sinks
    // as misuse until it is reset.
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_MORE);
    EXPECT_EQ(heatshrink_encoder_sink(hse, buf, 1, &n), HSER_SINK_ERROR_MISUSE);
    heatshrink_encoder_reset(hse);
    EXPECT_EQ(heatshrink_encoder_sink(hse, buf, 1, &n), HSER_SINK_OK);
    heatshrink_encoder_free(hse);
}

// Streams checked with heatshrink-ts (check_with_heatshrink_ts.sh): our
// encoder's output at each setting, hand-made item sequences and random
// bytes, each with the plain bytes heatshrink-ts decoded from it.
TEST_F(HeatshrinkTest, DecodesTheCrossCheckedVectors) {
    const std::string dir = HEATSHRINK_VECTORS_DIR;
    const Bytes list = read_file(dir + "/MANIFEST");
    std::istringstream manifest(std::string(list.begin(), list.end()));
    std::string line;
    int checked = 0;
    while(std::getline(manifest, line)) {
        // Blank lines and lines starting with # are skipped; the others name a stream file and
        // then its plain file.
        if(line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string stream_name, plain_name;
        fields >> stream_name >> plain_name;
        const Bytes file = read_file(dir + "/" + stream_name);
        HeatshrinkContainerHeader h;
        ASSERT_TRUE(heatshrink_container_read_header(file.data(), file.size(), &h)) << stream_name;
        const Bytes stream(file.begin() + HEATSHRINK_CONTAINER_HEADER_SIZE, file.end());
        const Bytes want = read_file(dir + "/" + plain_name);
        // Each file is decoded twice: here by the incremental decoder with the exponents from the
        // header, and below by the container function on the whole file.
        EXPECT_EQ(decode(stream, h.window_sz2, h.lookahead_sz2, kOdd), want) << stream_name;
        Bytes whole;
        EXPECT_TRUE(heatshrink_container_decompress(file.data(), file.size(), &whole));
        EXPECT_EQ(whole, want) << stream_name;
        checked++;
    }
    // Without this, a manifest that lists nothing would pass with no stream checked.
    EXPECT_GT(checked, 0);
}

TEST_F(HeatshrinkTest, ContainerHeader) {
    const Bytes plain = sample("text", 3000);
    Bytes file;
    ASSERT_TRUE(heatshrink_container_compress(plain.data(), plain.size(), 13, 6, &file));
    const Bytes head(file.begin(), file.begin() + 7);
    // Window and lookahead exponents sit at offsets 5 and 6, where the command-line test reads
    // them again.
    EXPECT_EQ(head, (Bytes{'H', 'S', 'D', 'S', 1, 13, 6}));
    Bytes back;
    ASSERT_TRUE(heatshrink_container_decompress(file.data(), file.size(), &back));
    EXPECT_EQ(back, plain);

    HeatshrinkContainerHeader h;
    // Six bytes is one short of a whole header, so it must be refused although its start is right.
    EXPECT_FALSE(heatshrink_container_read_header(file.data(), 6, &h));
    file[3] = 'X';
    EXPECT_FALSE(heatshrink_container_read_header(file.data(), file.size(), &h));
    // A complete header whose only wrong field is the window of 16, one above the largest allowed.
    const Bytes bad_window = {'H', 'S', 'D', 'S', 1, 16, 6};
    EXPECT_FALSE(heatshrink_container_decompress(bad_window.data(), bad_window.size(), &back));
    Bytes out;
    // The lookahead must be smaller than the window; a refused call leaves the output empty.
    EXPECT_FALSE(heatshrink_container_compress(plain.data(), plain.size(), 8, 8, &out));
    EXPECT_TRUE(out.empty());
}

TEST_F(HeatshrinkTest, CommandLineTool) {
    const std::string tool = VANTREL_HEATSHRINK_TOOL;
    const std::string dir = test_data::scratch_dir() + "/";
    const std::string in = dir + "/hs_cli_in", packed = dir + "/hs_cli_packed", out = dir + "/hs_cli_out";
    const Bytes plain = sample("mixed", 200000);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
    ASSERT_EQ(std::system((tool + " compress -w 11 -l 4 " + in + " " + packed).c_str()), 0);
    ASSERT_EQ(std::system((tool + " decompress " + packed + " " + out).c_str()), 0);
    EXPECT_EQ(read_file(out), plain);
    const Bytes file = read_file(packed);
    ASSERT_GE(file.size(), 7u);
    // These header bytes show that the -w and -l options reached the encoder; the round trip alone
    // would also pass with other settings.
    EXPECT_EQ(file[5], 11);
    EXPECT_EQ(file[6], 4);
    EXPECT_EQ(std::system((tool + " --help >/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " compress -w 16 " + in + " " + packed + " 2>/dev/null").c_str()), 0);
    // The input here is the plain sample, which has no container header, so the tool must exit
    // with an error.
    EXPECT_NE(std::system((tool + " decompress " + in + " " + out + " 2>/dev/null").c_str()), 0);
    for(const std::string& f : {in, packed, out}) std::remove(f.c_str());
}

}  // namespace
