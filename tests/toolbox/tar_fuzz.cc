// Fuzz target for tar extraction through the tar archive module, in each
// read mode. Input: one byte for the mode (plain, gzip, heatshrink, auto)
// and one for the entry filter, then the archive file.
//
// The module runs here over an in-memory stand-in for the storage client
// API (the few calls it makes), so that thousands of archives a second go
// through the same code as on the device. Checked: no crash, every path
// written or created lies inside the destination, files only change through
// open handles, and the Core heap is back where it was after the archive is
// freed.
#include <quor/core/memmgr.h>
#include <sim/board/board.h>
#include <storage/storage.h>
#include <toolbox/tar/tar_archive.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kArchivePath[] = "/ext/archive.tar";
const char kDestination[] = "/ext/dest";

struct OpenFile {
    std::string path;
    size_t pos = 0;
    bool writable = false;
};

struct FakeCard {
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> dirs;
    std::map<File*, OpenFile> open;
} g_card;

void require(bool condition) {
    if(!condition) std::abort();
}

// Inside the destination and free of "." and ".." components.
void require_inside(const std::string& path) {
    const std::string prefix = std::string(kDestination) + "/";
    require(path == kDestination || path.compare(0, prefix.size(), prefix) == 0);
    size_t start = 1;
    while(start <= path.size()) {
        size_t end = path.find('/', start);
        if(end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        require(!part.empty() && part != "." && part != ".." && part.find('\\') == std::string::npos);
        start = end + 1;
    }
}

OpenFile* open_of(File* file) {
    auto it = g_card.open.find(file);
    return it == g_card.open.end() ? nullptr : &it->second;
}

} // namespace

// The storage client calls the module makes, over g_card.
extern "C" {

File* storage_file_alloc(Storage* storage) {
    File* f = static_cast<File*>(quor_malloc(sizeof(File)));
    f->storage = storage;
    return f;
}

bool storage_file_close(File* file) {
    if(g_card.open.erase(file) == 0) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    file->type = FileTypeClosed;
    file->error_id = FSE_OK;
    return true;
}

void storage_file_free(File* file) {
    storage_file_close(file);
    quor_free(file);
}

FS_Error storage_file_get_error(File* file) { return file->error_id; }

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->type = FileTypeOpenFile;
    require(open_of(file) == nullptr);
    const std::string p = path;
    const bool exists = g_card.files.count(p) != 0;
    if((open_mode & FSOM_OPEN_EXISTING) && !exists) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    if(access_mode & FSAM_WRITE) {
        require(p != kArchivePath);
        require_inside(p);
        if(open_mode & FSOM_CREATE_ALWAYS) g_card.files[p].clear();
    }
    g_card.files[p];
    g_card.open[file] = OpenFile{p, 0, (access_mode & FSAM_WRITE) != 0};
    file->error_id = FSE_OK;
    return true;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    OpenFile* o = open_of(file);
    if(o == nullptr) {
        file->error_id = FSE_INVALID_PARAMETER;
        return 0;
    }
    const std::vector<uint8_t>& data = g_card.files[o->path];
    const size_t n = o->pos >= data.size() ? 0 : std::min(bytes_to_read, data.size() - o->pos);
    if(n) std::memcpy(buff, data.data() + o->pos, n);
    o->pos += n;
    file->error_id = FSE_OK;
    return n;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    OpenFile* o = open_of(file);
    require(o != nullptr && o->writable);
    std::vector<uint8_t>& data = g_card.files[o->path];
    if(data.size() < o->pos + bytes_to_write) data.resize(o->pos + bytes_to_write);
    std::memcpy(data.data() + o->pos, buff, bytes_to_write);
    o->pos += bytes_to_write;
    file->error_id = FSE_OK;
    return bytes_to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    OpenFile* o = open_of(file);
    require(o != nullptr && from_start);
    // As the FAT kit does for a file open for reading: clipped at the end.
    o->pos = std::min<size_t>(offset, g_card.files[o->path].size());
    file->error_id = FSE_OK;
    return true;
}

uint64_t storage_file_tell(File* file) {
    OpenFile* o = open_of(file);
    return o ? o->pos : 0;
}

uint64_t storage_file_size(File* file) {
    OpenFile* o = open_of(file);
    return o ? g_card.files[o->path].size() : 0;
}

bool storage_simply_mkpath(Storage*, const char* path) {
    require_inside(path);
    g_card.dirs.insert(path);
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool powered = [] {
        sim::Board::get().power_on(sim::BoardState::defaults());
        return true;
    }();
    (void)powered;
    if(size < 2) return 0;
    static const TarOpenMode modes[] = {TarOpenModeRead, TarOpenModeReadGzip, TarOpenModeReadHeatshrink,
                                        TarOpenModeReadAuto};
    const TarOpenMode mode = modes[data[0] % 4];
    const uint8_t filter = data[1];

    g_card = FakeCard{};
    g_card.files[kArchivePath].assign(data + 2, data + size);
    const size_t heap_before = memmgr_get_free_heap();

    Storage* storage = reinterpret_cast<Storage*>(&g_card);
    TarArchive* archive = tar_archive_alloc(storage);
    if(tar_archive_open(archive, kArchivePath, mode)) {
        // Skip some entries by a bit pattern of the filter byte.
        struct Filter {
            uint8_t bits;
            unsigned index;
        } f{filter, 0};
        tar_archive_set_file_callback(
            archive,
            [](const char* name, bool, void* ctx) {
                require(name != nullptr && std::memchr(name, 0, 257) != nullptr);
                auto* flt = static_cast<Filter*>(ctx);
                return ((flt->bits >> (flt->index++ % 8)) & 1) == 0;
            },
            &f);
        uint64_t processed = 0, total = 0;
        require(tar_archive_get_read_progress(archive, &processed, &total));
        require(total == size - 2 && processed <= total);
        const bool unpacked = tar_archive_unpack_to(archive, kDestination, nullptr);
        require(tar_archive_get_read_progress(archive, &processed, &total));
        if(std::getenv("TAR_FUZZ_DUMP")) {
            // For looking at what a seed reaches: TAR_FUZZ_DUMP=1 <target> <file>
            std::printf("unpack %s\n", unpacked ? "ok" : "failed");
            for(auto& [path, bytes] : g_card.files) std::printf("  file %s (%zu bytes)\n", path.c_str(), bytes.size());
            for(auto& dir : g_card.dirs) std::printf("  dir  %s\n", dir.c_str());
        }
        require(processed <= total);
    }
    tar_archive_free(archive);
    require(g_card.open.empty());
    require(memmgr_get_free_heap() == heap_before);
    require(g_card.files[kArchivePath] == std::vector<uint8_t>(data + 2, data + size));
    return 0;
}
