// Small utilities: paths, integer and hex parsing, CRC-32, the bit reader,
// run-length decoding, kernels and the calendar, called straight from the
// test process (the Core heap works without the kernel).
#include <sim/board/board.h>
#include <datetime/datetime.h>
#include <toolbox/bit_queue.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/dsp.h>
#include <toolbox/hex.h>
#include <toolbox/path.h>
#include <toolbox/rle.h>
#include <toolbox/strint.h>

#include <quor/core/quor_string.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// The board is powered on once, before the first test of the suite, and all tests using this
// fixture share it.
struct Board : ::testing::Test {
    static void SetUpTestSuite() { sim::Board::get().power_on(sim::BoardState::defaults()); }
};

// Copies the text, so that comparisons go by content and the result does not depend on later
// changes to the string.
std::string str(const QuorString* s) { return quor_string_get_cstr(s); }

} // namespace

// Covers joining, cleaning and taking the parent folder. A single output string serves all cases,
// so text left over from the previous case would show up as a mismatch.
TEST_F(Board, PathsJoinCleanAndSplit) {
    struct {
        const char* path;
        const char* suffix;
        const char* joined;
    } joins[] = {
        {"/", "sub/", "/sub"},
        {"/ext/", "/a/", "/ext/a"},
        {"", "name", "name"},
        {"", "/name/", "name"},
        {" /ext// \t", "  b\r\n", "/ext/b"},
        {"/ext", "a/b", "/ext/a/b"},
        {"/ext", "", "/ext/"}, // an empty suffix still adds the separator
    };
    QuorString* out = quor_string_alloc();
    for(auto& c : joins) {
        path_concat(c.path, c.suffix, out);
        EXPECT_EQ(str(out), c.joined) << "'" << c.path << "' + '" << c.suffix << "'";
    }

    // A name without a slash is its own dirname, while an entry directly below the root gives an
    // empty one.
    struct {
        const char* path;
        const char* cleaned;
        const char* dirname;
    } splits[] = {
        {"/ext/file.txt", "/ext/file.txt", "/ext"},
        {"file", "file", "file"},
        {"/ext/dir/", "/ext/dir", "/ext"},
        {"/file", "/file", ""},
        {"/", "/", ""},
        {"  /a/b/c//  ", "/a/b/c", "/a/b"},
        {"", "", ""},
    };
    for(auto& c : splits) {
        quor_string_set_str(out, c.path);
        path_cleanup(out);
        EXPECT_EQ(str(out), c.cleaned) << c.path;
        // Gets the raw path, not the cleaned one, so it must ignore trailing slashes itself:
        // "/ext/dir/" gives "/ext", not "/ext/dir".
        path_extract_dirname(c.path, out);
        EXPECT_EQ(str(out), c.dirname) << c.path;
    }
    quor_string_free(out);
}

TEST_F(Board, StrintParsesLikeTheTable) {
    // Base 0 picks the base from the prefix. On success end lies behind the last digit used, so "
    // 42abc" gives 4. On overflow it lies behind all the digits, and for absent or sign errors it
    // goes back to the start, even after leading blanks.
    struct {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value; // only checked without error
        size_t end; // offset of *end
    } cases[] = {
        {"42", 10, StrintParseNoError, 42, 2},
        {"  42abc", 10, StrintParseNoError, 42, 4},
        {"\t\n+7", 10, StrintParseNoError, 7, 4},
        {"-1", 10, StrintParseNoError, 0xFFFFFFFFu, 2},
        {"4294967295", 10, StrintParseNoError, 0xFFFFFFFFu, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, 10},
        {"99999999999999999999", 0, StrintParseOverflowError, 0, 20},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"   ", 10, StrintParseAbsentError, 0, 0},
        {"-", 10, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"--5", 10, StrintParseSignError, 0, 0},
        {"+-5", 10, StrintParseSignError, 0, 0},
        {"0x1F", 0, StrintParseNoError, 0x1F, 4},
        {"0X1f", 0, StrintParseNoError, 0x1F, 4},
        {"0x1F", 16, StrintParseNoError, 0x1F, 4},
        {"1F", 16, StrintParseNoError, 0x1F, 2},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0b101", 16, StrintParseNoError, 0xB101, 5}, // b is a hex digit
        {"017", 0, StrintParseNoError, 15, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"09", 0, StrintParseNoError, 0, 1}, // octal: 9 ends it
        {"0x", 0, StrintParseNoError, 0, 1}, // no hex digit: the zero alone
        {"0xg", 16, StrintParseNoError, 0, 1},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"-0x10", 0, StrintParseNoError, 0u - 16u, 5},
        {"12", 2, StrintParseNoError, 1, 1},
    };
    for(auto& c : cases) {
        // A marker value that no case expects as a result, so a write on the error path is
        // noticed.
        uint32_t value = 0xDEADBEEF;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        // end starts as null, so the parser has to set it for failing input as well.
        EXPECT_EQ(end - c.text, ptrdiff_t(c.end)) << c.text;
        if(c.error == StrintParseNoError)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, 0xDEADBEEFu) << c.text << ": value untouched on error";
    }
    uint32_t v = 0;
    // Callers that do not need the end position may pass null for it.
    EXPECT_EQ(strint_to_uint32("8", nullptr, &v, 10), StrintParseNoError);
    EXPECT_EQ(v, 8u);
}

TEST_F(Board, HexPairsAndNibbles) {
    uint8_t nibble = 0;
    for(char c : std::string("0123456789abcdefABCDEF")) {
        ASSERT_TRUE(hex_char_to_hex_nibble(c, &nibble)) << c;
        // std::stoul serves as an independent reference for both letter cases.
        EXPECT_EQ(nibble, std::stoul(std::string(1, c), nullptr, 16));
    }
    // The rejected characters include the direct neighbours of the valid ranges, such as '/'
    // before '0' and ':' after '9'. The explicit length of 8 keeps the embedded NUL and the space
    // behind it in the string.
    for(char c : std::string("gG/:@`\0 ", 8)) EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);

    uint8_t b = 0;
    // The first character is the high nibble: 0xA shifted up by four, plus 5, is 0xA5.
    EXPECT_TRUE(hex_char_to_uint8('a', '5', &b));
    EXPECT_EQ(b, 0xA5);
    EXPECT_FALSE(hex_char_to_uint8('5', 'x', &b));

    // Success needs at least one pair and no bad one, so both the empty text and a lone digit
    // fail.
    struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> written;
    } cases[] = {
        {"00ff10Ab", true, {0x00, 0xFF, 0x10, 0xAB}},
        {"abc", true, {0xAB}}, // the odd last character is ignored
        {"", false, {}},
        {"a", false, {}},
        {"12zz34", false, {0x12}}, // stops at the bad pair, earlier bytes stay
    };
    for(auto& c : cases) {
        uint8_t out[8];
        // The fill value reveals stray writes. The longest case converts four pairs, so the byte
        // checked after them is still inside the array.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(hex_chars_to_uint8(c.text, out), c.ok) << c.text;
        for(size_t i = 0; i < c.written.size(); i++) EXPECT_EQ(out[i], c.written[i]) << c.text << " byte " << i;
        EXPECT_EQ(out[c.written.size()], 0xEE) << c.text << ": nothing written past the converted pairs";
    }
}

TEST_F(Board, Crc32MatchesZlibAndChains) {
    // The standard check value of CRC-32, taken over the nine ASCII digits.
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);

    std::mt19937 rng(7);
    std::vector<uint8_t> data(70001);
    for(auto& b : data) b = uint8_t(rng());
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    EXPECT_EQ(whole, uint32_t(crc32(0, data.data(), uInt(data.size()))));
    // A finished checksum is passed back in as the start value for the rest, with no inversion by
    // the caller. The splits include an empty first part and a last part of a single byte.
    for(size_t split : {size_t(0), size_t(1), size_t(511), size_t(70000)}) {
        const uint32_t first = crc32_calc_buffer(0, data.data(), split);
        EXPECT_EQ(crc32_calc_buffer(first, data.data() + split, data.size() - split), whole) << split;
    }
}

// Reads cross byte borders at several offsets, then run into the end of the data, which gives
// short results instead of a failed check.
TEST_F(Board, BitQueueReadsMostSignificantFirst) {
    const uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
    BitQ q;
    bit_queue_init(&q, bytes, 40);
    EXPECT_EQ(q.size_bytes, 5u);
    EXPECT_EQ(bit_queue_read(&q, 12), 0xABCu);
    EXPECT_EQ(bit_queue_read(&q, 1), 1u); // D = 1101
    // A read of zero bits must not move the position, or the next three bits would not be the 101
    // left over from D.
    EXPECT_EQ(bit_queue_read(&q, 0), 0u);
    EXPECT_EQ(bit_queue_read(&q, 3), 0b101u);
    EXPECT_EQ(bit_queue_read(&q, 24), 0xEF1234u);
    EXPECT_TRUE(bit_queue_end(&q));
    // Reading an exhausted queue is allowed and gives 0.
    EXPECT_EQ(bit_queue_read(&q, 8), 0u);

    bit_queue_init(&q, bytes, 40);
    EXPECT_EQ(bit_queue_read(&q, 4), 0xAu);
    // Starting four bits into the data, these 32 bits touch all five bytes: the low half of 0xAB,
    // three whole bytes and the high half of 0x34.
    EXPECT_EQ(bit_queue_read(&q, 32), 0xBCDEF123u);
    EXPECT_FALSE(bit_queue_end(&q));

    // Near the end only the bits that remain come back; bits past the size
    // are never read, even inside the last byte.
    bit_queue_init(&q, bytes, 10);
    // Ten bits are rounded up to two whole bytes.
    EXPECT_EQ(q.size_bytes, 2u);
    EXPECT_EQ(bit_queue_read(&q, 6), 0b101010u);
    // Four bits are left of the eight asked for. They come back right-aligned as 1111, not shifted
    // up to the requested width.
    EXPECT_EQ(bit_queue_read(&q, 8), 0b1111u); // 11 from 0xAB, then 11 from 0xCD
    EXPECT_TRUE(bit_queue_end(&q));
}

TEST_F(Board, RleRunsLiteralsAndBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        size_t block;
        size_t capacity;
        bool ok;
        std::vector<uint8_t> out;
    };
    // A set high bit means that the low seven bits count literal blocks; otherwise the byte says
    // how often to repeat the one block that follows. So 0x83 copies three blocks and 0x05 repeats
    // one five times. A count of zero, as in "mixed", uses up its block and writes nothing.
    const Case cases[] = {
        {"literal", {0x83, 1, 2, 3}, 1, 16, true, {1, 2, 3}},
        {"repeat", {0x05, 9}, 1, 16, true, {9, 9, 9, 9, 9}},
        {"mixed", {0x02, 7, 0x81, 4, 0x00, 8}, 1, 16, true, {7, 7, 4}},
        {"blocks", {0x03, 0xA, 0xB, 0x81, 1, 2}, 2, 16, true, {0xA, 0xB, 0xA, 0xB, 0xA, 0xB, 1, 2}},
        {"exact capacity", {0x04, 1}, 1, 4, true, {1, 1, 1, 1}},
        {"empty", {}, 1, 0, true, {}},
        {"over capacity", {0x05, 1}, 1, 4, false, {}},
        {"literal past source", {0x84, 1, 2, 3}, 1, 16, false, {}},
        {"repeat without block", {0x02}, 1, 16, false, {}},
        {"short block", {0x02, 1}, 2, 16, false, {}},
        {"capacity after runs", {0x03, 1, 0x83, 1, 2, 3}, 1, 5, false, {}},
    };
    for(const Case& c : cases) {
        // Four guard bytes follow the capacity, so an overrun is caught by the check at the end of
        // the loop.
        std::vector<uint8_t> dst(c.capacity + 4, 0xEE);
        // Starts at a wrong value, so that even the empty case has to store its 0.
        size_t produced = 12345;
        const uint8_t none = 0;
        // data() of an empty vector may be null, so the empty case passes a real address with
        // length 0.
        const uint8_t* src = c.source.empty() ? &none : c.source.data();
        const bool ok = rle_decompress(src, c.source.size(), dst.data(), c.capacity, c.block, &produced);
        EXPECT_EQ(ok, c.ok) << c.name;
        // For rejected input the return value is all that is checked; the buffer and the produced
        // count are left open.
        if(!c.ok) continue;
        EXPECT_EQ(produced, c.out.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + c.out.size()), c.out) << c.name;
        for(size_t i = c.capacity; i < dst.size(); i++) EXPECT_EQ(dst[i], 0xEE) << c.name;
    }
}

TEST_F(Board, LowPassAndKernels) {
    // The filter moves a quarter of the way from 10 to 20: 10 + 0.25 * 10 = 12.5.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.25f), 12.5f);

    float k[9];
    dsp_2d_kernel_subpixel_translate(3, k, -0.25f, 0.0f);
    // Index 4 is the centre. A shift of -0.25 leaves 0.75 there and gives 0.25 to the right
    // neighbour.
    const float want[9] = {0, 0, 0, 0, 0.75f, 0.25f, 0, 0, 0};
    for(int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(k[i], want[i]) << i;
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, k));

    // Filled with 9 beforehand: entries that the function failed to overwrite would spoil the sum
    // checked below.
    std::vector<float> k5(25, 9.0f);
    dsp_2d_kernel_subpixel_translate(5, k5.data(), -0.5f, -0.5f);
    // Half a pixel on both axes gives 0.5 * 0.5 = 0.25 to the centre (12), its right (13) and
    // lower (17) neighbours and the diagonal one (18).
    EXPECT_FLOAT_EQ(k5[12], 0.25f);
    EXPECT_FLOAT_EQ(k5[13], 0.25f);
    EXPECT_FLOAT_EQ(k5[17], 0.25f);
    EXPECT_FLOAT_EQ(k5[18], 0.25f);
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(5, k5.data()));
    // This entry was 0, so the sum becomes 1.01, which must fall outside the tolerance.
    k5[0] = 0.01f;
    EXPECT_FALSE(dsp_2d_kernel_is_normalized(5, k5.data()));
}

TEST_F(Board, KernelApplyMovesPixelsAndLeavesOutsideZero) {
    // Source 6 x 4 inside a buffer with a one-pixel margin (the window is
    // not clipped); each pixel holds its coordinates.
    const uint32_t sw = 6, sh = 4, stride = sw + 2;
    // Eight by six pixels of four bytes. The largest coordinates, 7 and 5, become 112 and 80, so
    // the products fit in a byte.
    std::vector<uint8_t> src_mem(size_t(stride) * (sh + 2) * 4, 0);
    for(uint32_t y = 0; y < sh + 2; y++)
        for(uint32_t x = 0; x < stride; x++) {
            uint8_t* p = &src_mem[(size_t(y) * stride + x) * 4];
            p[0] = uint8_t(x * 16);
            p[1] = uint8_t(y * 16);
            p[2] = 200;
            p[3] = 255;
        }
    // The image starts at pixel (1, 1) of the buffer, 36 bytes in. The stride of 8 is wider than
    // the image's 6 pixels, so a 3 x 3 window at the border reads the margin and stays within the
    // buffer.
    DspImageBuffer src{&src_mem[(stride + 1) * 4], sw, stride, sh, 4};

    // The 0x77 fill proves that pixels outside the source are written as zero and not just
    // skipped.
    std::vector<uint8_t> dst_mem(5 * 3 * 4, 0x77);
    DspImageBuffer dst{dst_mem.data(), 5, 5, 3, 4};

    // Half a pixel to the right: each output is the mean of two neighbours.
    float k[9];
    dsp_2d_kernel_subpixel_translate(3, k, -0.5f, 0.0f);
    // The last two arguments are the source offset: output (x, y) is centred on source (x + 2, y +
    // 1).
    dsp_2d_kernel_apply(3, k, &src, &dst, 2, 1);
    for(uint32_t y = 0; y < 3; y++)
        for(uint32_t x = 0; x < 5; x++) {
            const uint8_t* p = &dst_mem[(size_t(y) * 5 + x) * 4];
            // Source column 6 does not exist, so output column 4 is the one outside; all three
            // rows are inside.
            const bool inside = x + 2 < sw && y + 1 < sh;
            if(!inside) {
                EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
                continue;
            }
            // For x = 0 this is column 3, and the mean of 48 and 64 is 56. At x = 3 the right
            // neighbour is already the margin column, giving (96 + 112) / 2 = 104. The halves come
            // out whole, so rounding plays no part.
            const uint32_t sx = x + 2 + 1, sy = y + 1 + 1; // in the margin buffer
            EXPECT_EQ(p[0], (sx * 16 + (sx + 1) * 16) / 2) << x << "," << y;
            EXPECT_EQ(p[1], sy * 16) << x << "," << y;
            EXPECT_EQ(p[2], 200);
            EXPECT_EQ(p[3], 255);
        }

    // A sharpening kernel overshoots: channels clamp instead of wrapping.
    const float sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    std::vector<uint8_t> flat(5 * 5 * 4, 10);
    // Pixel (2, 2) of the 5 x 5 buffer is the centre (1, 1) of the 3 x 3 image inside it.
    flat[(2 * 5 + 2) * 4] = 250; // a bright centre pixel in channel 0
    DspImageBuffer fsrc{&flat[(5 + 1) * 4], 3, 5, 3, 4};
    std::vector<uint8_t> out(3 * 3 * 4, 0);
    DspImageBuffer fdst{out.data(), 3, 3, 3, 4};
    dsp_2d_kernel_apply(3, sharpen, &fsrc, &fdst, 0, 0);
    // 5 * 250 - 4 * 10 = 1210, cut to the largest channel value.
    EXPECT_EQ(out[(1 * 3 + 1) * 4], 255);
    EXPECT_EQ(out[(0 * 3 + 1) * 4], 0); // 5 * 10 - 250 - 30 < 0
    // Channel 1 is even everywhere, so the bright pixel in channel 0 must not leak into it.
    EXPECT_EQ(out[(1 * 3 + 1) * 4 + 1], 10);
}

TEST_F(Board, CalendarAgreesWithTheHostClock) {
    // The weekday is left at 0, which is not a valid day here; the conversion has to work from the
    // date and time alone.
    DateTime dt{2024, 2, 29, 0, 23, 59, 58};
    const int64_t ts = datetime_datetime_to_timestamp(&dt);
    EXPECT_EQ(ts, 1709251198);
    DateTime back{};
    datetime_timestamp_to_datetime(ts, &back);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.dayofmonth, 29);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    // Weekdays run from 1 for Monday to 7 for Sunday.
    EXPECT_EQ(back.dayofweek, 4); // a Thursday

    // A century is a leap year when 400 divides it, which holds for 2000 but not for 2100 or 1900.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(2100));
    EXPECT_EQ(datetime_get_days_per_year(1900), 365);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);

    // Every third day and a bit over 130 years, against the host's calendar.
    for(int64_t t = 0; t < int64_t(130) * 365 * 86400; t += 3 * 86400 + 3607) {
        DateTime d{};
        datetime_timestamp_to_datetime(t, &d);
        const time_t tt = time_t(t);
        std::tm g{};
        // gmtime_r gives UTC, so the host's time zone has no influence on the result.
        gmtime_r(&tt, &g);
        ASSERT_EQ(d.year, g.tm_year + 1900) << t;
        ASSERT_EQ(d.month, g.tm_mon + 1) << t;
        ASSERT_EQ(d.dayofmonth, g.tm_mday) << t;
        ASSERT_EQ(d.hour, g.tm_hour) << t;
        ASSERT_EQ(d.minute, g.tm_min) << t;
        ASSERT_EQ(d.second, g.tm_sec) << t;
        // The host counts Sunday as 0, while DateTime has it as 7.
        ASSERT_EQ(d.dayofweek, g.tm_wday == 0 ? 7 : g.tm_wday) << t;
        // Converts back, so that both directions are covered for every sampled time.
        ASSERT_EQ(datetime_datetime_to_timestamp(&d), t);
    }
}
