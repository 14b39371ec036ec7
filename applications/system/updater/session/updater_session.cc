/*
 * Reads the install choices from a JSON file through JsonConfig, and removes that file on request.
 * Loading also repairs the file: defaults added for absent keys are saved when the JsonConfig is
 * released.
 */
#include "updater_session.h"

#include "json_config.h"

#include <quor/core/check.h>
#include <quor/core/record.h>

extern "C" {

bool updater_session_config_load(UpdaterSessionConfig* config) {
    quor_check(config);
    JsonConfig* json = json_config_alloc();
    const JsonConfigStatus open = json_config_open(json, UPDATER_SESSION_FILE_PATH);
    const struct {
        const char* key;
        bool* field;
    } keys[] = {
        {"do_update_u5_firmware", &config->do_update_u5_firmware},
        {"do_update_917_firmware", &config->do_update_917_firmware},
        {"do_update_917_radio_stack", &config->do_update_917_radio_stack},
        {"do_update_resources", &config->do_update_resources},
    };
    const bool install = true;
    for(const auto& k : keys) {
        // After an open error there is no root object, and json_config_read_bool checks for one,
        // so the field is set directly.
        if(open == JsonConfigStatusError)
            *k.field = install;
        else
            json_config_read_bool(json, k.key, k.field, &install);
    }
    const JsonConfigStatus release = json_config_free(json);
    // The open status has to be tested as well: a release with nothing to write returns Ok.
    return (open == JsonConfigStatusOk || open == JsonConfigStatusMissing) && release == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    const FS_Error result = storage_common_remove(storage, UPDATER_SESSION_FILE_PATH);
    quor_record_close(RECORD_STORAGE);
    return result == FSE_OK || result == FSE_NOT_EXIST;
}
}
