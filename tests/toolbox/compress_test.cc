// Compressed stream decoders on the simulated device: the heatshrink
// vectors that heatshrink-ts cross-checked, round trips through our encoder
// at several settings, streams made by the gzip tool, seeking, restarting
// and the error paths with their log lines.
#include <test_data.h>
#include "test_data.h"

#include <device_test.h>
#include <heatshrink_stream.h>
#include <toolbox/compress.h>

#include <gmock/gmock.h>

#include <climits>
#include <sstream>

using device_test::Ending;
using device_test::Outcome;
using ::testing::HasSubstr;
using ::testing::Not;
using test_data::Bytes;
using test_data::sample;

namespace {

// Compressed bytes from memory, handed out in pieces of the given sizes
// (cycled) so that input boundaries land everywhere.
struct Source {
    // The source keeps a pointer to the bytes, not a copy, so the vector must outlive it, and
    // changes made to the vector later show up in the next read. By default the piece limit is
    // SIZE_MAX, which leaves only the request size and the remaining bytes as limits.
    explicit Source(const Bytes& d, std::vector<size_t> p = {SIZE_MAX}) : data(&d), pieces(std::move(p)) {}
    const Bytes* data;
    std::vector<size_t> pieces;
    size_t pos = 0;
    size_t piece = 0;
    // Counts from 0 and includes the failing call. With fail_on_call at its default of -1 no call
    // matches.
    int calls = 0;
    int fail_on_call = -1; // this call returns -5

    // The decoder is given nothing but the read callback and cannot move its source back, so a
    // restart needs this as well as compress_stream_decoder_reset. The call counter runs on, which
    // means fail_on_call still refers to the count since construction.
    void rewind() {
        pos = 0;
        piece = 0;
    }
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<Source*>(context);
        // The counter moves on even when the call fails, so a single call is refused and a later
        // one would deliver data again from the same position.
        if(s->calls++ == s->fail_on_call) return -5;
        // The smallest of request, piece and remainder wins. A piece of 11 against a request for 7
        // gives 7, and the other 4 are not carried over to the next call. Once pos reaches the end
        // the result is 0, which is how the decoder learns that the data is over.
        size_t n = std::min({size, s->pieces[s->piece++ % s->pieces.size()], s->data->size() - s->pos});
        if(n != 0) std::memcpy(buffer, s->data->data() + s->pos, n); // an empty vector's data() may be null
        s->pos += n;
        return int32_t(n);
    }
};

// A refused configuration comes back as the null pointer from the allocator; the exponent range
// test depends on seeing it unchanged.
CompressStreamDecoder* heatshrink_decoder_for(Source* src, uint16_t w, uint16_t l, uint16_t input_buffer) {
    CompressConfigHeatshrink cfg{w, l, input_buffer};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, Source::read, src);
}

// Reads `total` bytes in reads of the given sizes (cycled); false at the
// first failed read.
bool read_exactly(CompressStreamDecoder* d, size_t total, const std::vector<size_t>& sizes, Bytes* out) {
    size_t i = 0;
    // Progress is measured by the size of out, so out has to start empty. A total of 0 reads
    // nothing and counts as success.
    while(out->size() < total) {
        // The last read is clipped, because a heatshrink read that asks for more than is left
        // fails. For 40000 bytes in sizes 1000, 1 and 4097, seven full cycles and two more reads
        // give 36687, so the next 4097 becomes 3313.
        const size_t want = std::min(sizes[i++ % sizes.size()], total - out->size());
        Bytes chunk(want);
        const int32_t got = compress_stream_decoder_read(d, chunk.data(), want);
        // A short read counts as a failure just like -1, and its bytes are not added to out.
        if(got != int32_t(want)) return false;
        out->insert(out->end(), chunk.begin(), chunk.end());
    }
    return true;
}

// Gzip: reads until the decoder returns 0; -1 ends it with false.
bool read_to_end(CompressStreamDecoder* d, size_t chunk, Bytes* out) {
    Bytes buf(chunk);
    for(;;) {
        const int32_t got = compress_stream_decoder_read(d, buf.data(), chunk);
        // What earlier reads delivered stays in out, so the fault tests can still compare the data
        // that came before the error.
        if(got < 0) return false;
        if(got == 0) return true;
        EXPECT_LE(size_t(got), chunk);
        out->insert(out->end(), buf.begin(), buf.begin() + got);
    }
}

// One manifest entry: file is the compressed file with its header still in front, plain is what it
// must decode to.
struct Vector {
    std::string name;
    Bytes file;
    Bytes plain;
};

// Reads MANIFEST, where a line holds the name of a compressed file and the name of its plain file,
// separated by white space and both relative to the vector directory.
std::vector<Vector> heatshrink_vectors() {
    const std::string dir = HEATSHRINK_VECTORS_DIR;
    const Bytes list = test_data::read_file(dir + "/MANIFEST");
    std::istringstream manifest(std::string(list.begin(), list.end()));
    std::vector<Vector> out;
    std::string line;
    while(std::getline(manifest, line)) {
        // A comment is recognised by '#' in the first column; an indented one would be taken for a
        // file name.
        if(line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Vector v;
        std::string plain_name;
        fields >> v.name >> plain_name;
        v.file = test_data::read_file(dir + "/" + v.name);
        v.plain = test_data::read_file(dir + "/" + plain_name);
        out.push_back(std::move(v));
    }
    return out;
}

// Compresses on the host, so the tests call it before they enter EXPECT_ON_DEVICE. The data goes
// through a scratch file that is removed afterwards. -c sends the result to standard output, where
// it is captured, and -n keeps the file name and time out of the header, so equal input gives
// equal bytes.
Bytes gzip_tool(const Bytes& data, const char* level) {
    const std::string in = test_data::scratch_dir() + "/toolbox_gzip_input";
    EXPECT_TRUE(test_data::write_file(in, data));
    Bytes out;
    EXPECT_TRUE(test_data::run_command(std::string("gzip -c -n ") + level + " " + in, &out));
    std::remove(in.c_str());
    return out;
}

} // namespace

TEST(CompressHeatshrink, DecodesTheCrossCheckedVectors) {
    const std::vector<Vector> vectors = heatshrink_vectors();
    // Without a lower bound an empty or unreadable manifest would let the loop below pass without
    // decoding anything.
    ASSERT_GT(vectors.size(), 20u);
    EXPECT_ON_DEVICE([&] {
        for(const Vector& v : vectors) {
            ASSERT_GE(v.file.size(), HEATSHRINK_STREAM_HEADER_SIZE) << v.name;
            HeatshrinkStreamHeader h;
            // Copied instead of cast, because the vector's bytes carry no alignment promise for
            // the header struct.
            std::memcpy(&h, v.file.data(), sizeof h);
            ASSERT_EQ(h.magic, HEATSHRINK_MAGIC) << v.name;
            // The decoder wants the bare stream. The exponents it needs are taken from the header
            // and passed in the configuration.
            const Bytes stream(v.file.begin() + HEATSHRINK_STREAM_HEADER_SIZE, v.file.end());
            // Three ways to cut the same work: large buffers with everything at once, small odd
            // sizes that do not line up with one another, and input one byte at a time. The output
            // must not depend on the choice.
            struct {
                uint16_t input_buffer;
                std::vector<size_t> pieces, reads;
            } ways[] = {{16384, {SIZE_MAX}, {16384}}, {7, {3, 1, 11}, {1, 513, 2}}, {1, {1}, {7}}};
            for(auto& way : ways) {
                Source src(stream, way.pieces);
                CompressStreamDecoder* d = heatshrink_decoder_for(&src, h.window_sz2, h.lookahead_sz2, way.input_buffer);
                ASSERT_NE(d, nullptr) << v.name;
                Bytes out;
                EXPECT_TRUE(read_exactly(d, v.plain.size(), way.reads, &out)) << v.name;
                EXPECT_EQ(out, v.plain) << v.name << " input buffer " << way.input_buffer;
                EXPECT_EQ(compress_stream_decoder_tell(d), v.plain.size());
                uint8_t one;
                // A heatshrink decoder reports a read beyond the data as an error, where a gzip
                // decoder returns 0.
                EXPECT_EQ(compress_stream_decoder_read(d, &one, 1), -1) << v.name << ": nothing past the end";
                compress_stream_decoder_free(d);
            }
        }
    });
}

TEST(CompressHeatshrink, RoundTripsSeeksAndRestartsAtSeveralSettings) {
    struct Setting {
        uint8_t w, l;
    };
    // Includes both ends of the accepted range: window 4 with lookahead 3 is the smallest pair,
    // window 15 with lookahead 14 the largest, since the lookahead must stay below the window.
    const Setting settings[] = {{4, 3}, {8, 4}, {10, 5}, {11, 4}, {13, 6}, {15, 8}, {15, 14}};
    struct Case {
        Setting s;
        Bytes plain, stream;
    };
    std::vector<Case> cases;
    // Seven settings with three kinds of data give 21 cases, all compressed on the host before the
    // device starts.
    for(const Setting& s : settings) {
        for(auto [kind, n] : {std::pair<const char*, size_t>{"text", 40000}, {"random", 5000}, {"mixed", 60000}}) {
            Case c{s, sample(kind, n, s.w), {}};
            ASSERT_TRUE(heatshrink_compress(c.plain.data(), c.plain.size(), s.w, s.l, &c.stream));
            cases.push_back(std::move(c));
        }
    }
    EXPECT_ON_DEVICE([&] {
        for(const Case& c : cases) {
            const std::string what = "w" + std::to_string(c.s.w) + " l" + std::to_string(c.s.l) + " size " +
                                     std::to_string(c.plain.size());
            Source src(c.stream, {1, 3, 64, 5000});
            CompressStreamDecoder* d = heatshrink_decoder_for(&src, c.s.w, c.s.l, 512);
            ASSERT_NE(d, nullptr) << what;
            Bytes out;
            EXPECT_TRUE(read_exactly(d, c.plain.size(), {1000, 1, 4097}, &out)) << what;
            EXPECT_EQ(out, c.plain) << what;

            // Restart with the source rewound: the same bytes again; then
            // skip ahead and read the rest.
            src.rewind();
            // Reset puts the decoder back to position 0 but the source had been read to its end,
            // so without the rewind the next read would find no input.
            EXPECT_TRUE(compress_stream_decoder_reset(d));
            EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
            const size_t third = c.plain.size() / 3;
            Bytes head;
            EXPECT_TRUE(read_exactly(d, 100, {100}, &head)) << what;
            EXPECT_EQ(head, Bytes(c.plain.begin(), c.plain.begin() + 100)) << what;
            // The target is an absolute position, not a distance: in the 40000 byte case the
            // stream stands at 100 and moves to 13333.
            EXPECT_TRUE(compress_stream_decoder_seek(d, third)) << what;
            EXPECT_EQ(compress_stream_decoder_tell(d), third);
            Bytes rest;
            EXPECT_TRUE(read_exactly(d, c.plain.size() - third, {2048}, &rest)) << what;
            EXPECT_EQ(rest, Bytes(c.plain.begin() + third, c.plain.end())) << what;
            // The stream stands exactly at its end here, so the target is one byte too far and the
            // seek must report failure.
            EXPECT_FALSE(compress_stream_decoder_seek(d, c.plain.size() + 1)) << what << ": seek past the end";
            compress_stream_decoder_free(d);
        }
    });
}

TEST(CompressHeatshrink, ShortAndFailingSourcesFailTheRead) {
    const Bytes plain = sample("text", 20000);
    Bytes stream;
    ASSERT_TRUE(heatshrink_compress(plain.data(), plain.size(), 11, 4, &stream));
    EXPECT_ON_DEVICE([&] {
        {
            // Exactly what remains succeeds; one more byte is an error.
            Source src(stream);
            CompressStreamDecoder* d = heatshrink_decoder_for(&src, 11, 4, 256);
            Bytes out;
            // Leaves 10 bytes unread: 19990 are taken as 8192, 8192 and 3606.
            EXPECT_TRUE(read_exactly(d, plain.size() - 10, {8192}, &out));
            Bytes tail(11);
            // 11 bytes are asked for with 10 left. The result is -1 and not a short count of 10.
            EXPECT_EQ(compress_stream_decoder_read(d, tail.data(), 11), -1);
            compress_stream_decoder_free(d);
        }
        {
            Source src(stream);
            CompressStreamDecoder* d = heatshrink_decoder_for(&src, 11, 4, 256);
            Bytes out;
            // One read for the whole output. Reaching the end of the input together with the last
            // wanted byte must not turn into an error.
            EXPECT_TRUE(read_exactly(d, plain.size(), {plain.size()}, &out));
            EXPECT_EQ(out, plain);
            compress_stream_decoder_free(d);
        }
        {
            // Half of the compressed bytes: the source starts returning 0 while output is still
            // owed, which has to fail the read.
            const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
            Source src(cut);
            CompressStreamDecoder* d = heatshrink_decoder_for(&src, 11, 4, 256);
            Bytes out(plain.size());
            EXPECT_EQ(compress_stream_decoder_read(d, out.data(), out.size()), -1) << "cut stream";
            compress_stream_decoder_free(d);
        }
        {
            Source src(stream, {100});
            // Calls 0 to 2 hand out at most 300 bytes, then the fourth fails. The source's own -5
            // does not reach the caller, who sees -1.
            src.fail_on_call = 3;
            CompressStreamDecoder* d = heatshrink_decoder_for(&src, 11, 4, 100);
            Bytes out(plain.size());
            EXPECT_EQ(compress_stream_decoder_read(d, out.data(), out.size()), -1) << "failing source";
            compress_stream_decoder_free(d);
        }
    });
}

TEST(CompressHeatshrink, ExponentsOutsideTheDecoderRangeGiveNoDecoder) {
    EXPECT_ON_DEVICE(
        [] {
            // In order: window below 4, window above 15, lookahead equal to the window, lookahead
            // below 3, two values that do not fit in eight bits, and an empty input buffer. The
            // wide values catch a check made after narrowing: 259 cut to eight bits is 3, which
            // would be valid with window 8.
            struct {
                uint16_t w, l, buffer;
            } bad[] = {{3, 2, 64}, {16, 8, 64}, {8, 8, 64}, {8, 2, 64}, {260, 4, 64}, {8, 259, 64}, {8, 4, 0}};
            Bytes none;
            Source src(none);
            for(auto& b : bad) EXPECT_EQ(heatshrink_decoder_for(&src, b.w, b.l, b.buffer), nullptr) << b.w << "/" << b.l;
        },
        [](const Outcome& o) {
            // The log must show 260 in full; a narrowed value would print as 4.
            EXPECT_THAT(device_test::plain(o.log), HasSubstr("[Compress] heatshrink_decoder_alloc failed: window 260, lookahead 4"));
        });
}

TEST(CompressGzip, DecodesWhatTheGzipToolMade) {
    struct Case {
        std::string name;
        Bytes plain, stream;
    };
    std::vector<Case> cases;
    for(const char* level : {"-1", "-9"}) {
        for(auto [kind, n] : {std::pair<const char*, size_t>{"text", 300000}, {"random", 40000}, {"mixed", 100000}}) {
            Case c{std::string(kind) + level, sample(kind, n), {}};
            c.stream = gzip_tool(c.plain, level);
            cases.push_back(std::move(c));
        }
    }
    // Empty input still makes a gzip file with header and trailer, so the decoder has something to
    // parse before its first read returns 0.
    cases.push_back({"empty", {}, gzip_tool({}, "-6")});
    EXPECT_ON_DEVICE([&] {
        for(const Case& c : cases) {
            ASSERT_GE(c.stream.size(), 3u);
            // The two gzip magic bytes show that the tool really produced a gzip file, before the
            // decoder is blamed for anything.
            EXPECT_EQ(c.stream[0], 0x1F);
            EXPECT_EQ(c.stream[1], 0x8B);
            for(size_t chunk : {size_t(1), size_t(4096), size_t(100000)}) {
                if(chunk == 1 && c.plain.size() > 50000) continue; // byte by byte: the small ones suffice
                // With one-byte reads the source also delivers one byte per call, so both sides
                // stop at each possible boundary. The larger reads get their input unlimited.
                Source src(c.stream, {chunk == 1 ? 1 : SIZE_MAX});
                CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &src);
                ASSERT_NE(d, nullptr);
                Bytes out;
                EXPECT_TRUE(read_to_end(d, chunk, &out)) << c.name << " chunk " << chunk;
                EXPECT_EQ(out, c.plain) << c.name << " chunk " << chunk;
                EXPECT_EQ(compress_stream_decoder_tell(d), c.plain.size());
                uint8_t more[16];
                // The end is a lasting state for gzip: another read gives 0 again and not an
                // error.
                EXPECT_EQ(compress_stream_decoder_read(d, more, sizeof more), 0) << "stays at the end";
                compress_stream_decoder_free(d);
            }
        }
    });
}

TEST(CompressGzip, EndOfStreamSeekAndRestart) {
    const Bytes plain = sample("mixed", 200000);
    const Bytes stream = gzip_tool(plain, "-6");
    EXPECT_ON_DEVICE(
        [&] {
            Source src(stream, {777});
            CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &src);

            // Seeking to where it stands reads nothing.
            EXPECT_TRUE(compress_stream_decoder_seek(d, 0));
            // This also shows that allocating the decoder did not touch the source.
            EXPECT_EQ(src.calls, 0);

            Bytes buf(5000);
            // The source gives at most 777 bytes per call, so the decoder has to call it
            // repeatedly to fill one read.
            ASSERT_EQ(compress_stream_decoder_read(d, buf.data(), 5000), 5000);
            const int calls = src.calls;
            EXPECT_TRUE(compress_stream_decoder_seek(d, 5000));
            // The position is already 5000, so the seek must succeed without asking for more
            // input.
            EXPECT_EQ(src.calls, calls);

            EXPECT_TRUE(compress_stream_decoder_seek(d, 150000));
            EXPECT_EQ(compress_stream_decoder_tell(d), 150000u);
            Bytes tail(60000);
            EXPECT_EQ(compress_stream_decoder_read(d, tail.data(), tail.size()), 50000) << "fewer at the end";
            tail.resize(50000);
            EXPECT_EQ(tail, Bytes(plain.begin() + 150000, plain.end()));
            EXPECT_EQ(compress_stream_decoder_read(d, tail.data(), tail.size()), 0);
            // From 200000 to 200001. This is the one call in the test that is meant to fail, and
            // the log line checked at the end belongs to it.
            EXPECT_FALSE(compress_stream_decoder_seek(d, 200001)) << "past the end";

            src.rewind();
            // The reset follows a failed seek on purpose: it has to clear the end and error state
            // too, or the second full read would stop at once.
            ASSERT_TRUE(compress_stream_decoder_reset(d));
            EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
            Bytes again;
            EXPECT_TRUE(read_to_end(d, 65536, &again));
            EXPECT_EQ(again, plain);
            compress_stream_decoder_free(d);
        },
        [](const Outcome& o) { EXPECT_THAT(device_test::plain(o.log), HasSubstr("[Compress] gz_read error")); });
}

namespace {
// One way to break a gzip stream and what must follow. The damage function may change the bytes,
// the source or both.
struct GzipFault {
    const char* name;
    void (*damage)(Bytes& stream, Source& src);
    const char* log;
    bool some_data_first; // correct bytes come before the error
};
// Makes gtest print the name in place of the struct's raw bytes. It must stay in the same
// namespace as GzipFault to be found.
void PrintTo(const GzipFault& f, std::ostream* os) { *os << f.name; }
} // namespace

class CompressGzipFault : public ::testing::TestWithParam<GzipFault> {};

TEST_P(CompressGzipFault, FailsTheReadWithItsLogLine) {
    const GzipFault f = GetParam();
    const Bytes plain = sample("text", 100000);
    const Bytes stream = gzip_tool(plain, "-6");
    EXPECT_ON_DEVICE(
        [&] {
            Bytes damaged = stream;
            Source src(damaged, {1000});
            // Damaging after the source was built works because the source points at this vector
            // and asks for its size on each read, so even a shortened stream is seen.
            f.damage(damaged, src);
            CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &src);
            Bytes out;
            EXPECT_FALSE(read_to_end(d, 4096, &out));
            if(f.some_data_first) {
                EXPECT_GT(out.size(), 0u);
                // Whatever was delivered before the error must be a true beginning of the plain
                // data.
                EXPECT_EQ(out, Bytes(plain.begin(), plain.begin() + out.size()));
            }
            compress_stream_decoder_free(d);
        },
        [&](const Outcome& o) { EXPECT_THAT(device_test::plain(o.log), HasSubstr(std::string("[Compress] ") + f.log)); });
}

// A gzip stream ends with 8 bytes: four of CRC, then four of length. Flipping a bit at size - 6
// therefore hits the CRC and leaves the compressed data alone, and removing 8 bytes takes exactly
// the trailer. The failing source delivers up to 4000 bytes in calls 0 to 3 first. The -3 in the
// log is zlib's Z_DATA_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Faults, CompressGzipFault,
    ::testing::Values(
        GzipFault{"failing_source", [](Bytes&, Source& s) { s.fail_on_call = 4; }, "gz_read: read_cb failed with -5", true},
        GzipFault{"corrupt_data", [](Bytes& b, Source&) { b[b.size() / 2] ^= 0xFF; b[b.size() / 2 + 1] ^= 0x55; },
                  "gz_read: inflate returned -3 (", false}, // wrong bytes may come before the error
        GzipFault{"wrong_crc", [](Bytes& b, Source&) { b[b.size() - 6] ^= 1; },
                  "gz_read: inflate returned -3 (incorrect data check)", true},
        GzipFault{"not_gzip", [](Bytes& b, Source&) { b[0] = 'x'; }, "gz_read: inflate returned -3 (incorrect header check)",
                  false},
        GzipFault{"cut_stream", [](Bytes& b, Source&) { b.resize(b.size() / 2); }, "gz_read: compressed data ends early",
                  true},
        GzipFault{"cut_before_trailer", [](Bytes& b, Source&) { b.resize(b.size() - 8); },
                  "gz_read: compressed data ends early", true}),
    [](const ::testing::TestParamInfo<GzipFault>& info) { return info.param.name; });

// The check is only known after the last byte: every read size gets all of
// the data first, then the error, and the position counts what came.
TEST(CompressGzip, AWrongCheckFailsAfterAllTheDataWhateverTheReadSize) {
    const Bytes plain = sample("text", 100000);
    Bytes stream = gzip_tool(plain, "-6");
    stream[stream.size() - 6] ^= 1;
    EXPECT_ON_DEVICE([&] {
        // 99999 leaves one byte for a second read, 100000 ends exactly with the data, and 200000
        // asks for more than there is. In the last case the data must be returned first and the
        // error held back for the next read.
        for(size_t chunk : {size_t(1), size_t(4096), size_t(99999), size_t(100000), size_t(200000)}) {
            for(size_t piece : {size_t(1000), SIZE_MAX}) {
                Source src(stream, {piece});
                CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &src);
                Bytes out;
                EXPECT_FALSE(read_to_end(d, chunk, &out));
                EXPECT_EQ(out, plain) << "reads of " << chunk << ", pieces of " << piece;
                EXPECT_EQ(compress_stream_decoder_tell(d), out.size());
                uint8_t byte;
                // A read after the failure must not return 0, which would look like a regular end.
                EXPECT_EQ(compress_stream_decoder_read(d, &byte, 1), -1) << "the error stays";
                compress_stream_decoder_free(d);
            }
        }
    });
}

TEST(CompressMisuse, SeekingBackwardIsAFatalCheck) {
    const Bytes plain = sample("text", 3000);
    Bytes hs;
    ASSERT_TRUE(heatshrink_compress(plain.data(), plain.size(), 8, 4, &hs));
    const Bytes gz = gzip_tool(plain, "-6");
    for(bool gzip : {false, true}) {
        EXPECT_ON_DEVICE(
            [&] {
                // Both operands are named vectors, so the conditional yields one of them and not a
                // temporary, and the pointer kept by the source stays valid.
                Source src(gzip ? gz : hs);
                CompressStreamDecoder* d = gzip ? compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &src)
                                                : heatshrink_decoder_for(&src, 8, 4, 64);
                EXPECT_TRUE(compress_stream_decoder_seek(d, 1000));
                // One byte back is the smallest step that breaks the forward-only rule. The check
                // resets the device, so the line after it runs only if the seek came back.
                compress_stream_decoder_seek(d, 999);
                ADD_FAILURE() << "seek backward returned";
            },
            [](const Outcome& o) { EXPECT_THAT(device_test::plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
            device_test::expecting(Ending::CrashReset));
    }
}
