#include "path.h"

#include <quor/core/check.h>

namespace {
constexpr const char* kWhiteSpace = " \n\r\t";
}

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
    if(quor_string_equal_str(path, "/")) {
        quor_string_cat(path, tail);
    } else if(quor_string_empty(path)) {
        quor_string_set(path, tail);
    } else {
        quor_string_cat_printf(path, "/%s", quor_string_get_cstr(tail));
    }
    quor_string_free(tail);
}

void path_concat(const char* path, const char* suffix, QuorString* out) {
    quor_check(path);
    quor_check(suffix);
    quor_check(out);
    quor_string_set_str(out, path);
    path_append(out, suffix);
}
}
