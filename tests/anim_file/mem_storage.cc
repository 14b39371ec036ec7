/*
 * Serves the storage client's file calls from two maps: contents by path, and a path with a read
 * position for each open File pointer. A test fills the first with put; open then adds an entry to
 * the second, read and seek move its position, and close or free removes it. Calls outside this
 * narrow use, such as a write mode or a read on an unopened handle, abort.
 */
#include "mem_storage.h"

#include <quor/core/memmgr.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

struct Open {
    std::string path;
    size_t pos = 0;
};

std::map<std::string, std::vector<uint8_t>> g_files;
std::map<File*, Open> g_open;
int g_storage_tag;

} // namespace

namespace mem_storage {

void put(const std::string& path, std::vector<uint8_t> data) { g_files[path] = std::move(data); }
void clear() {
    g_files.clear();
    g_open.clear();
}
size_t open_files() { return g_open.size(); }
Storage* storage() { return reinterpret_cast<Storage*>(&g_storage_tag); }

} // namespace mem_storage

extern "C" {

File* storage_file_alloc(Storage* storage) {
    File* f = static_cast<File*>(quor_malloc(sizeof(File)));
    f->storage = storage;
    return f;
}

bool storage_file_close(File* file) {
    const bool was_open = g_open.erase(file) != 0;
    // Closing a handle that isn't open returns false with FSE_INVALID_PARAMETER.
    file->type = FileTypeClosed;
    file->error_id = was_open ? FSE_OK : FSE_INVALID_PARAMETER;
    return was_open;
}

void storage_file_free(File* file) {
    // Drops the map entry before the memory goes, since a later allocation could reuse the address
    // as a key.
    storage_file_close(file);
    quor_free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    if(access_mode != FSAM_READ || open_mode != FSOM_OPEN_EXISTING || g_open.count(file)) std::abort();
    if(!g_files.count(path)) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    g_open[file] = Open{path, 0};
    file->type = FileTypeOpenFile;
    file->error_id = FSE_OK;
    return true;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    auto it = g_open.find(file);
    if(it == g_open.end()) std::abort();
    const std::vector<uint8_t>& data = g_files[it->second.path];
    // With 10 bytes and the position at 8, a request for 4 gives 2 and the next gives 0. The first
    // test also covers a file replaced by a shorter one while open.
    const size_t n = it->second.pos >= data.size() ? 0 : std::min(bytes_to_read, data.size() - it->second.pos);
    if(n) std::memcpy(buff, data.data() + it->second.pos, n);
    it->second.pos += n;
    file->error_id = FSE_OK;
    return n;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    auto it = g_open.find(file);
    if(it == g_open.end() || !from_start) std::abort();
    // Seeking to 50 in a 10-byte file leaves the position at 10 and still returns true.
    it->second.pos = std::min<size_t>(offset, g_files[it->second.path].size());
    file->error_id = FSE_OK;
    return true;
}

uint64_t storage_file_size(File* file) {
    auto it = g_open.find(file);
    if(it == g_open.end()) std::abort();
    return g_files[it->second.path].size();
}
}
