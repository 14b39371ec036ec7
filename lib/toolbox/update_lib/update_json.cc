/*
 * Counts the users of the Core heap so that cJSON's hooks change on the first and the last one
 * only, then bounds nesting over raw text and reduces numbers to 32 bits without building a tree
 * itself.
 */
#include "update_json.h"

#include <cjson/cJSON.h>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>

#include <cmath>

namespace {
unsigned g_core_heap_users = 0;
}

extern "C" {

void update_json_use_core_heap(void) {
    if(g_core_heap_users++ == 0) {
        cJSON_Hooks hooks = {quor_malloc, quor_free};
        cJSON_InitHooks(&hooks);
    }
}

void update_json_release_core_heap(void) {
    quor_check(g_core_heap_users > 0);
    // Null hooks bring back malloc and free, so a tree parsed under the Core heap must be deleted
    // before the last release.
    if(--g_core_heap_users == 0) cJSON_InitHooks(nullptr);
}

bool update_json_nesting_within(const char* text, size_t length, unsigned max_depth) {
    quor_check(text || length == 0);
    unsigned depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < length; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '\\')
                i++; // the escaped character cannot end the string
            else if(c == '"')
                in_string = false;
        } else if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            // With a limit of 8, the ninth bracket open at once fails.
            if(++depth > max_depth) return false;
        } else if((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}

uint32_t update_json_number_to_uint32(double value) {
    if(!std::isfinite(value)) return 0;
    // fmod is exact, so this is the integer's residue modulo 2^32 for any
    // magnitude.
    double r = std::fmod(std::trunc(value), 4294967296.0);
    // fmod keeps the sign, so -1 becomes 4294967295 here.
    if(r < 0) r += 4294967296.0;
    return (uint32_t)r;
}
}
