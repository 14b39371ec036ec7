// The package's JSON manifest, the update pointer and the session file.
#include "package_builder.h"

#include <cjson/cJSON.h>

#include <cstdlib>

namespace package {

namespace {

// Takes ownership of root and frees both the tree and the printed text, so callers must not touch
// root afterwards. If printing fails, the result is just the line break.
std::string print_and_delete(cJSON* root) {
    char* text = cJSON_Print(root);
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    out += "\n";
    return out;
}

// An empty value adds no key at all, which is how the manifest shows that a part is absent.
void add_path(cJSON* root, const char* key, const std::string& value) {
    if(!value.empty()) cJSON_AddStringToObject(root, key, value.c_str());
}

} // namespace

// cJSON keeps numbers as doubles, which hold every 32-bit value exactly, so the CRC and flags
// survive unrounded. Unlike the paths, update_name is written even when it is empty.
std::string manifest_json(const ManifestFields& f) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", f.version);
    cJSON_AddNumberToObject(root, "target", f.target);
    cJSON_AddNumberToObject(root, "updater_stage_crc32", f.updater_stage_crc32);
    add_path(root, "updater_stage", f.updater_stage);
    add_path(root, "updater_resources", f.updater_resources);
    add_path(root, "updater_sil_fw", f.updater_sil_fw);
    add_path(root, "updater_sil_radio_fw", f.updater_sil_radio_fw);
    add_path(root, "updater_dfu", f.updater_dfu);
    cJSON_AddStringToObject(root, "update_name", f.update_name.c_str());
    cJSON_AddNumberToObject(root, "security_flags", f.security_flags);
    return print_and_delete(root);
}

// Adds nothing to the path, unlike print_and_delete, which ends the JSON texts with a line break.
std::string pointer_text(const std::string& manifest_device_path) { return manifest_device_path; }

std::string session_json(const SessionFlags& flags) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "do_update_u5_firmware", flags.do_update_u5_firmware);
    cJSON_AddBoolToObject(root, "do_update_917_firmware", flags.do_update_917_firmware);
    cJSON_AddBoolToObject(root, "do_update_917_radio_stack", flags.do_update_917_radio_stack);
    cJSON_AddBoolToObject(root, "do_update_resources", flags.do_update_resources);
    return print_and_delete(root);
}

} // namespace package
