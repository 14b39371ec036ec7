/*
 * Cleans, splits and joins "/"-separated paths held in a QuorString, and checks names before they
 * are used as paths. Splitting and joining both start with path_cleanup, so they see no trailing
 * "/" except a lone root. path_make_relative reduces a name to plain components joined by "/", the
 * one separator path_unstorable_reason splits on.
 */
#include "path.h"

#include <quor/core/check.h>

#include <cstdint>
#include <cstring>

namespace {
constexpr const char* kWhiteSpace = " \n\r\t";

bool is_separator(char c) { return c == '/' || c == '\\'; }
} // namespace

extern "C" {

void path_cleanup(QuorString* path) {
    quor_check(path);
    quor_string_trim(path, kWhiteSpace);
    while(quor_string_size(path) > 1 && quor_string_end_with_str(path, "/")) {
        quor_string_left(path, quor_string_size(path) - 1);
    }
}

void path_extract_dirname(const char* path, QuorString* dirname) {
    quor_check(path);
    quor_check(dirname);
    quor_string_set_str(dirname, path);
    // Without this, "/a/b/" would split at its trailing "/" and give "/a/b" instead of "/a".
    path_cleanup(dirname);
    const size_t slash = quor_string_search_rchar(dirname, '/', 0);
    if(slash == QUOR_STRING_FAILURE) return;
    // Everything before the last separator: a name right under the root
    // ("/x", and "/" itself) has the empty folder name.
    quor_string_left(dirname, slash);
}

void path_append(QuorString* path, const char* suffix) {
    quor_check(path);
    quor_check(suffix);
    path_cleanup(path);
    QuorString* tail = quor_string_alloc_set_str(suffix);
    quor_string_trim(tail, kWhiteSpace);
    quor_string_trim(tail, "/");
    // The root already ends in the separator, and an empty path must not gain one or the result
    // would become absolute: "" with "x" gives "x".
    if(quor_string_equal_str(path, "/")) {
        quor_string_cat(path, tail);
    } else if(quor_string_empty(path)) {
        quor_string_set(path, tail);
    } else {
        quor_string_cat_printf(path, "/%s", quor_string_get_cstr(tail));
    }
    quor_string_free(tail);
}

// suffix must not point into the text of out, which is replaced before suffix is read.
void path_concat(const char* path, const char* suffix, QuorString* out) {
    quor_check(path);
    quor_check(suffix);
    quor_check(out);
    quor_string_set_str(out, path);
    path_append(out, suffix);
}

bool path_make_relative(const char* name, QuorString* out) {
    quor_check(name);
    quor_check(out);
    quor_string_reset(out);
    // Tested up front because the loop skips leading separators and would turn "/x" into "x".
    if(is_separator(name[0])) return false;
    const char* p = name;
    while(*p) {
        while(is_separator(*p)) p++;
        const char* start = p;
        while(*p && !is_separator(*p)) p++;
        const size_t len = size_t(p - start);
        // Length 0 occurs after a trailing separator. "a//./b\c" comes out as "a/b/c".
        if(len == 0 || (len == 1 && start[0] == '.')) continue;
        // out keeps the components added so far ("a/../b" leaves "a"), so its content means
        // nothing after false.
        if(len == 2 && start[0] == '.' && start[1] == '.') return false;
        if(!quor_string_empty(out)) quor_string_push_back(out, '/');
        for(size_t i = 0; i < len; i++) quor_string_push_back(out, start[i]);
    }
    return true;
}

const char* path_unstorable_reason(const char* relative) {
    quor_check(relative);
    const auto* p = reinterpret_cast<const uint8_t*>(relative);
    while(*p) {
        size_t units = 0;
        bool visible = false;
        for(; *p && *p != '/'; p++) {
            const uint8_t c = *p;
            if(c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", c) != nullptr) return "a character FAT refuses";
            if(c != ' ' && c != '.') visible = true;
            if(c < 0x80) {
                units++;
                continue;
            }
            // A lead byte and its continuation bytes: 2, 3 or 4 bytes.
            const size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
            if(extra == 0) return "broken UTF-8";
            // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3
            // continuation bytes. E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
            uint32_t cp = c & (0x3F >> extra);
            for(size_t k = 0; k < extra; k++) {
                // In a cut-off sequence p[1] is the terminator, which fails this test before p can
                // move past it.
                if((p[1] & 0xC0) != 0x80) return "broken UTF-8";
                cp = (cp << 6) | (*++p & 0x3F);
            }
            // Refuses overlong forms, surrogates and values above 0x10FFFF. Two-byte forms need no
            // test, since lead bytes start at 0xC2.
            if((extra == 2 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) ||
               (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
                return "broken UTF-8";
            // Code points from 0x10000 up take a surrogate pair in UTF-16.
            units += extra == 3 ? 2 : 1;
        }
        // An empty component fails here too, as in "a//b" or a leading "/".
        if(!visible) return "a name of only dots or spaces";
        if(units > 255) return "a name longer than 255 characters";
        if(*p == '/') p++;
    }
    return nullptr;
}
}
