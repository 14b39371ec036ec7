// Code page 437, UTF-8 and the up-case mapping.
//
// The up-case mapping is the one of the exFAT format's recommended up-case
// table (quirks included: it leaves U+00B5 and U+0131 alone and maps a few
// Greek letters the other way round). Names are compared, hashed and
// up-cased with it on every volume, and mkfs writes it as the volume's
// up-case table, so our name hashes agree with other implementations on
// volumes they format.
#include <cstddef>

#include "ff_internal.h"

namespace {

// Unicode of code page 437 bytes 0x80..0xFF.
constexpr WCHAR kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Lower-case ranges: code points first..last, every `step`-th one, map to
// code point + delta. Sorted by `first`, ranges do not overlap.
struct UpRule {
    // Both ends are inclusive, and c matches only when c - first is a multiple of step. With
    // {0x0101, 0x012F, -1, 2}, U+0103 becomes U+0102 while U+0102, at offset 1, stays as it is.
    WCHAR first;
    WCHAR last;
    int16_t delta;
    uint8_t step;
};

// upcase() finds its rule by binary search on `last`, so a new rule must go in at its sorted place
// and must not overlap its neighbours; otherwise the search can settle on the wrong rule. Deltas
// may point upwards: 0x00FF + 121 is 0x0178.
constexpr UpRule kUpRules[] = {
    {0x0061, 0x007A, -32, 1}, {0x00E0, 0x00F6, -32, 1}, {0x00F8, 0x00FE, -32, 1}, {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2}, {0x0133, 0x0137, -1, 2}, {0x013A, 0x0148, -1, 2}, {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2}, {0x0180, 0x0180, 195, 1}, {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1}, {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1}, {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1}, {0x019E, 0x019E, 130, 1}, {0x01A1, 0x01A5, -1, 2}, {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1}, {0x01B0, 0x01B0, -1, 1}, {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1}, {0x01BF, 0x01BF, 56, 1}, {0x01C6, 0x01C6, -2, 1}, {0x01C9, 0x01C9, -2, 1},
    {0x01CC, 0x01CC, -2, 1}, {0x01CE, 0x01DC, -1, 2}, {0x01DD, 0x01DD, -79, 1}, {0x01DF, 0x01EF, -1, 2},
    {0x01F3, 0x01F3, -2, 1}, {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2}, {0x0223, 0x0233, -1, 2},
    {0x023A, 0x023A, 10795, 1}, {0x023C, 0x023C, -1, 1}, {0x023E, 0x023E, 10792, 1}, {0x0242, 0x0242, -1, 1},
    {0x0247, 0x024F, -1, 2}, {0x0253, 0x0253, -210, 1}, {0x0254, 0x0254, -206, 1}, {0x0256, 0x0257, -205, 1},
    {0x0259, 0x0259, -202, 1}, {0x025B, 0x025B, -203, 1}, {0x0260, 0x0260, -205, 1}, {0x0263, 0x0263, -207, 1},
    {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1}, {0x026B, 0x026B, 10743, 1}, {0x026F, 0x026F, -211, 1},
    {0x0272, 0x0272, -213, 1}, {0x0275, 0x0275, -214, 1}, {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0283, 0x0283, -218, 1}, {0x0288, 0x0288, -218, 1}, {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1},
    {0x028C, 0x028C, -71, 1}, {0x0292, 0x0292, -219, 1}, {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1}, {0x03B1, 0x03C1, -32, 1}, {0x03C2, 0x03C2, -31, 1}, {0x03C3, 0x03CB, -32, 1},
    {0x03CC, 0x03CC, -64, 1}, {0x03CD, 0x03CE, -63, 1}, {0x03D9, 0x03EF, -1, 2}, {0x03F2, 0x03F2, 7, 1},
    {0x03F8, 0x03F8, -1, 1}, {0x03FB, 0x03FB, -1, 1}, {0x0430, 0x044F, -32, 1}, {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2}, {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2}, {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x0513, -1, 2}, {0x0561, 0x0586, -48, 1}, {0x1D7D, 0x1D7D, 3814, 1}, {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EF9, -1, 2}, {0x1F00, 0x1F07, 8, 1}, {0x1F10, 0x1F15, 8, 1}, {0x1F20, 0x1F27, 8, 1},
    {0x1F30, 0x1F37, 8, 1}, {0x1F40, 0x1F45, 8, 1}, {0x1F51, 0x1F57, 8, 2}, {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1}, {0x1F72, 0x1F75, 86, 1}, {0x1F76, 0x1F77, 100, 1}, {0x1F78, 0x1F79, 128, 1},
    {0x1F7A, 0x1F7B, 112, 1}, {0x1F7C, 0x1F7D, 126, 1}, {0x1F80, 0x1F87, 8, 1}, {0x1F90, 0x1F97, 8, 1},
    {0x1FA0, 0x1FA7, 8, 1}, {0x1FB0, 0x1FB1, 8, 1}, {0x1FB3, 0x1FB3, 9, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD0, 0x1FD1, 8, 1}, {0x1FE0, 0x1FE1, 8, 1}, {0x1FE5, 0x1FE5, 7, 1}, {0x1FFC, 0x1FFC, -9, 1},
    {0x214E, 0x214E, -28, 1}, {0x2170, 0x217F, -16, 1}, {0x2184, 0x2184, -1, 1}, {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5E, -48, 1}, {0x2C61, 0x2C61, -1, 1}, {0x2C68, 0x2C6C, -1, 2}, {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2}, {0x2D00, 0x2D25, -7264, 1}, {0xFF41, 0xFF5A, -32, 1},
};

constexpr size_t kUpRuleCount = sizeof(kUpRules) / sizeof(kUpRules[0]);

}  // namespace

namespace ff {

// Works on one 16-bit unit at a time. Surrogates fall under no rule, so the halves of a pair come
// back unchanged.
WCHAR upcase(WCHAR c) {
    if(c < 0x61) return c;
    if(c <= 0x7A) return static_cast<WCHAR>(c - 0x20);
    // Binary search for the first rule whose range ends at or after c.
    size_t lo = 0, hi = kUpRuleCount;
    while(lo < hi) {
        size_t mid = (lo + hi) / 2;
        if(kUpRules[mid].last < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    // c lies above 0xFF5A, the end of the last range.
    if(lo == kUpRuleCount) return c;
    const UpRule& r = kUpRules[lo];
    // The search only guarantees c <= last, so c may still sit in the gap before the range.
    // Testing that first also keeps the remainder below from seeing a negative offset.
    if(c < r.first || ((c - r.first) % r.step) != 0) return c;
    return static_cast<WCHAR>(c + r.delta);
}

WCHAR oem_to_uni(BYTE c) { return c < 0x80 ? c : kCp437[c - 0x80]; }

// Searches the table that oem_to_uni() indexes, so the two stay inverse to each other. 0 means the
// code page has no such character; U+0000 gives 0 as well, so a caller that cares has to tell them
// apart beforehand.
BYTE uni_to_oem(WCHAR u) {
    if(u < 0x80) return static_cast<BYTE>(u);
    for(unsigned i = 0; i < 128; i++)
        if(kCp437[i] == u) return static_cast<BYTE>(0x80 + i);
    return 0;
}

// Decodes the character at s[*i] and moves *i past it. *i must be below len on entry, since the
// lead byte is read before any length check. On failure neither *i nor *cp is touched. Example: E2
// 82 AC starts with c = 2, grows to 0x82, then to 0x20AC, and *i advances by 3.
bool utf8_decode(const TCHAR* s, UINT len, UINT* i, DWORD* cp) {
    const BYTE* p = reinterpret_cast<const BYTE*>(s);
    UINT k = *i;
    BYTE b = p[k];
    UINT extra;
    // `min` is the smallest code point that needs this many bytes. It catches overlong forms: C0
    // 80 would decode to 0, which is below 0x80.
    DWORD c, min;
    if(b < 0x80) {
        *cp = b;
        *i = k + 1;
        return true;
    }
    if((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
        min = 0x80;
    } else if((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
        min = 0x800;
    } else if((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return false;  // a continuation byte or 0xF8..0xFF
    }
    // The lead byte and its `extra` followers must all lie inside len. With two bytes left and
    // extra = 2, 2 <= 2 refuses the cut sequence before anything past the end is read.
    if(len - k <= extra) return false;
    for(UINT n = 1; n <= extra; n++) {
        BYTE t = p[k + n];
        if((t & 0xC0) != 0x80) return false;
        c = (c << 6) | (t & 0x3F);
    }
    // Surrogate values are refused too, so a pair spelled as two three-byte sequences does not get
    // through.
    if(c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *cp = c;
    *i = k + 1 + extra;
    return true;
}

// Appends at buf[*n] and advances *n, without adding a terminator. When the room runs out nothing
// is written, so half a pair is never left behind. Example: U+1F600 less 0x10000 is 0xF600, giving
// 0xD83D and 0xDE00.
bool utf16_put(DWORD cp, WCHAR* buf, UINT* n, UINT cap) {
    if(cp >= 0x10000) {
        if(*n + 2 > cap) return false;
        buf[(*n)++] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
        buf[(*n)++] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        return true;
    }
    if(*n + 1 > cap) return false;
    buf[(*n)++] = static_cast<WCHAR>(cp);
    return true;
}

// Returns the bytes written, not counting the terminator. Output that does not fit is cut between
// characters, never inside one; the result alone does not tell the caller that this happened. With
// cap 0 nothing is written.
UINT utf16_to_utf8(const WCHAR* in, UINT n, TCHAR* out, UINT cap) {
    UINT o = 0;
    for(UINT i = 0; i < n; i++) {
        DWORD c = in[i];
        if(c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            i++;
        } else if(c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            c = '?';
        }
        BYTE b[4];
        UINT m;
        if(c < 0x80) {
            b[0] = static_cast<BYTE>(c);
            m = 1;
        } else if(c < 0x800) {
            b[0] = static_cast<BYTE>(0xC0 | (c >> 6));
            b[1] = static_cast<BYTE>(0x80 | (c & 0x3F));
            m = 2;
        } else if(c < 0x10000) {
            b[0] = static_cast<BYTE>(0xE0 | (c >> 12));
            b[1] = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | (c & 0x3F));
            m = 3;
        } else {
            b[0] = static_cast<BYTE>(0xF0 | (c >> 18));
            b[1] = static_cast<BYTE>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<BYTE>(0x80 | (c & 0x3F));
            m = 4;
        }
        // The extra 1 keeps room for the terminator: a three-byte character at o = 0 needs cap 4.
        // Stopping here, rather than skipping, keeps the output a true prefix of the name.
        if(o + m + 1 > cap) break;
        for(UINT k = 0; k < m; k++) out[o++] = static_cast<TCHAR>(b[k]);
    }
    if(cap > 0) out[o] = 0;
    return o;
}

// Rewinds to U+0000 and forgets a run length still owed; -1 means none is owed.
void UpcaseTableWriter::reset() {
    next_ = 0;
    pending_ = -1;
}

// Emits the table as 16-bit units: a run of at least three identity
// mappings becomes 0xFFFF and the run length; the last run is always
// compressed so that the unit 0xFFFF never stands for itself.
bool UpcaseTableWriter::next(WORD* unit) {
    // This has to come before the end test: the last run moves next_ to 0x10000 while its length
    // is still to be handed out.
    if(pending_ >= 0) {
        *unit = static_cast<WORD>(pending_);
        pending_ = -1;
        return true;
    }
    if(next_ >= 0x10000) return false;
    WCHAR c = static_cast<WCHAR>(next_);
    WCHAR u = upcase(c);
    if(u != c) {
        *unit = u;
        next_++;
        return true;
    }
    // From U+0000 the run stops at 0x61, so the units are 0xFFFF, 0x0061, then 0x0041 for 'a'. r
    // is wider than 16 bits so that it can reach 0x10000 and end the loop.
    uint32_t r = next_;
    while(r < 0x10000 && upcase(static_cast<WCHAR>(r)) == r) r++;
    uint32_t n = r - next_;
    // A run of two, such as U+0138 and U+0139, would gain nothing from a marker and a length, so
    // its units go out as they are, one per call. The last run starts at 0xFF5B and has length
    // 0xA5.
    if(n >= 3 || r == 0x10000) {
        *unit = 0xFFFF;
        pending_ = static_cast<int32_t>(n);
        next_ = r;
        return true;
    }
    *unit = c;
    next_++;
    return true;
}

}  // namespace ff

extern "C" {

// Code page 0 is taken as 437. For other code pages, and for values above one byte, the answer is
// 0.
WCHAR ff_oem2uni(WCHAR oem, WORD cp) {
    if(cp != 437 && cp != 0) return 0;
    if(oem > 0xFF) return 0;
    return ff::oem_to_uni(static_cast<BYTE>(oem));
}

WCHAR ff_uni2oem(DWORD uni, WORD cp) {
    if(cp != 437 && cp != 0) return 0;
    // Checked before the cast, which would otherwise turn 0x10041 into 'A'.
    if(uni > 0xFFFF) return 0;
    return ff::uni_to_oem(static_cast<WCHAR>(uni));
}

DWORD ff_wtoupper(DWORD uni) {
    // Code points beyond 16 bits have no mapping here and come back whole instead of being cut by
    // the cast.
    if(uni > 0xFFFF) return uni;
    return ff::upcase(static_cast<WCHAR>(uni));
}

}  // extern "C"
