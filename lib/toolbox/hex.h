// Hexadecimal text to bytes.
#pragma once

#include <cstdint>

extern "C" {

// 0-9, A-F, a-f; false for any other character.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
bool hex_char_to_uint8(char high, char low, uint8_t* value);
// Converts consecutive pairs of `text` into `bytes` (room for strlen / 2
// bytes) until the text ends or one character is left. True only when at
// least one pair was converted and every pair was valid; bytes converted
// before an invalid pair stay written.
bool hex_chars_to_uint8(const char* text, uint8_t* bytes);
}
