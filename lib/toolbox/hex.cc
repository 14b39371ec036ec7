/*
 * Converts hexadecimal text in three layers: a character to a nibble, two characters to a byte, a
 * string to a byte array. A bad character makes each layer return false.
 */
#include "hex.h"

#include <quor/core/check.h>

extern "C" {

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    quor_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = uint8_t(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = uint8_t(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = uint8_t(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char high, char low, uint8_t* value) {
    quor_check(value);
    uint8_t h, l;
    if(!hex_char_to_hex_nibble(high, &h) || !hex_char_to_hex_nibble(low, &l)) return false;
    *value = uint8_t(h << 4 | l);
    return true;
}

bool hex_chars_to_uint8(const char* text, uint8_t* bytes) {
    quor_check(text);
    quor_check(bytes);
    bool converted = false;
    // The first test guards the second, so nothing past the terminator is read. "ABC" gives 0xAB
    // and ignores the C; "A" converts nothing and gives false.
    while(text[0] != '\0' && text[1] != '\0') {
        if(!hex_char_to_uint8(text[0], text[1], bytes)) return false;
        converted = true;
        bytes++;
        text += 2;
    }
    return converted;
}
}
