/*
 * Puts a host file behind the FAT kit's disk driver interface and builds the card operations on
 * it. create and open both go through attach, which opens the file, records its descriptor and
 * sector count in globals and links the driver; only then can the kit partition, format or mount.
 * A call such as write_file then turns its device path into a kit path and calls the kit, which
 * comes back through drv_read and drv_write to move sectors of the file. Driver state and mount
 * work areas belong to the process, not to one object, and the destructor takes them down.
 */
#include "card_image.h"

#include <diskio.h>
#include <ff.h>
#include <ff_gen_drv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The kit's volume table and clock, for host programs: volume 0 is the
// first partition, volume 1 the second, as on the device. Weak, because a
// program that also carries the firmware (the simulator) has the
// firmware's own, and both share the one kit.
extern "C" {
// Each entry is a physical drive and a partition number. With a nonzero partition the kit finds
// the volume through the partition table, and f_mkfs formats inside that partition instead of
// laying out the whole drive.
__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// Packs local time into the 32-bit FAT timestamp, year in the top seven bits and half seconds in
// the lowest five. tm_year counts from 1900 and FAT from 1980, so 2024 is 124 here and stored as
// 44; tm_mon starts at 0 and FAT months at 1. Second 59 is stored as 29.
__attribute__((weak)) DWORD get_fattime(void) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return ((DWORD)(tm.tm_year - 80) << 25) | ((DWORD)(tm.tm_mon + 1) << 21) | ((DWORD)tm.tm_mday << 16) |
           ((DWORD)tm.tm_hour << 11) | ((DWORD)tm.tm_min << 5) | ((DWORD)tm.tm_sec / 2);
}
}

namespace tools {

namespace {

// -1 means no image is attached: the status calls then answer STA_NOINIT, and reads and writes are
// refused.
int g_fd = -1;
// Whole sectors in the image, the bound for reads and writes. A trailing part of a sector is left
// out: 1,000,000 bytes give 1953 sectors.
uint64_t g_sectors = 0;
// The kit goes on using these work areas while a volume is mounted, so they must outlive the calls
// that mount it.
FATFS g_fs[2];
// FATFS_LinkDriverEx writes each slot's drive path here, such as "0:/" with its terminator, and
// the destructor needs it to unlink the slot.
char g_path[2][4];

DSTATUS drv_initialize(BYTE) { return g_fd >= 0 ? 0 : STA_NOINIT; }
DSTATUS drv_status(BYTE) { return g_fd >= 0 ? 0 : STA_NOINIT; }

DRESULT drv_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    // The sum is taken in 64 bits; in 32 bits a high sector plus count could wrap to a small
    // number and pass the bound.
    if(g_fd < 0 || (uint64_t)sector + count > g_sectors) return RES_PARERR;
    size_t want = (size_t)count * 512;
    ssize_t got = pread(g_fd, buff, want, (off_t)sector * 512);
    if(got < 0) return RES_ERROR;
    // A short read still succeeds, with the rest zeroed so that the kit does not work on stale
    // buffer bytes.
    if((size_t)got < want) std::memset(buff + got, 0, want - (size_t)got);
    return RES_OK;
}

DRESULT drv_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if(g_fd < 0 || (uint64_t)sector + count > g_sectors) return RES_PARERR;
    size_t want = (size_t)count * 512;
    // The cast comes before the multiplication, so the offset is not computed in 32 bits: sector
    // 8388608 is byte 4294967296. A partial write counts as a disk error.
    return pwrite(g_fd, buff, want, (off_t)sector * 512) == (ssize_t)want ? RES_OK : RES_ERROR;
}

DRESULT drv_ioctl(BYTE, BYTE cmd, void* buff) {
    switch(cmd) {
    // The kit syncs at the end of an update, for instance in f_close, so a host error found by
    // fsync surfaces there as a kit result.
    case CTRL_SYNC: return g_fd >= 0 && fsync(g_fd) == 0 ? RES_OK : RES_ERROR;
    // f_fdisk lays out the partitions from this count, so attach must have set g_sectors before.
    case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = (LBA_t)g_sectors; return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = 1; return RES_OK;
    default: return RES_PARERR;
    }
}

// Filled by position, so the order must follow the kit's struct: initialize, status, read, write,
// ioctl.
const Diskio_drvTypeDef image_driver = {drv_initialize, drv_status, drv_read, drv_write, drv_ioctl};

std::string kit_error(const char* what, const std::string& path, FRESULT r) {
    return std::string(what) + " " + path + ": " + fresult_text(r);
}

const char* fs_type_name(BYTE t) {
    switch(t) {
    case FS_FAT12: return "FAT12";
    case FS_FAT16: return "FAT16";
    case FS_FAT32: return "FAT32";
    case FS_EXFAT: return "exFAT";
    default: return "none";
    }
}

} // namespace

// The FRESULT value is the index, so the texts must stay in the order of the kit's enum, from
// FR_OK at 0 to FR_INVALID_PARAMETER at 19. Other values get a fixed text; the result is never
// null and is not to be freed.
const char* fresult_text(int r) {
    static const char* const texts[] = {"ok",
                                        "disk error",
                                        "internal error (a damaged volume?)",
                                        "not ready",
                                        "no such file",
                                        "no such path",
                                        "invalid name",
                                        "access denied (not empty, read-only or exists)",
                                        "already exists",
                                        "invalid object",
                                        "write protected",
                                        "invalid drive",
                                        "volume not enabled",
                                        "no file system",
                                        "format aborted",
                                        "time-out",
                                        "locked",
                                        "not enough memory",
                                        "too many open files",
                                        "invalid parameter"};
    return r >= 0 && r < (int)(sizeof(texts) / sizeof(texts[0])) ? texts[r] : "unknown error";
}

// A root must end at a slash or at the end of the path, so "/extra" is refused. "/ext" and "/ext/"
// both become "1:/", and the methods below rely on this: a kit path of three characters is a
// volume's root. `out` stays untouched on failure.
bool CardImage::kit_path(const std::string& p, std::string* out) {
    auto root = [&](const char* prefix, const char* volume) {
        size_t n = std::strlen(prefix);
        if(p.compare(0, n, prefix) != 0) return false;
        if(p.size() > n && p[n] != '/') return false;
        *out = std::string(volume) + (p.size() > n ? p.substr(n) : "/");
        return true;
    };
    return root("/ext", "1:") || root("/bkp", "0:");
}

bool CardImage::attach(const std::string& path, bool create, uint64_t bytes, std::string* error) {
    if(g_fd >= 0) {
        *error = "another card image is open";
        return false;
    }
    int fd = ::open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0644);
    if(fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Growing the truncated file with ftruncate writes no data, which keeps the new image sparse
    // and makes it read as zeros.
    if(create && ftruncate(fd, (off_t)bytes) != 0) {
        *error = "cannot size " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    struct stat st;
    fstat(fd, &st);
    if(st.st_size < 512 * 1024) {
        *error = path + ": too small for a card image";
        ::close(fd);
        return false;
    }
    // The driver functions read these globals, so they are set before the driver is linked and the
    // kit can call in.
    g_fd = fd;
    g_sectors = (uint64_t)st.st_size / 512;
    path_ = path;
    sectors_ = g_sectors;
    // The kit has one driver table; take both slots (slot 0 is physical
    // drive 0 for both volumes) from whoever had them (in the simulator, the
    // firmware of a run that has ended) and give them back when done.
    char slot[4] = "0:/";
    FATFS_UnLinkDriver(slot);
    // The unlink call picks the slot by the path's first character, so changing the digit is
    // enough.
    slot[0] = '1';
    FATFS_UnLinkDriver(slot);
    if(FATFS_LinkDriverEx(&image_driver, g_path[0], 0) != 0 || FATFS_LinkDriverEx(&image_driver, g_path[1], 1) != 0) {
        *error = "the FAT kit's driver table is taken";
        ::close(fd);
        // Back to -1 so that the destructor does not close the descriptor a second time.
        g_fd = -1;
        return false;
    }
    return true;
}

std::unique_ptr<CardImage> CardImage::create(const std::string& path, uint64_t bytes, std::string* error) {
    // 524288 + 8192 sectors are exactly 260 MiB, and that size is still refused; the data
    // partition gets more than 4 MiB.
    if(bytes / 512 <= kBackupPartitionSectors + 8192) {
        *error = "a card needs more than 260 MiB for the device's layout";
        return nullptr;
    }
    std::unique_ptr<CardImage> card(new CardImage());
    if(!card->attach(path, true, bytes, error)) return nullptr;
    std::vector<uint8_t> work(4096);
    // Sizes in sectors, in partition order; the first zero ends the table. The order must match
    // VolToPart, where volume 0 is partition 1.
    LBA_t table[4] = {kBackupPartitionSectors, (LBA_t)(card->sectors_ - kBackupPartitionSectors), 0, 0};
    FRESULT r = f_fdisk(0, table, work.data());
    if(r != FR_OK) {
        *error = kit_error("partitioning", path, r);
        return nullptr;
    }
    // The zeros leave FAT count, alignment, root entries and cluster size to the kit.
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    for(const char* vol : {"0:/", "1:/"}) {
        // Needs the partition table written by f_fdisk above, since the kit looks there for the
        // place of each volume.
        r = f_mkfs(vol, &exfat, work.data(), (UINT)work.size());
        if(r != FR_OK) {
            *error = kit_error("formatting", std::string(vol), r);
            return nullptr;
        }
    }
    std::string ignore;
    for(int v = 0; v < 2; v++) {
        char vol[4] = {(char)('0' + v), ':', '/', 0};
        // The last argument mounts at once instead of at first access, so mounted_ tells whether
        // the volume is really usable.
        card->mounted_[v] = f_mount(&g_fs[v], vol, 1) == FR_OK;
    }
    return card;
}

std::unique_ptr<CardImage> CardImage::open(const std::string& path, std::string* error) {
    std::unique_ptr<CardImage> card(new CardImage());
    if(!card->attach(path, false, 0, error)) return nullptr;
    for(int v = 0; v < 2; v++) {
        char vol[4] = {(char)('0' + v), ':', '/', 0};
        // A failed mount is not an error here: a card with one damaged volume still opens, and its
        // flag stays false.
        card->mounted_[v] = f_mount(&g_fs[v], vol, 1) == FR_OK;
    }
    return card;
}

CardImage::~CardImage() {
    // Unmounting comes before the file is closed and the driver unlinked, so the kit lets go of
    // the volumes while their drive still exists.
    for(int v = 0; v < 2; v++) {
        char vol[4] = {(char)('0' + v), ':', '/', 0};
        if(mounted_[v]) f_unmount(vol);
    }
    if(g_fd >= 0) {
        fsync(g_fd);
        ::close(g_fd);
    }
    g_fd = -1;
    g_sectors = 0;
    FATFS_UnLinkDriver(g_path[1]);
    FATFS_UnLinkDriver(g_path[0]);
}

bool CardImage::mkpath(const std::string& device_path, std::string* error) {
    std::string kp;
    if(!kit_path(device_path, &kp)) {
        *error = device_path + ": paths start with /ext or /bkp";
        return false;
    }
    // Makes each folder from the top down, cutting the kit path at every slash. "1:/a/b" is cut at
    // 4 and 6, which makes "1:/a" and then "1:/a/b".
    for(size_t i = 3; i <= kp.size(); i++) {
        if(i == kp.size() || kp[i] == '/') {
            std::string part = kp.substr(0, i);
            // The root itself cannot be made; for "/ext" alone nothing is left to do and the call
            // succeeds.
            if(part.size() <= 3) continue;
            FRESULT r = f_mkdir(part.c_str());
            if(r != FR_OK && r != FR_EXIST) {
                *error = kit_error("mkdir", device_path, r);
                return false;
            }
        }
    }
    return true;
}

bool CardImage::write_file(const std::string& device_path, const void* data, size_t size, std::string* error) {
    std::string kp;
    if(!kit_path(device_path, &kp)) {
        *error = device_path + ": paths start with /ext or /bkp";
        return false;
    }
    size_t slash = device_path.rfind('/');
    // In "/ext/a.txt" the last slash is at 4 and the parent is the root, so there is nothing to
    // make. In "/ext/d/a.txt" it is at 6 and "/ext/d" is made first.
    if(slash > 4 && !mkpath(device_path.substr(0, slash), error)) return false;
    FIL f;
    FRESULT r = f_open(&f, kp.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if(r != FR_OK) {
        *error = kit_error("create", device_path, r);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // With size 0 the loop does not run and `data` is not touched, so an empty vector's null
    // pointer is fine and an empty file results.
    while(done < size) {
        UINT chunk = (UINT)std::min<size_t>(size - done, 1u << 20);
        UINT written = 0;
        r = f_write(&f, p + done, chunk, &written);
        // The kit reports a full volume as FR_OK with fewer bytes written, so both values must be
        // checked.
        if(r != FR_OK || written != chunk) {
            f_close(&f);
            *error = r != FR_OK ? kit_error("write", device_path, r) : device_path + ": card full";
            return false;
        }
        done += written;
    }
    // Closing writes the file's final size to its folder entry, so a failure here means the file
    // was not stored.
    r = f_close(&f);
    if(r != FR_OK) {
        *error = kit_error("close", device_path, r);
        return false;
    }
    return true;
}

bool CardImage::read_file(const std::string& device_path, std::vector<uint8_t>* out, std::string* error) {
    std::string kp;
    if(!kit_path(device_path, &kp)) {
        *error = device_path + ": paths start with /ext or /bkp";
        return false;
    }
    FIL f;
    FRESULT r = f_open(&f, kp.c_str(), FA_READ);
    if(r != FR_OK) {
        *error = kit_error("open", device_path, r);
        return false;
    }
    out->resize((size_t)f_size(&f));
    UINT got = 0;
    size_t done = 0;
    while(done < out->size()) {
        UINT chunk = (UINT)std::min<size_t>(out->size() - done, 1u << 20);
        r = f_read(&f, out->data() + done, chunk, &got);
        // No bytes before the expected size would repeat forever without this break; the size
        // check below turns it into "short read". An empty file skips the loop and succeeds.
        if(r != FR_OK || got == 0) break;
        done += got;
    }
    f_close(&f);
    if(r != FR_OK || done != out->size()) {
        *error = r != FR_OK ? kit_error("read", device_path, r) : device_path + ": short read";
        return false;
    }
    return true;
}

bool CardImage::exists(const std::string& device_path) {
    std::string kp;
    if(!kit_path(device_path, &kp)) return false;
    // f_stat has no entry to report for a root, so the mount flag answers instead; the first
    // character of the kit path is the volume's index.
    if(kp.size() == 3) return mounted_[kp[0] - '0'];
    FILINFO fi;
    return f_stat(kp.c_str(), &fi) == FR_OK;
}

bool CardImage::is_directory(const std::string& device_path) {
    std::string kp;
    if(!kit_path(device_path, &kp)) return false;
    if(kp.size() == 3) return mounted_[kp[0] - '0'];
    FILINFO fi;
    return f_stat(kp.c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR);
}

namespace {

// Opens the folder at a device path; `kp` gets the kit's path of it.
bool open_folder(const std::string& device_path, const char* what, DIR* d, std::string* kp, std::string* error) {
    if(!CardImage::kit_path(device_path, kp)) {
        *error = device_path + ": paths start with /ext or /bkp";
        return false;
    }
    FRESULT r = f_opendir(d, kp->c_str());
    if(r != FR_OK) {
        *error = kit_error(what, device_path, r);
        return false;
    }
    return true;
}

} // namespace

bool CardImage::list(const std::string& device_path, std::vector<CardEntry>* out, std::string* error) {
    std::string kp;
    DIR d;
    if(!open_folder(device_path, "list", &d, &kp, error)) return false;
    FRESULT r = FR_OK;
    out->clear();
    for(;;) {
        FILINFO fi;
        r = f_readdir(&d, &fi);
        // The kit marks the end of a folder with an empty name, not with an error.
        if(r != FR_OK || fi.fname[0] == 0) break;
        out->push_back({fi.fname, (fi.fattrib & AM_DIR) != 0, fi.fsize});
    }
    f_closedir(&d);
    if(r != FR_OK) {
        *error = kit_error("list", device_path, r);
        return false;
    }
    return true;
}

// The volume goes in the upper 32 bits and the first cluster in the lower: a folder at cluster 5
// of /ext gives 0x100000005. The volume is needed because both partitions number their clusters
// independently.
bool CardImage::folder_id(const std::string& device_path, uint64_t* id, std::string* error) {
    std::string kp;
    DIR d;
    if(!open_folder(device_path, "open", &d, &kp, error)) return false;
    *id = (uint64_t)(kp[0] - '0') << 32 | d.obj.sclust;
    f_closedir(&d);
    return true;
}

// Compares with the folders above only, so two sibling entries that lead to one folder are not
// reported.
std::string CardImage::loop_error(const std::string& device_path, uint64_t id,
                                  const std::vector<std::pair<uint64_t, std::string>>& above) {
    for(const auto& [aid, apath] : above)
        if(aid == id) return device_path + ": folder loop, this is " + apath + " again (the card is damaged)";
    return "";
}

// Without `recursive`, and for plain files, a null `above` tells remove_tree not to descend; the
// kit then refuses a folder that is not empty.
bool CardImage::remove(const std::string& device_path, bool recursive, std::string* error) {
    std::vector<std::pair<uint64_t, std::string>> above;
    if(!recursive || !is_directory(device_path)) return remove_tree(device_path, nullptr, error);
    return remove_tree(device_path, &above, error);
}

// Removes the contents before the folder, since f_unlink takes only empty ones: for a/b/c the
// order is c, b, a. The first failure ends the walk, and what was removed up to then stays
// removed.
bool CardImage::remove_tree(const std::string& device_path, std::vector<std::pair<uint64_t, std::string>>* above,
                            std::string* error) {
    std::string kp;
    // A partition's root is refused even with `recursive`.
    if(!kit_path(device_path, &kp) || kp.size() <= 3) {
        *error = device_path + ": not a file or folder on a partition";
        return false;
    }
    if(above && is_directory(device_path)) {
        uint64_t id;
        if(!folder_id(device_path, &id, error)) return false;
        *error = loop_error(device_path, id, *above);
        if(!error->empty()) return false;
        std::vector<CardEntry> entries;
        // The whole listing is read and its folder closed before the first entry is removed, so
        // the kit is not stepping through a folder that changes.
        if(!list(device_path, &entries, error)) return false;
        above->push_back({id, device_path});
        for(const CardEntry& e : entries)
            if(!remove_tree(device_path + "/" + e.name, above, error)) return false;
        // Left out on the failure paths above, where the whole walk ends and `above` is not used
        // again.
        above->pop_back();
    }
    FRESULT r = f_unlink(kp.c_str());
    if(r != FR_OK) {
        *error = kit_error("remove", device_path, r);
        return false;
    }
    return true;
}

CardVolumeInfo CardImage::volume_info(int volume) {
    CardVolumeInfo info;
    // The partition entry, from the MBR.
    uint8_t mbr[512];
    if(pread(g_fd, mbr, 512, 0) == 512 && mbr[510] == 0x55 && mbr[511] == 0xAA) {
        // Partition entries are 16 bytes from offset 446, so volume 1 is at 462. Start and length
        // are little-endian at bytes 8 and 12; they are reported even when the volume does not
        // mount.
        const uint8_t* e = mbr + 446 + 16 * volume;
        info.first_sector = e[8] | (e[9] << 8) | (e[10] << 16) | ((uint32_t)e[11] << 24);
        info.sectors = e[12] | (e[13] << 8) | (e[14] << 16) | ((uint32_t)e[15] << 24);
    }
    if(volume < 0 || volume > 1 || !mounted_[volume]) return info;
    char vol[4] = {(char)('0' + volume), ':', '/', 0};
    FATFS* fs = nullptr;
    DWORD free_clusters = 0;
    if(f_getfree(vol, &free_clusters, &fs) != FR_OK) return info;
    info.mounted = true;
    info.fs_type = fs_type_name(fs->fs_type);
    info.cluster_bytes = fs->csize * 512U;
    // The kit's n_fatent is the cluster count plus 2, since cluster numbers start at 2; csize is
    // in sectors.
    info.total_bytes = (uint64_t)(fs->n_fatent - 2) * fs->csize * 512;
    info.free_bytes = (uint64_t)free_clusters * fs->csize * 512;
    char label[34] = {};
    if(f_getlabel(vol, label, nullptr) == FR_OK) info.label = label;
    return info;
}

} // namespace tools
