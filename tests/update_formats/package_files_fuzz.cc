// Fuzz target: the package's files as the update stage reads them from the
// card, through the storage service on the simulated device. The input is
// split at "\n====\n" into the update pointer, the JSON manifest, the
// session file, the DfuSe file and the resource manifest (a missing part:
// no such file); they are written to the card where a package made by
// vantrel-pack keeps them ("/ext/.sys_update.txt", "/ext/update/update.json",
// "/ext/.update_session.json", "/ext/update/firmware.dfu", "/ext/Manifest"),
// beside a fixed update-stage image whose CRC the seeds' manifests carry.
//
// Then, as the stage does: the pointer is read and the manifest it names
// loaded and checked; the session file loaded; the DfuSe file's CRC,
// headers and element headers checked and its elements walked (whatever
// the checks said) with a page callback that only records; the resource
// manifest walked forwards, backwards and forwards again.
//
// Checked: no crash, hang or Core heap left allocated; a manifest that
// passes names only paths in its own folder; an element walk that the
// element check passed neither fails nor hands over a block outside the
// flash; and nothing on the card changes but the session file (and the
// folder the storage service makes for a "/data" path).
#include <device_fuzz.h>
#include <quor_hal/quor_hal_flash.h>
#include <session/updater_session.h>
#include <toolbox/update_lib/dfu_file.h>
#include <toolbox/update_lib/resources/resource_manifest_reader.h>
#include <toolbox/update_lib/update_config.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_parts.h"
#include "storage_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kParts[] = {UPDATE_POINTER_FILE_PATH, "/ext/update/update.json", UPDATER_SESSION_FILE_PATH,
                                  "/ext/update/firmware.dfu", "/ext/Manifest"};
constexpr size_t kMaxWalk = 400;

Storage* g_storage = nullptr;

// What the card holds: path -> size, for files and (size -1) folders.
void list(const std::string& dir, std::map<std::string, int64_t>* out, unsigned depth = 0) {
    File* d = storage_file_alloc(g_storage);
    if(storage_dir_open(d, dir.c_str())) {
        FileInfo info;
        char name[256];
        while(out->size() < 1000 && storage_dir_read(d, &info, name, sizeof name)) {
            const std::string path = dir + "/" + name;
            const bool is_dir = info.flags & FSF_DIRECTORY;
            (*out)[path] = is_dir ? -1 : int64_t(info.size);
            if(is_dir && depth < 8) list(path, out, depth + 1);
        }
        storage_dir_close(d);
    }
    storage_file_free(d);
}

uint64_t g_flash_bytes = 0;
bool record_block(uint16_t page, const uint8_t* block, uint16_t length) {
    if(!block || length == 0 || length > quor_hal_flash_get_page_size() || page >= quor_hal_flash_get_page_count())
        device_fuzz::fail("a block outside the flash reached the page callback");
    g_flash_bytes += length;
    return true;
}

bool check_address(uint32_t address) {
    return dfu_address_within(address, uint32_t(quor_hal_flash_get_base()),
                              uint32_t(quor_hal_flash_get_free_end_address()));
}

void check_manifest(const char* pointer) {
    UpdateConfig* config = update_config_alloc();
    if(update_config_load(config, pointer) == UpdateConfigValidationOK) {
        std::string folder = pointer;
        folder = folder.substr(0, folder.rfind('/') + 1);
        UpdateManifest* m = update_config_get_manifest(config);
        for(int p = 0; p < UPDATE_MANIFEST_PATH_COUNT; p++) {
            const char* path = quor_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath(p)));
            if(path[0] != 0 && std::strncmp(path, folder.c_str(), folder.size()) != 0)
                device_fuzz::fail("a checked manifest names a path outside its folder");
        }
    }
    update_config_free(config);
}

void check_dfu() {
    static const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    File* f = storage_file_alloc(g_storage);
    if(storage_file_open(f, kParts[3], FSAM_READ, FSOM_OPEN_EXISTING)) {
        dfu_file_validate_crc(f, nullptr, nullptr);
        const uint8_t valid = dfu_file_validate_headers(f, &reference);
        uint8_t targets = valid;
        if(targets == 0) {
            // Walk even what the headers refuse, with the count the file claims.
            uint8_t prefix[11] = {};
            storage_file_seek(f, 0, true);
            storage_file_read(f, prefix, sizeof prefix);
            targets = prefix[10] % 8;
        }
        const DfuUpdateTask task = {record_block, nullptr, check_address, nullptr};
        const bool checked = dfu_file_check_elements(&task, f, targets);
        g_flash_bytes = 0;
        const bool walked = dfu_file_process_targets(&task, f, targets);
        if(checked && !walked) device_fuzz::fail("the element check passed a file whose walk fails");
        if(g_flash_bytes > storage_file_size(f)) device_fuzz::fail("more bytes programmed than the file holds");
        storage_file_close(f);
    }
    storage_file_free(f);
}

void walk_resource_manifest() {
    ResourceManifestReader* r = resource_manifest_reader_alloc(g_storage);
    if(resource_manifest_reader_open(r, kParts[4])) {
        size_t n = 0;
        while(n++ < kMaxWalk && resource_manifest_reader_next(r)) {
        }
        while(n++ < 2 * kMaxWalk && resource_manifest_reader_previous(r)) {
        }
        resource_manifest_rewind(r);
        while(n++ < 3 * kMaxWalk && resource_manifest_reader_next(r)) {
        }
    }
    resource_manifest_reader_free(r);
}

const device_fuzz::Device kDevice = {
    .prepare =
        [](sim::Board& board) {
            std::string card = storage_test::make_card("package_files_fuzz", "300M");
            std::string error = board.sd_card.insert(sim::SdCardConfig{}, card);
            if(!error.empty()) device_fuzz::fail(error.c_str());
        },
    .setup =
        [] {
            g_storage = storage_test::start_services();
            storage_test::reserve_service_paths(g_storage);
            storage_simply_mkdir(g_storage, "/ext/update");
            // The stage image the seeds' manifests name, with its CRC-32.
            Bytes stage(500);
            for(size_t i = 0; i < stage.size(); i++) stage[i] = uint8_t(i * 7);
            storage_test::put_file(g_storage, "/ext/update/stage.bin", stage);
        },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    device_fuzz::run(kDevice, [data, size] {
        auto parts = fuzz_parts(data, size, std::size(kParts));
        for(size_t i = 0; i < std::size(kParts); i++) {
            if(i < parts.size())
                storage_test::put_file(g_storage, kParts[i], Bytes(parts[i].first, parts[i].first + parts[i].second));
            else
                storage_common_remove(g_storage, kParts[i]);
        }
        std::map<std::string, int64_t> before;
        list("/ext", &before);

        QuorString* pointer = quor_string_alloc();
        if(update_config_read_pointer_file(g_storage, pointer)) check_manifest(quor_string_get_cstr(pointer));
        quor_string_free(pointer);
        UpdaterSessionConfig session;
        updater_session_config_load(&session);
        check_dfu();
        walk_resource_manifest();

        std::map<std::string, int64_t> after;
        list("/ext", &after);
        // The session file may be rewritten; a pointer or path beginning
        // with "/data" (an alias of the service's) makes the service create
        // the reader's folder under "/ext/apps_data", as for any client.
        for(auto* m : {&before, &after}) {
            m->erase(UPDATER_SESSION_FILE_PATH);
            std::erase_if(*m, [](const auto& e) { return e.first.rfind("/ext/apps_data", 0) == 0; });
        }
        if(before != after) device_fuzz::fail("reading the package changed the card");
    });
    return 0;
}
