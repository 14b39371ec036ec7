/*
 * Walks, measures and wraps UTF-8 text, and formats strings into new buffers. Byte offsets are the
 * common currency: lv_text_encoded_next decodes one letter and moves the caller's offset, and the
 * counting, width and line functions are loops around it. lv_text_get_size finds the extent of a
 * whole text by asking lv_text_get_next_line for one line after another, adding each returned byte
 * count to its start offset. No state is kept between calls.
 */
#include "lv_text.h"

#include "../font/lv_font.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_sprintf.h"
#include "../stdlib/lv_string.h"

extern "C" {

// Judges by the lead byte alone and does not check that the following bytes are present, unlike
// lv_text_encoded_next. A stray continuation byte counts as 1.
uint8_t lv_text_encoded_size(const char * txt) {
    uint8_t c = static_cast<uint8_t>(txt[0]);
    if((c & 0x80) == 0) return 1;
    if((c & 0xE0) == 0xC0) return 2;
    if((c & 0xF0) == 0xE0) return 3;
    if((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Bad sequences decode as one byte each, so that a walk always advances
// and never reads past a terminator.
uint32_t lv_text_encoded_next(const char * txt, uint32_t * i) {
    // With a null i the letter at the start of txt is decoded and the new offset is dropped.
    uint32_t tmp = 0;
    if(i == nullptr) i = &tmp;
    const uint8_t * s = reinterpret_cast<const uint8_t *>(txt) + *i;
    uint8_t c = s[0];
    if((c & 0x80) == 0) {
        (*i)++;
        return c;
    }
    uint32_t n;
    uint32_t cp;
    if((c & 0xE0) == 0xC0) {
        n = 1;
        cp = c & 0x1F;
    }
    else if((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
    }
    else if((c & 0xF8) == 0xF0) {
        n = 3;
        cp = c & 0x07;
    }
    else {
        (*i)++;
        return c;
    }
    for(uint32_t k = 1; k <= n; k++) {
        if((s[k] & 0xC0) != 0x80) {
            (*i)++;
            return c;
        }
        // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives (3 << 6) | 0x29
        // = 0xE9.
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    *i += n + 1;
    return cp;
}

// Steps back over continuation bytes to a likely lead byte, then decodes forward to confirm it. At
// offset 0 it returns 0 and leaves the offset alone.
uint32_t lv_text_encoded_prev(const char * txt, uint32_t * i_start) {
    uint32_t i = *i_start;
    if(i == 0) return 0;
    uint32_t k = 1;
    while(k < 4 && i >= k && (static_cast<uint8_t>(txt[i - k]) & 0xC0) == 0x80) k++;
    uint32_t start = i - k;
    // When the text begins with continuation bytes, k can pass i and the subtraction above wraps,
    // so start is set again.
    if(i < k) start = i - 1;
    uint32_t j = start;
    uint32_t letter = lv_text_encoded_next(txt, &j);
    // The decoded letter must end exactly at i. For 'a' followed by a stray A9 and i = 2, decoding
    // from 0 ends at 1, so the stray byte is taken as a letter by itself.
    if(j != i) {
        start = i - 1;
        j = start;
        letter = lv_text_encoded_next(txt, &j);
    }
    *i_start = start;
    return letter;
}

uint32_t lv_text_get_encoded_length(const char * txt) {
    uint32_t len = 0;
    uint32_t i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        len++;
    }
    return len;
}

// An id past the end gives the offset of the terminator.
uint32_t lv_text_encoded_get_byte_id(const char * txt, uint32_t utf8_id) {
    uint32_t i = 0;
    for(uint32_t k = 0; k < utf8_id && txt[i]; k++) lv_text_encoded_next(txt, &i);
    return i;
}

// A byte_id inside a letter counts that letter too: in C3 A9 61, both 1 and 2 give 1.
uint32_t lv_text_encoded_get_char_id(const char * txt, uint32_t byte_id) {
    uint32_t i = 0;
    uint32_t n = 0;
    while(i < byte_id && txt[i]) {
        lv_text_encoded_next(txt, &i);
        n++;
    }
    return n;
}

bool lv_text_is_break_char(uint32_t letter) {
    for(const char * p = LV_TXT_BREAK_CHARS; *p; p++) {
        if(letter == static_cast<uint32_t>(*p)) return true;
    }
    return false;
}

int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space) {
    if(txt == nullptr || font == nullptr) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    bool any = false;
    while(i < length && txt[i] != '\0') {
        uint32_t letter = lv_text_encoded_next(txt, &i);
        uint32_t j = i;
        // The following letter is read through j, so i stays put; the font gets it because kerning
        // can change the width.
        uint32_t next = i < length ? lv_text_encoded_next(txt, &j) : 0;
        if(letter == '\n' || letter == '\r') continue;
        width += lv_font_get_glyph_width(font, letter, next) + letter_space;
        any = true;
    }
    // Spacing belongs between letters only: three 10 wide letters with spacing 2 give 36 - 2 = 34.
    // Without the flag, an empty text would get a width of -letter_space.
    if(any) width -= letter_space;
    return width;
}

// Returns the bytes the line consumes, including its line break, and stores its visible width.
// With 10 wide glyphs, no spacing, max_width 35 and space as a break character, "ab cd" reaches 40
// at 'c', so it returns 3 with width 20.
uint32_t lv_text_get_next_line(const char * txt, uint32_t len, const lv_font_t * font, int32_t letter_space,
                               int32_t max_width, int32_t * used_width, lv_text_flag_t flag) {
    int32_t dummy;
    if(used_width == nullptr) used_width = &dummy;
    *used_width = 0;
    if(txt == nullptr || txt[0] == '\0' || font == nullptr) return 0;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;

    uint32_t i = 0;
    int32_t w = 0;          // width up to i, with the letter space after each letter
    uint32_t brk_i = 0;     // where the line may end: after the last break character
    int32_t brk_w = 0;      // shown width of the line ending there
    int32_t shown = 0;      // shown width up to i (no trailing spaces)
    while(i < len && txt[i] != '\0') {
        uint32_t i_next = i;
        uint32_t letter = lv_text_encoded_next(txt, &i_next);
        if(letter == '\n') {
            *used_width = shown;
            return i_next;
        }
        if(letter == '\r') {
            if(txt[i_next] == '\n') i_next++;
            *used_width = shown;
            return i_next;
        }
        uint32_t j = i_next;
        uint32_t next = (i_next < len && txt[i_next]) ? lv_text_encoded_next(txt, &j) : 0;
        int32_t cw = lv_font_get_glyph_width(font, letter, next);
        // The first letter is accepted even if it is too wide; otherwise the result would be 0 and
        // a caller's loop could not advance.
        if(w + cw > max_width && i > 0) {
            if(letter == ' ') {
                // The line ends here: the spaces go with it.
                while(i < len && txt[i] == ' ') i++;
                *used_width = shown;
                return i;
            }
            if(brk_i > 0 && !(flag & LV_TEXT_FLAG_BREAK_ALL)) {
                *used_width = brk_w;
                return brk_i;
            }
            // One word longer than the line: break inside it.
            *used_width = shown;
            return i;
        }
        w += cw + letter_space;
        // Trailing spaces leave shown unchanged, while spaces between words are included once a
        // later letter updates it.
        if(letter != ' ') shown = w - letter_space;
        i = i_next;
        if(lv_text_is_break_char(letter)) {
            brk_i = i;
            brk_w = shown;
        }
    }
    *used_width = (flag & LV_TEXT_FLAG_EXPAND) ? (w > 0 ? w - letter_space : 0) : shown;
    return i;
}

void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if(text == nullptr || font == nullptr) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t line_h = font->line_height;
    uint32_t start = 0;
    uint32_t lines = 0;
    while(text[start] != '\0') {
        int32_t used = 0;
        uint32_t n = lv_text_get_next_line(&text[start], LV_TEXT_LEN_MAX, font, letter_space, max_width, &used, flag);
        // Without progress the loop would never end.
        if(n == 0) break;
        if(used > size_res->x) size_res->x = used;
        lines++;
        start += n;
    }
    // A text ending with a line break has an empty last line; an empty text
    // is one empty line.
    if(start == 0 || text[start - 1] == '\n' || text[start - 1] == '\r') lines++;
    // There is one gap fewer than lines: "ab\n" makes two lines and one line_space.
    size_res->y = (int32_t)lines * line_h + (int32_t)(lines - 1) * line_space;
}

// Formats twice, first to measure and then to write. The result comes from lv_malloc and belongs
// to the caller.
char * lv_text_set_text_vfmt(const char * fmt, va_list ap) {
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the
    // second pass.
    va_list ap_copy;
    va_copy(ap_copy, ap);
    int len = lv_vsnprintf(nullptr, 0, fmt, ap_copy);
    va_end(ap_copy);
    // Keeps the allocation at one byte or more when formatting reports an error.
    if(len < 0) len = 0;
    char * text = static_cast<char *>(lv_malloc((size_t)len + 1));
    lv_vsnprintf(text, (size_t)len + 1, fmt, ap);
    return text;
}

}  // extern "C"
