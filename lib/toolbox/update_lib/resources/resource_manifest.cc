/*
 * Turns one manifest line into an entry, choosing the layout by the line's first character.
 * Version, timestamp and folder lines share one route that copies the text after the separator,
 * while file lines branch off and are cut down from the left, field by field. The line string
 * serves as working space, and nothing is kept between calls.
 */
#include "resource_manifest.h"

#include <quor/core/check.h>
#include <toolbox/hex.h>
#include <toolbox/strint.h>

namespace {

constexpr size_t kHashDigits = 32;

ResourceManifestLineResult parse_file_line(QuorString* line, ResourceManifestEntry* entry) {
    quor_string_right(line, 2);
    // The first colon must sit at index 32, which also keeps the digit pairs read below inside the
    // string.
    if(quor_string_search_char(line, ':', 0) != kHashDigits) return ResourceManifestLineSkip;
    // The updater only carries the hash along; a pair that is no hex digit
    // leaves its byte zero instead of losing the entry and its cleanup.
    const char* digits = quor_string_get_cstr(line);
    for(size_t i = 0; i < sizeof(entry->hash); i++) {
        uint8_t byte = 0;
        if(hex_char_to_uint8(digits[2 * i], digits[2 * i + 1], &byte)) entry->hash[i] = byte;
    }
    quor_string_right(line, kHashDigits + 1);

    uint32_t size = 0;
    if(strint_to_uint32(quor_string_get_cstr(line), nullptr, &size, 10) != StrintParseNoError)
        return ResourceManifestLineEnd;
    const size_t colon = quor_string_search_char(line, ':', 0);
    if(colon == QUOR_STRING_FAILURE) return ResourceManifestLineSkip;
    // For 120:a/b the colon is at index 3, so cutting 4 characters leaves a/b; later colons stay
    // in the path.
    quor_string_right(line, colon + 1);
    if(quor_string_empty(line)) return ResourceManifestLineSkip;

    entry->type = ResourceManifestEntryTypeFile;
    entry->size = size;
    quor_string_set(entry->name, line);
    return ResourceManifestLineEntry;
}

} // namespace

extern "C" ResourceManifestLineResult resource_manifest_parse_line(QuorString* line, ResourceManifestEntry* entry) {
    quor_check(line);
    quor_check(entry);
    quor_string_trim(line, " \n\r\t");
    if(quor_string_empty(line)) return ResourceManifestLineSkip;

    ResourceManifestEntryType type;
    switch(quor_string_get_char(line, 0)) {
    case 'V':
        type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F':
        return parse_file_line(line, entry);
    default:
        return ResourceManifestLineSkip;
    }
    // The second character is the separator; it is not looked at.
    quor_string_right(line, 2);
    // An empty version or timestamp text still makes an entry; only a folder needs a name here.
    if(type == ResourceManifestEntryTypeDirectory && quor_string_empty(line)) return ResourceManifestLineSkip;
    entry->type = type;
    quor_string_set(entry->name, line);
    return ResourceManifestLineEntry;
}
