// Fuzz target for the manifest parser: any bytes as a manifest, then path
// prefixing. A parse either fails, or yields NUL-terminated fields whose
// prefixed paths all start with the package folder.
#include "in_process.h"

#include <toolbox/update_lib/update_manifest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    UpdateManifest* m = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(m, reinterpret_cast<const char*>(data), size)) {
        if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) std::abort();
        updater_manifest_prefix_paths(m, "/ext/update");
        for(int p = 0; p < UPDATE_MANIFEST_PATH_COUNT; p++) {
            const QuorString* path = updater_manifest_get_path(m, (UpdateManifestPath)p);
            const char* text = quor_string_get_cstr(path);
            if(std::strlen(text) > quor_string_size(path)) std::abort();
            if(!quor_string_empty(path) && std::strncmp(text, "/ext/update", 11) != 0) std::abort();
        }
    }
    updater_manifest_free(m);
    return 0;
}
