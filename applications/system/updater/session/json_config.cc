#include "json_config.h"

#include <cjson/cJSON.h>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <storage/storage.h>
#include <toolbox/update_lib/update_json.h>

#include <cstdint>
#include <cstring>

namespace {

// The object of `length` bytes of text, or null when they are no JSON
// object we may parse.
cJSON* parse_object(const char* text, size_t length) {
    if(!update_json_nesting_within(text, length, UPDATE_JSON_MAX_NESTING)) return nullptr;
    cJSON* root = cJSON_ParseWithLength(text, length);
    if(cJSON_IsObject(root)) return root;
    cJSON_Delete(root);
    return nullptr;
}

// Per heap block, beyond what was asked for (header and rounding).
constexpr uint64_t kBlockOverhead = 16;

bool heap_holds(uint64_t bytes) { return bytes + JSON_CONFIG_HEAP_RESERVE <= memmgr_get_free_heap(); }

// What cJSON takes to parse `text` at most: a node per value (a value
// needs a separator or an opening bracket before it) and a copy of every
// string and key, which together are no longer than the text.
uint64_t parse_cost(const char* text, size_t length) {
    uint64_t values = 1;
    bool in_string = false;
    for(size_t i = 0; i < length; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '\\')
                i++;
            else if(c == '"')
                in_string = false;
        } else if(c == '"') {
            in_string = true;
            values++; // its copy is a block of its own
        } else if(c == ',' || c == '[' || c == '{') {
            values++;
        }
    }
    return values * (sizeof(cJSON) + 2 * kBlockOverhead) + length;
}

// A string as cJSON prints it: quoted, with '"' and '\\' escaped in two
// characters and other control characters in at most six.
uint64_t printed_string(const char* s) {
    uint64_t n = 2;
    for(; *s; s++) {
        const auto c = static_cast<unsigned char>(*s);
        n += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
    return n;
}

// An upper bound of the formatted print of `item` at `depth`: a number
// takes at most 32 characters, every line its indentation, ": ", "," and a
// line end.
uint64_t print_cost(const cJSON* item, unsigned depth) {
    uint64_t n = depth + 8;
    if(item->string) n += printed_string(item->string);
    if(cJSON_IsString(item) && item->valuestring) n += printed_string(item->valuestring);
    if(cJSON_IsNumber(item)) n += 32;
    for(const cJSON* child = item->child; child; child = child->next) n += print_cost(child, depth + 1);
    return n;
}

JsonConfigStatus read_file(JsonConfig* config, File* file) {
    if(!storage_file_open(file, config->file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) return JsonConfigStatusError;
    const uint64_t size = storage_file_size(file);
    if(size > 0 && size < SIZE_MAX && heap_holds(size + 1 + kBlockOverhead)) {
        char* text = static_cast<char*>(quor_malloc((size_t)size + 1));
        const bool whole = storage_file_read(file, text, (size_t)size) == size;
        if(whole) {
            text[size] = '\0';
            if(heap_holds(parse_cost(text, (size_t)size))) config->root = parse_object(text, (size_t)size);
        }
        quor_free(text);
        if(!whole) return JsonConfigStatusError;
        if(config->root) return JsonConfigStatusOk;
    }
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

} // namespace

extern "C" {

JsonConfig* json_config_alloc(void) { return static_cast<JsonConfig*>(quor_malloc(sizeof(JsonConfig))); }

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    quor_check(config);
    quor_check(path);
    quor_check(!config->file_path, "JsonConfig already open");
    config->file_path = quor_strdup(path);
    UpdateJsonHeapScope heap;

    Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    const JsonConfigStatus status = read_file(config, file);
    storage_file_free(file);
    quor_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* value, const bool* default_value) {
    quor_check(config);
    quor_check(key);
    quor_check(value);
    quor_check(config->root);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(config->root, key);
    if(cJSON_IsBool(item)) {
        *value = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if(default_value) {
        json_config_write_bool(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value) {
    quor_check(config);
    quor_check(key);
    quor_check(config->root);
    UpdateJsonHeapScope heap;
    cJSON_DeleteItemFromObjectCaseSensitive(config->root, key);
    cJSON_AddBoolToObject(config->root, key, value);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    quor_check(config);
    UpdateJsonHeapScope heap;
    JsonConfigStatus status = JsonConfigStatusOk;
    if(config->write_pending && config->root && config->file_path) {
        // Printed before the file is opened: the open empties it. cJSON
        // doubles its print buffer as it goes.
        char* text = heap_holds(2 * print_cost(config->root, 0)) ? cJSON_Print(config->root) : nullptr;
        if(!text) {
            status = JsonConfigStatusError;
        } else {
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            File* file = storage_file_alloc(storage);
            const size_t length = std::strlen(text);
            if(!storage_file_open(file, config->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS) ||
               storage_file_write(file, text, length) < length)
                status = JsonConfigStatusError;
            // The close writes the file's last blocks and its size.
            if(storage_file_is_open(file) && !storage_file_close(file)) status = JsonConfigStatusError;
            storage_file_free(file);
            quor_record_close(RECORD_STORAGE);
            cJSON_free(text);
        }
    }
    if(config->file_path) quor_free(config->file_path);
    cJSON_Delete(config->root);
    quor_free(config);
    return status;
}
}
