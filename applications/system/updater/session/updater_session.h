// The update session file: which parts of the package this run installs.
// The main firmware writes it beside the update pointer; the updater reads
// it while loading the manifest and deletes it after a successful update.
// A missing or unreadable file, or a missing key, means "install".
#pragma once

#include <storage/storage.h>

extern "C" {

#define UPDATER_SESSION_FILE_PATH EXT_PATH(".update_session.json")

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

// Fills all four fields (true where the file says nothing usable) and
// writes the file back when it was created, unreadable or lacked a key.
// True when the file opened without error and any rewrite succeeded.
bool updater_session_config_load(UpdaterSessionConfig* config);
// Removes the file; true when it is gone (removed, or it did not exist).
bool updater_session_config_delete(void);
}
