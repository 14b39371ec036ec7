// The formatter: every conversion the system logs with, as printf gives it.
#include <print/print.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Compares the system's formatter with the C library by giving both the same format and arguments.
// fmt and libc differ in the formatter they call and share the rest, down to the 256-byte buffer.
// Where the two are meant to differ, or the limits are tested, the expected text is written out.
// Nothing here needs a device run.
std::string fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    quor_vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

std::string libc(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

} // namespace

TEST(Print, IntegersMatchTheCLibrary) {
    // Each line formats the same arguments with both formatters.
#define SAME(...) EXPECT_EQ(fmt(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__
    SAME("%d %i %u", -42, 7, 4000000000U);
    SAME("[%5d] [%-5d] [%05d] [%+d] [% d]", 42, 42, 42, 42, 42);
    // Precision sets the least number of digits, apart from width: 7 with .3 gives 007. Zero with
    // precision 0 prints nothing at all.
    SAME("[%.3d] [%8.3d] [%-8.3d] [%.0d]", 7, 7, -7, 0);
    SAME("%x %X %#x %#X %#o %o", 0xBEEFu, 0xBEEFu, 255u, 255u, 8u, 8u);
    // The values overflow their short types on purpose: 300 as an unsigned char is 44, and 200 as
    // a signed one is -56.
    SAME("%hhu %hhd %hu %hd", 300, 200, 70000, 40000);
    // The smallest long long is written as a subtraction, since its digits alone do not fit the
    // type before the sign is applied.
    SAME("%lu %ld %llu %lld", 4000000000UL, -5L, 18446744073709551615ULL, -9223372036854775807LL - 1);
    SAME("%zu %zx %td %jd", (size_t)12345, (size_t)0xABC, (ptrdiff_t)-3, (intmax_t)99);
    SAME("%c|%5c|%-3c|", 'a', 'b', 'c');
    SAME("%s|%.3s|%8s|%-8s|", "hello", "hello", "hi", "hi");
    SAME("%*d|%-*d|%.*s", 6, 1, 4, 2, 2, "abcdef");
    SAME("100%% %d", 5);
#undef SAME
}

TEST(Print, FloatingPointIsFormatted) {
#define SAME(...) EXPECT_EQ(fmt(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__
    // (Ties are rounded away from zero rather than to even, so the cases
    // here stay clear of exact halves.)
    SAME("%f %.3f %.0f %10.2f %-10.2f|", 3.14159, 2.0007, 2.6, -1.127, 1.5);
    SAME("%.3f %.1f %f", 4.2, 0.05, 1e-7);
    SAME("%e %.2e %E %.0e", 12345.678, 0.000123, 1e100, 5e-5);
    // These sit on both sides of the switch to exponents: 100000 stays as it is, 1000000 becomes
    // 1e+06, and 0.00001 becomes 1e-05.
    SAME("%g %g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001, 3.0);
    SAME("%g %.3g %G %#g", 123.456, 0.000123456, 1e-20, 2.0);
    SAME("%+.2f % .2f %08.3f", 1.0, 1.0, -3.25);
    // Negative zero keeps its sign, and 999.999 with two decimals carries into a new digit,
    // 1000.00.
    SAME("%f %f %.2f", 0.0, -0.0, 999.999);
#undef SAME
    EXPECT_EQ(fmt("%f %f", 1.0 / 0.0, -1.0 / 0.0), "inf -inf");
}

TEST(Print, ExtensionsAndLimits) {
    EXPECT_EQ(fmt("%b %#b %08b", 5u, 5u, 5u), "101 0b101 00000101");
    // Pointers are padded to full width in capitals without a prefix. With 8-byte pointers that is
    // 12 zeros before BEEF.
    std::string want = std::string(2 * sizeof(void*) - 4, '0') + "BEEF";
    EXPECT_EQ(fmt("%p", (void*)0xBEEF), want);
    // Room for four characters and the closing zero. The return value still counts all 8, so a
    // caller can tell that text was cut.
    char small[5];
    EXPECT_EQ(quor_snprintf(small, sizeof(small), "%s", "abcdefgh"), 8) << "returns the full length";
    EXPECT_STREQ(small, "abcd");
    // Size 0 with a null buffer writes nothing and just measures.
    EXPECT_EQ(quor_snprintf(nullptr, 0, "%d", 12345), 5);
}
