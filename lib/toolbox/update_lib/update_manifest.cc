/*
 * Turns manifest text into an UpdateManifest that owns six strings from allocation to free. The
 * parser refuses bad text first, then resets the fields and fills them from the JSON tree, which
 * lives only inside that call. Prefixing the paths is a separate step for after a successful
 * parse. Both steps reach the path strings through one lookup by enum value, so the enum, its
 * count and the lookup must change together.
 */
#include "update_manifest.h"

#include "update_json.h"

#include <cjson/cJSON.h>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <toolbox/path.h>

namespace {

// Returns the address of the field, not the string, so that a caller can put another string object
// in its place.
QuorString** path_field(UpdateManifest* m, UpdateManifestPath path) {
    switch(path) {
    case UpdateManifestPathStage:
        return &m->updater_stage;
    case UpdateManifestPathResources:
        return &m->updater_resources;
    case UpdateManifestPath917:
        return &m->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return &m->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return &m->updater_dfu;
    }
    quor_crash("bad manifest path");
}

// A missing key gives a null item, which fails the type check like a wrong type does, so the reset
// value stays. The key must match in case.
void take_string(const cJSON* root, const char* key, QuorString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if(cJSON_IsString(item)) quor_string_set_str(out, item->valuestring);
}

void take_u32(const cJSON* root, const char* key, uint32_t* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if(cJSON_IsNumber(item)) *out = update_json_number_to_uint32(item->valuedouble);
}

} // namespace

extern "C" {

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* m = static_cast<UpdateManifest*>(quor_malloc(sizeof(UpdateManifest)));
    m->updater_stage = quor_string_alloc();
    m->updater_resources = quor_string_alloc();
    m->updater_sil_fw = quor_string_alloc();
    m->updater_sil_radio_fw = quor_string_alloc();
    m->updater_dfu = quor_string_alloc();
    m->update_name = quor_string_alloc();
    return m;
}

void updater_manifest_free(UpdateManifest* manifest) {
    quor_check(manifest);
    quor_string_free(manifest->updater_stage);
    quor_string_free(manifest->updater_resources);
    quor_string_free(manifest->updater_sil_fw);
    quor_string_free(manifest->updater_sil_radio_fw);
    quor_string_free(manifest->updater_dfu);
    quor_string_free(manifest->update_name);
    quor_free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* text, size_t length) {
    quor_check(manifest);
    quor_check(text);
    if(length == 0 || length > UPDATE_MANIFEST_MAX_SIZE) return false;
    if(!update_json_nesting_within(text, length, UPDATE_JSON_MAX_NESTING)) return false;

    // Declared ahead of the tree's deletion on both return paths: the destructor runs last, so
    // cJSON frees the nodes with the same heap that allocated them.
    UpdateJsonHeapScope heap;
    cJSON* root = cJSON_ParseWithLength(text, length);
    // Text that does not parse gives a null root, which fails this test too; cJSON_Delete accepts
    // null.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }

    // The reset waits until nothing can fail any more, which keeps the old contents after a
    // refused text.
    manifest->version = 0;
    manifest->updater_stage_crc32 = 0;
    manifest->security_flags = 0;
    manifest->target = 0;
    for(int p = 0; p < UPDATE_MANIFEST_PATH_COUNT; p++)
        quor_string_reset(*path_field(manifest, (UpdateManifestPath)p));
    quor_string_reset(manifest->update_name);

    take_u32(root, "version", &manifest->version);
    uint32_t target = 0;
    take_u32(root, "target", &target);
    // Only the low eight bits are kept, so a target of 263 is stored as 7.
    manifest->target = (uint8_t)(target & 0xFFU);
    take_u32(root, "updater_stage_crc32", &manifest->updater_stage_crc32);
    take_string(root, "updater_stage", manifest->updater_stage);
    take_string(root, "updater_resources", manifest->updater_resources);
    take_string(root, "updater_sil_fw", manifest->updater_sil_fw);
    take_string(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    take_string(root, "updater_dfu", manifest->updater_dfu);
    take_string(root, "update_name", manifest->update_name);
    take_u32(root, "security_flags", &manifest->security_flags);

    cJSON_Delete(root);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    quor_check(manifest);
    quor_check(prefix);
    for(int p = 0; p < UPDATE_MANIFEST_PATH_COUNT; p++) {
        QuorString** field = path_field(manifest, (UpdateManifestPath)p);
        // An empty field means that the package names no such part; joining it would make it look
        // like a path.
        if(quor_string_empty(*field)) continue;
        QuorString* joined = quor_string_alloc_set_str(prefix);
        path_append(joined, quor_string_get_cstr(*field));
        // The old string object is freed, so a pointer obtained earlier from
        // updater_manifest_get_path is dead after this call. Run it once per parse, since a second
        // run would put the prefix in front again.
        quor_string_free(*field);
        *field = joined;
    }
}

// The string stays owned by the manifest, so the caller must not free it.
QuorString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath path) {
    quor_check(manifest);
    return *path_field(manifest, path);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    quor_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    quor_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    quor_check(manifest);
    return manifest->updater_stage_crc32;
}
}
