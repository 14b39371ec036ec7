/*
 * Turns a printf format and its arguments into characters, handing each to a callback as soon as
 * it is ready. print_vformat parses every conversion into a fresh Spec, fetches the argument by
 * its length modifier and passes both to the integer or floating point formatter. Those build
 * their text in stack buffers and finish in emit_number, which applies sign, prefix and padding.
 * One Out object travels along the whole path and counts what was sent, and that count is the
 * result. The buffer functions run the same engine with a sink that stops storing once the buffer
 * is full.
 */
#include "print.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The parsed flags of one conversion. A precision of -1 means none was given, which differs from
// 0: the value 0 prints as "0" with %d but as nothing with %.0d.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
};

// Every character must go through put, since count supplies both the return value and what %n
// stores.
struct Out {
    PrintOutputCallback cb;
    void* ctx;
    int count;
    void put(char c) {
        cb(c, ctx);
        count++;
    }
    void pad(char c, int n) {
        for(int i = 0; i < n; i++) put(c);
    }
    void put_str(const char* s, int n) {
        for(int i = 0; i < n; i++) put(s[i]);
    }
};

// Writes a sign, a prefix and digits with the width rules of printf.
void emit_number(Out& o, const Spec& sp, const char* sign, const char* prefix, const char* digits, int ndigits,
                 bool zero_allowed) {
    int sign_len = (int)std::strlen(sign);
    int prefix_len = (int)std::strlen(prefix);
    int body = sign_len + prefix_len + ndigits;
    // With width 8, sign "-" and digits "42" the padding is 5. The three layouts are then "-42"
    // followed by five spaces, "-0000042", and five spaces followed by "-42".
    int padding = sp.width > body ? sp.width - body : 0;
    // Tested before the zero flag, so '-' wins when both are given.
    if(sp.left) {
        o.put_str(sign, sign_len);
        o.put_str(prefix, prefix_len);
        o.put_str(digits, ndigits);
        o.pad(' ', padding);
    } else if(sp.zero && zero_allowed) {
        o.put_str(sign, sign_len);
        o.put_str(prefix, prefix_len);
        o.pad('0', padding);
        o.put_str(digits, ndigits);
    } else {
        o.pad(' ', padding);
        o.put_str(sign, sign_len);
        o.put_str(prefix, prefix_len);
        o.put_str(digits, ndigits);
    }
}

void format_integer(Out& o, const Spec& sp, uint64_t value, bool negative, unsigned base, bool upper, char conv) {
    // Large enough for the longest case: 64 binary digits, as the minimum digit count is also
    // capped at 64, plus one octal zero.
    char digits[80];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    uint64_t v = value;
    // Digits come out lowest first and are reversed below. The value 0 yields none here, which
    // leaves it to the precision to decide whether a zero is shown.
    while(v) {
        digits[n++] = set[v % base];
        v /= base;
    }
    // Precision is the minimum number of digits; 0 with precision 0 prints nothing.
    int min_digits = sp.precision < 0 ? 1 : sp.precision;
    if(min_digits > 64) min_digits = 64;
    while(n < min_digits) digits[n++] = '0';
    // The '#' flag needs a leading zero in octal, but not a second one: 8 becomes "010" with %#o,
    // and stays "010" with %#.3o because the precision has already supplied the zero.
    bool octal_alt = conv == 'o' && sp.alt && (n == 0 || digits[n - 1] != '0');
    if(octal_alt) digits[n++] = '0';
    char ordered[80];
    for(int i = 0; i < n; i++) ordered[i] = digits[n - 1 - i];
    const char* sign = negative ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
    // The '+' and space flags apply to signed conversions only.
    if(conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'b') sign = "";
    const char* prefix = "";
    if(sp.alt && value != 0) {
        if(conv == 'x') prefix = "0x";
        if(conv == 'X') prefix = "0X";
        if(conv == 'b') prefix = "0b";
    }
    // An explicit precision switches zero padding off: %08.3d of 5 gives five spaces and "005".
    emit_number(o, sp, sign, prefix, ordered, n, sp.precision < 0);
}

// ---- floating point ----------------------------------------------------------

constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL,
                               10000000000000000ULL,
                               100000000000000000ULL,
                               1000000000000000000ULL};

// Powers up to 22 are exact in a double, so plain multiplication is used there; larger exponents
// go through repeated squaring, where 25 is built from the powers 1, 8 and 16.
double pow10i(int e) {
    double r = 1.0;
    double b = e < 0 ? 0.1 : 10.0;
    int n = e < 0 ? -e : e;
    // Exact powers of ten up to 1e22 keep the common range accurate.
    if(e >= 0 && e <= 22) {
        r = 1.0;
        for(int i = 0; i < e; i++) r *= 10.0;
        return r;
    }
    // Divides by an exact power rather than multiplying by 0.1, which has no exact binary form.
    if(e < 0 && e >= -22) return 1.0 / pow10i(-e);
    while(n) {
        if(n & 1) r *= b;
        b *= b;
        n >>= 1;
    }
    return r;
}

// Decimal digits of |x| as d.ddd × 10^exp with `sig` significant digits,
// correctly carried when rounding reaches the next power of ten.
void decompose(double x, int sig, char* digits, int* exp) {
    // Zero must leave early: the scaling loop below multiplies until the value reaches 1 and would
    // never end.
    if(x == 0.0) {
        for(int i = 0; i < sig; i++) digits[i] = '0';
        *exp = 0;
        return;
    }
    int e = 0;
    double m = x;
    if(m >= 10.0) {
        // Steps of 16 decades come first, so that even values near 1e300 need few divisions, each
        // of which adds rounding error.
        while(m >= 1e16) {
            m /= 1e16;
            e += 16;
        }
        while(m >= 10.0) {
            m /= 10.0;
            e++;
        }
    } else if(m < 1.0) {
        while(m < 1e-16) {
            m *= 1e16;
            e -= 16;
        }
        while(m < 1.0) {
            m *= 10.0;
            e--;
        }
    }
    // Recompute the mantissa from x to limit accumulated error.
    double scaled = x / pow10i(e);
    // The recomputed quotient is taken only when it has exactly one digit before the point. Near a
    // power of ten it can land just outside that range, and the scaled value from the loops is
    // then kept.
    if(scaled >= 1.0 && scaled < 10.0) m = scaled;
    // A double holds no more than 17 significant decimal digits, and 17 digits also fit in 64
    // bits. Positions beyond that are filled with zeros.
    int total = sig > 17 ? 17 : sig;
    uint64_t v = (uint64_t)(m * (double)kPow10[total - 1] + 0.5);
    // Rounding can add a digit: 9.996 with three digits scales to 1000, which becomes 100 with the
    // exponent raised by one.
    if(v >= kPow10[total]) {
        v /= 10;
        e++;
    }
    for(int i = total - 1; i >= 0; i--) {
        digits[i] = (char)('0' + v % 10);
        v /= 10;
    }
    for(int i = total; i < sig; i++) digits[i] = '0';
    *exp = e;
}

// Expects a finite x that is not negative; the sign arrives separately. With strip set, as %g
// asks, trailing zeros of the fraction are dropped.
void format_fixed(Out& o, const Spec& sp, double x, bool negative, int precision, bool strip) {
    char buf[400];
    int n = 0;
    if(precision > 60) precision = 60;
    // Below 1e17 the integer part fits in 64 bits, so integer and fraction are converted
    // separately.
    if(x < 1e17) {
        uint64_t ip = (uint64_t)x;
        double frac = x - (double)ip;
        // Only 17 decimals are computed, which keeps the scaled fraction within 64 bits; later
        // positions are written as zeros.
        int p = precision > 17 ? 17 : precision;
        uint64_t fv = (uint64_t)(frac * (double)kPow10[p] + 0.5);
        // A fraction that rounds up to a whole unit carries into the integer part: 9.996 with two
        // decimals gives fv 100, so the output is "10.00".
        if(fv >= kPow10[p]) {
            ip++;
            fv -= kPow10[p];
        }
        char ib[24];
        int in = 0;
        do {
            ib[in++] = (char)('0' + ip % 10);
            ip /= 10;
        } while(ip);
        while(in) buf[n++] = ib[--in];
        if(precision > 0 || sp.alt) buf[n++] = '.';
        char fb[24];
        for(int i = p - 1; i >= 0; i--) {
            fb[i] = (char)('0' + fv % 10);
            fv /= 10;
        }
        for(int i = 0; i < p; i++) buf[n++] = fb[i];
        for(int i = p; i < precision; i++) buf[n++] = '0';
    } else {
        // Large values: all integer digits from the decimal decomposition.
        char d[340];
        int e;
        int sig = 17;
        decompose(x, sig, d, &e);
        // Writes e + 1 integer digits, the first 17 from the decomposition and zeros after them:
        // 1e20 has e = 20 and prints 21 digits.
        for(int i = 0; i <= e && n < 330; i++) buf[n++] = i < sig ? d[i] : '0';
        if(precision > 0 || sp.alt) buf[n++] = '.';
        for(int i = 0; i < precision; i++) buf[n++] = '0';
    }
    if(strip) {
        bool has_point = false;
        for(int i = 0; i < n; i++)
            if(buf[i] == '.') has_point = true;
        // Without a point the zeros belong to the integer, and stripping them would turn 100 into
        // 1.
        if(has_point) {
            while(n > 0 && buf[n - 1] == '0') n--;
            if(n > 0 && buf[n - 1] == '.' && !sp.alt) n--;
        }
    }
    const char* sign = negative ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
    emit_number(o, sp, sign, "", buf, n, true);
}

void format_exp(Out& o, const Spec& sp, double x, bool negative, int precision, bool upper, bool strip) {
    char d[80];
    int e;
    if(precision > 60) precision = 60;
    // One digit stands before the point, so precision + 1 significant digits are needed.
    decompose(x, precision + 1, d, &e);
    char buf[100];
    int n = 0;
    buf[n++] = d[0];
    int frac_len = precision;
    if(strip) {
        while(frac_len > 0 && d[frac_len] == '0') frac_len--;
    }
    if(frac_len > 0 || (sp.alt)) buf[n++] = '.';
    for(int i = 1; i <= frac_len; i++) buf[n++] = d[i];
    buf[n++] = upper ? 'E' : 'e';
    buf[n++] = e < 0 ? '-' : '+';
    int ae = e < 0 ? -e : e;
    char eb[8];
    int en = 0;
    do {
        eb[en++] = (char)('0' + ae % 10);
        ae /= 10;
    } while(ae);
    // The exponent has at least two digits: 1e5 ends in "e+05".
    if(en < 2) eb[en++] = '0';
    while(en) buf[n++] = eb[--en];
    const char* sign = negative ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
    emit_number(o, sp, sign, "", buf, n, true);
}

void format_float(Out& o, const Spec& sp_in, double x, char conv) {
    Spec sp = sp_in;
    bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    // Reads the sign bit rather than comparing with zero, so that negative zero keeps its minus.
    // All later steps work on the magnitude.
    bool negative = std::signbit(x);
    if(negative) x = -x;
    // Only a NaN differs from itself, and only infinity exceeds the largest finite double. Both
    // must be caught here, because the digit code converts to integers and scales in loops.
    if(x != x || x > 1.7976931348623157e308) {
        const char* text = x != x ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        const char* sign = negative ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
        // Zero padding is refused, so a width is filled with spaces and never gives "000inf".
        emit_number(o, sp, sign, "", text, 3, false);
        return;
    }
    int precision = sp.precision < 0 ? 6 : sp.precision;
    switch(conv) {
    case 'f':
    case 'F': format_fixed(o, sp, x, negative, precision, false); break;
    case 'e':
    case 'E': format_exp(o, sp, x, negative, precision, upper, false); break;
    default: {
        int p = precision == 0 ? 1 : precision;
        char d[80];
        int e;
        // The exponent is taken after rounding to p digits, because it decides the notation. With
        // %g, 999999.7 rounds up to exponent 6, which is not below p = 6, so it prints as "1e+06".
        decompose(x, p > 60 ? 60 : p, d, &e);
        if(x == 0.0) e = 0;
        // In fixed notation the p significant digits leave p - 1 - e decimals: 1234.5 with %g has
        // e = 3, gets two decimals as "1234.50" and is stripped to "1234.5".
        if(e < p && e >= -4)
            format_fixed(o, sp, x, negative, p - 1 - e, !sp.alt);
        else
            format_exp(o, sp, x, negative, p - 1, upper, !sp.alt);
    }
    }
}

struct BufferSink {
    char* buffer;
    size_t size;
    size_t pos;
};

// Keeps the last byte free for the terminator, yet advances pos for dropped characters too, so
// that the full length is known at the end.
void sink_put(char c, void* ctx) {
    auto* s = static_cast<BufferSink*>(ctx);
    if(s->size && s->pos + 1 < s->size) s->buffer[s->pos] = c;
    s->pos++;
}

} // namespace

extern "C" int print_vformat(PrintOutputCallback out, void* context, const char* format, va_list args) {
    Out o{out, context, 0};
    if(!format) return 0;
    for(const char* p = format; *p; p++) {
        if(*p != '%') {
            o.put(*p);
            continue;
        }
        p++;
        // A lone '%' at the end of the format prints nothing, and the loop must not step past the
        // terminator.
        if(!*p) break;
        Spec sp;
        // Flags may come in any order and repeat. A '0' is a flag only here: in "%08d" the 0 sets
        // zero padding and the 8 starts the width.
        for(;; p++) {
            if(*p == '-')
                sp.left = true;
            else if(*p == '+')
                sp.plus = true;
            else if(*p == ' ')
                sp.space = true;
            else if(*p == '#')
                sp.alt = true;
            else if(*p == '0')
                sp.zero = true;
            else
                break;
        }
        if(*p == '*') {
            sp.width = va_arg(args, int);
            // A negative width argument means left alignment with its absolute value.
            if(sp.width < 0) {
                sp.left = true;
                sp.width = -sp.width;
            }
            p++;
        } else {
            while(*p >= '0' && *p <= '9') {
                // Further digits are skipped once the width reaches 100000, so a long digit string
                // cannot overflow the int.
                if(sp.width < 100000) sp.width = sp.width * 10 + (*p - '0');
                p++;
            }
        }
        if(*p == '.') {
            p++;
            // A point without digits means precision 0, while a negative '*' argument counts as no
            // precision at all.
            sp.precision = 0;
            if(*p == '*') {
                sp.precision = va_arg(args, int);
                if(sp.precision < 0) sp.precision = -1;
                p++;
            } else {
                while(*p >= '0' && *p <= '9') {
                    if(sp.precision < 100000) sp.precision = sp.precision * 10 + (*p - '0');
                    p++;
                }
            }
        }
        // Length modifier: 0 int, 1 char, 2 short, 3 long, 4 long long,
        // 5 intmax, 6 size, 7 ptrdiff, 8 long double.
        int len = 0;
        if(*p == 'h') {
            len = 2;
            p++;
            if(*p == 'h') {
                len = 1;
                p++;
            }
        } else if(*p == 'l') {
            len = 3;
            p++;
            if(*p == 'l') {
                len = 4;
                p++;
            }
        } else if(*p == 'j') {
            len = 5;
            p++;
        } else if(*p == 'z') {
            len = 6;
            p++;
        } else if(*p == 't') {
            len = 7;
            p++;
        } else if(*p == 'L') {
            len = 8;
            p++;
        }
        char conv = *p;
        if(!conv) break;
        switch(conv) {
        case 'd':
        case 'i': {
            int64_t v;
            switch(len) {
            // Variadic calls promote char and short to int, so both are read as int and then
            // narrowed. Reading any argument with the wrong type would put the following ones out
            // of step.
            case 1: v = (signed char)va_arg(args, int); break;
            case 2: v = (short)va_arg(args, int); break;
            case 3: v = va_arg(args, long); break;
            case 4: v = va_arg(args, long long); break;
            case 5: v = va_arg(args, intmax_t); break;
            case 6: v = (int64_t)va_arg(args, size_t); break;
            case 7: v = va_arg(args, ptrdiff_t); break;
            default: v = va_arg(args, int); break;
            }
            // Negates in unsigned arithmetic, because the smallest int64_t has no positive
            // counterpart.
            uint64_t mag = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
            format_integer(o, sp, mag, v < 0, 10, false, conv);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b': {
            uint64_t v;
            switch(len) {
            case 1: v = (unsigned char)va_arg(args, unsigned); break;
            case 2: v = (unsigned short)va_arg(args, unsigned); break;
            case 3: v = va_arg(args, unsigned long); break;
            case 4: v = va_arg(args, unsigned long long); break;
            case 5: v = va_arg(args, uintmax_t); break;
            case 6: v = va_arg(args, size_t); break;
            case 7: v = (uint64_t)va_arg(args, ptrdiff_t); break;
            default: v = va_arg(args, unsigned); break;
            }
            unsigned base = conv == 'o' ? 8 : (conv == 'b' ? 2 : (conv == 'u' ? 10 : 16));
            format_integer(o, sp, v, false, base, conv == 'X', conv);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            int padding = sp.width > 1 ? sp.width - 1 : 0;
            if(!sp.left) o.pad(' ', padding);
            o.put(c);
            if(sp.left) o.pad(' ', padding);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if(!s) s = "(null)";
            int n = 0;
            while(s[n] && (sp.precision < 0 || n < sp.precision)) n++;
            int padding = sp.width > n ? sp.width - n : 0;
            if(!sp.left) o.pad(' ', padding);
            o.put_str(s, n);
            if(sp.left) o.pad(' ', padding);
            break;
        }
        case 'p': {
            uintptr_t v = (uintptr_t)va_arg(args, void*);
            // Starts from a fresh Spec, so only width and '-' affect pointers. The precision
            // forces leading zeros up to two digits per byte, and without the '#' flag no prefix
            // appears.
            Spec ps;
            ps.precision = (int)(2 * sizeof(void*));
            ps.width = sp.width;
            ps.left = sp.left;
            format_integer(o, ps, v, false, 16, true, 'X');
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            // A long double has to be fetched by its own type, and is then narrowed to double
            // precision.
            double v = len == 8 ? (double)va_arg(args, long double) : va_arg(args, double);
            format_float(o, sp, v, conv);
            break;
        }
        case '%': o.put('%'); break;
        case 'n': {
            int* out = va_arg(args, int*);
            if(out) *out = o.count;
            break;
        }
        default:
            // Unknown conversion: print it as it stands.
            o.put('%');
            o.put(conv);
            break;
        }
    }
    return o.count;
}

extern "C" int quor_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferSink sink{buffer, size, 0};
    print_vformat(sink_put, &sink, format, args);
    // Terminates after the text, or in the last byte if it was cut: "hello" with size 4 leaves
    // "hel" in the buffer and returns 5. With size 0 the buffer is not touched.
    if(size) buffer[sink.pos < size ? sink.pos : size - 1] = '\0';
    return (int)sink.pos;
}

extern "C" int quor_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = quor_vsnprintf(buffer, size, format, args);
    va_end(args);
    return r;
}
