// Fuzz target: a whole card image through the storage service. The input
// is the start of the card (the rest reads as zeros): partition table and
// both file systems. The device runs the storage service over the SD card
// model and the SD/MMC host driver, as on the board; for every input both
// the card's contents are replaced and both partitions mounted again
// through the client API (the service re-mounts only a mounted storage, so
// the device starts with a good card: the first seed). Then the data partition is walked (bounded
// depth and entry count), its files read, written to, extended, truncated
// and removed, folders made; the backup partition is walked and read.
//
// A damaged card must give error results: no crash report, no hang, no
// access outside a buffer, no Core heap left allocated.
#include <device_fuzz.h>
#include <storage/storage.h>

#include <quor/core/record.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "storage_test_support.h"

namespace {

constexpr uint64_t kCardBytes = 16ULL << 20;
constexpr unsigned kMaxEntries = 200;
constexpr unsigned kMaxDepth = 5;
constexpr size_t kReadBudget = 128 * 1024;

std::string g_image;
int g_fd = -1;
Storage* g_storage = nullptr;

struct Walk {
    unsigned entries = 0;
    size_t read = 0;
    std::string a_file, a_dir;
};

void read_some(const std::string& path, Walk* w) {
    File* f = storage_file_alloc(g_storage);
    if(storage_file_open(f, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        static uint8_t buf[4096];
        size_t n;
        while(w->read < kReadBudget && (n = storage_file_read(f, buf, sizeof buf)) > 0) w->read += n;
        const uint64_t size = storage_file_size(f);
        storage_file_seek(f, uint32_t(size / 2 + 1), true);
        storage_file_read(f, buf, 700);
        storage_file_eof(f);
        storage_file_close(f);
    }
    storage_file_free(f);
}

void walk(const std::string& dir, unsigned depth, Walk* w) {
    File* d = storage_file_alloc(g_storage);
    if(storage_dir_open(d, dir.c_str())) {
        FileInfo info;
        char name[256];
        while(w->entries < kMaxEntries && storage_dir_read(d, &info, name, sizeof name)) {
            w->entries++;
            const std::string path = dir + "/" + name;
            FileInfo st;
            storage_common_stat(g_storage, path.c_str(), &st);
            uint32_t stamp;
            storage_common_timestamp(g_storage, path.c_str(), &stamp);
            if(info.flags & FSF_DIRECTORY) {
                if(w->a_dir.empty()) w->a_dir = path;
                if(depth < kMaxDepth) walk(path, depth + 1, w);
            } else {
                if(w->a_file.empty()) w->a_file = path;
                read_some(path, w);
            }
        }
        storage_dir_rewind(d);
        storage_dir_read(d, &info, name, sizeof name);
        storage_dir_close(d);
    }
    storage_file_free(d);
}

void write_some(const Walk& w) {
    static uint8_t data[5000];
    for(unsigned i = 0; i < sizeof data; i++) data[i] = uint8_t(i * 7);
    File* f = storage_file_alloc(g_storage);
    if(storage_file_open(f, "/ext/fuzz new file with a long name.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS)) {
        storage_file_write(f, data, sizeof data);
        storage_file_seek(f, 20000, true);
        storage_file_write(f, data, 100);
        storage_file_seek(f, 3000, true);
        storage_file_truncate(f);
        storage_file_sync(f);
        storage_file_close(f);
    }
    if(!w.a_file.empty() && storage_file_open(f, w.a_file.c_str(), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        storage_file_write(f, data, 1500);
        storage_file_close(f);
    }
    storage_file_free(f);
    if(!w.a_file.empty()) storage_common_remove(g_storage, w.a_file.c_str());
    storage_simply_mkpath(g_storage, "/ext/fuzzdir/sub");
    if(!w.a_dir.empty()) storage_common_remove(g_storage, w.a_dir.c_str());
    uint64_t total, free_space;
    bool read_only;
    storage_common_fs_info(g_storage, "/ext", &total, &free_space, &read_only);
}

std::vector<uint8_t> test_data_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(bytes.empty()) device_fuzz::fail("cannot read the start card");
    return bytes;
}

// Host side, between the unmount and the mount: the card's new contents.
void load_card(const uint8_t* data, size_t size) {
    size = std::min<size_t>(size, kCardBytes);
    if(ftruncate(g_fd, 0) != 0 || ftruncate(g_fd, off_t(kCardBytes)) != 0 ||
       pwrite(g_fd, data, size, 0) != ssize_t(size))
        device_fuzz::fail("cannot rewrite the card image");
}

const device_fuzz::Device kDevice = {
    .prepare =
        [](sim::Board& board) {
            g_image = "/dev/shm/vantrel-storage-card-fuzz-" + std::to_string(getpid()) + ".img";
            g_fd = open(g_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if(g_fd < 0) device_fuzz::fail("cannot make the card image");
            std::vector<uint8_t> good = test_data_file(STORAGE_CARD_FUZZ_START_CARD);
            load_card(good.data(), good.size());
            std::string error = board.sd_card.insert(sim::SdCardConfig{}, g_image);
            if(!error.empty()) device_fuzz::fail(error.c_str());
            // The model keeps its own descriptor; the name is not needed.
            unlink(g_image.c_str());
        },
    .setup =
        [] {
            g_storage = storage_test::start_services();
            storage_test::reserve_service_paths(g_storage);
        },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    device_fuzz::run(kDevice, [data, size] {
        storage_backup_set_readonly(g_storage, false);
        load_card(data, size);
        storage_sd_mount(g_storage, "/bkp");
        storage_sd_mount(g_storage, "/ext");
        storage_backup_set_readonly(g_storage, true);
        SDInfo info;
        storage_sd_info(g_storage, "/ext", &info);
        storage_sd_info(g_storage, "/bkp", &info);
        Walk bkp;
        walk("/bkp", 0, &bkp);
        Walk ext;
        walk("/ext", 0, &ext);
        write_some(ext);
        Walk again;
        walk("/ext", 0, &again);
    });
    return 0;
}
