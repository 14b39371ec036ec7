/*
 * Routes file and directory calls to drivers looked up by letter in a shared table, with an
 * optional read cache between caller and driver. A driver must be registered before a path on its
 * letter can be opened; opening stores the driver and its handle in the caller's struct, and later
 * calls go through that pair until close clears it. With a cache, the logical position lives in
 * the cache record, and the driver is moved to it before it reads or writes. Memory files use a
 * built-in driver record outside the table. The last three helpers work on path strings alone.
 */
#include "lv_fs.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_assert.h"

namespace {

constexpr int MAX_DRIVERS = 8;
// Holds pointers to the callers' records, not copies, so a record must stay alive while it is
// registered or a file opened through it is in use.
lv_fs_drv_t * drivers[MAX_DRIVERS];
int driver_cnt = 0;

// Memory files: the driver record is ours, file_d points at one of these.
struct MemFile {
    // Borrowed: mem_close frees the MemFile but not these bytes, so they must outlive the open
    // file.
    const uint8_t * data;
    uint32_t size;
    uint32_t pos;
};

lv_fs_res_t mem_close(lv_fs_drv_t *, void * f) {
    lv_free(f);
    return LV_FS_RES_OK;
}

// Reading at the end is no error: with size 10 and pos 8, a request for 5 bytes gives 2, and the
// next one gives 0, both with LV_FS_RES_OK. Callers see the end from *br.
lv_fs_res_t mem_read(lv_fs_drv_t *, void * f, void * buf, uint32_t btr, uint32_t * br) {
    MemFile * m = static_cast<MemFile *>(f);
    uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
    if(btr < n) n = btr;
    lv_memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}

// For LV_FS_SEEK_END, pos counts back from the end: size 100 and pos 10 lead to 90, and a pos
// above the size leads to 0.
lv_fs_res_t mem_seek(lv_fs_drv_t *, void * f, uint32_t pos, lv_fs_whence_t whence) {
    MemFile * m = static_cast<MemFile *>(f);
    // Held in 64 bits so that a large sum is caught by the clamp below instead of wrapping to a
    // small position.
    uint64_t p = pos;
    if(whence == LV_FS_SEEK_CUR) p = (uint64_t)m->pos + pos;
    else if(whence == LV_FS_SEEK_END) p = pos > m->size ? 0 : m->size - pos;
    m->pos = p > m->size ? m->size : (uint32_t)p;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_tell(lv_fs_drv_t *, void * f, uint32_t * pos) {
    *pos = static_cast<MemFile *>(f)->pos;
    return LV_FS_RES_OK;
}

// Filled by position, so it must follow the field order of lv_fs_drv_t. The null write_cb is what
// makes memory files read-only: lv_fs_write answers LV_FS_RES_NOT_IMP.
lv_fs_drv_t mem_drv = {0,       0,       nullptr, nullptr, mem_close, mem_read, nullptr,
                       mem_seek, mem_tell, nullptr, nullptr, nullptr,  nullptr};

// path[1] is read only after path[0] proved to be a capital letter, so an empty string is fine.
// "s:/x" has no letter by this test and goes whole to the default drive.
bool is_letter_path(const char * path) { return path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':'; }

// The driver of a path and the path it gets: "S:/x" is "/x" on 'S', a path
// without a letter goes whole to the default drive.
lv_fs_drv_t * resolve(const char * path, const char ** real_path) {
    char letter = LV_FS_DEFAULT_DRIVE_LETTER;
    *real_path = path;
    if(is_letter_path(path)) {
        letter = path[0];
        *real_path = path + 2;
    }
    // Null when no driver has the letter; both open functions check for it.
    return lv_fs_get_drv(letter);
}

// Reads through the file's cache: a request is served from the cached
// window when it lies inside it; otherwise the window is refilled from the
// position, or a request larger than the cache goes straight to the driver.
lv_fs_res_t read_cached(lv_fs_file_t * file_p, char * buf, uint32_t btr, uint32_t * br) {
    lv_fs_file_cache_t * c = file_p->cache;
    uint32_t cache_size = file_p->drv->cache_size;
    uint32_t done = 0;
    lv_fs_res_t res = LV_FS_RES_OK;
    // Example with a 64-byte cache holding 100..163, position 150 and 40 bytes wanted: 14 bytes
    // come from the window, the position becomes 164, the window is refilled as 164..227 and the
    // last 26 bytes come from there.
    while(done < btr) {
        uint32_t pos = c->file_position;
        // Both bounds are inclusive, so an empty window is written as end below start.
        bool cached = c->end >= c->start && c->end != UINT32_MAX && pos >= c->start && pos <= c->end;
        if(cached) {
            uint32_t avail = c->end - pos + 1;
            uint32_t n = btr - done < avail ? btr - done : avail;
            lv_memcpy(buf + done, static_cast<uint8_t *>(c->buffer) + (pos - c->start), n);
            done += n;
            c->file_position += n;
            continue;
        }
        uint32_t want = btr - done;
        // Cached reads and seeks don't move the driver, so its own position can't be relied on and
        // is set before each driver read.
        res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, LV_FS_SEEK_SET);
        // Bytes copied before a failure are still reported through *br.
        if(res != LV_FS_RES_OK) break;
        // Filling the buffer would save nothing here, so the bytes go right into the caller's
        // memory. The old window stays valid, and a short read ends the request.
        if(want >= cache_size) {
            uint32_t got = 0;
            res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf + done, want, &got);
            if(res != LV_FS_RES_OK) break;
            done += got;
            c->file_position += got;
            break;
        }
        uint32_t got = 0;
        res = file_p->drv->read_cb(file_p->drv, file_p->file_d, c->buffer, cache_size, &got);
        if(res != LV_FS_RES_OK) break;
        // End of file: the result stays LV_FS_RES_OK with fewer bytes than asked. Without this
        // exit the loop would never finish.
        if(got == 0) break;
        c->start = pos;
        c->end = pos + got - 1;
    }
    *br = done;
    return res;
}

}  // namespace

extern "C" {

// Only the count is reset; files already open keep their own driver pointer.
void lv_fs_init(void) { driver_cnt = 0; }
void lv_fs_deinit(void) { driver_cnt = 0; }

// To be called before the fields are filled in: a null callback means "not implemented" and a zero
// cache_size means no cache.
void lv_fs_drv_init(lv_fs_drv_t * drv) { lv_memzero(drv, sizeof(lv_fs_drv_t)); }

// A second driver with the same letter takes the slot of the first, which keeps letters unique in
// the table. Files opened before that go on using the old driver.
void lv_fs_drv_register(lv_fs_drv_t * drv) {
    for(int i = 0; i < driver_cnt; i++) {
        if(drivers[i]->letter == drv->letter) {
            drivers[i] = drv;
            return;
        }
    }
    LV_ASSERT(driver_cnt < MAX_DRIVERS);
    drivers[driver_cnt++] = drv;
}

lv_fs_drv_t * lv_fs_get_drv(char letter) {
    for(int i = 0; i < driver_cnt; i++) {
        if(drivers[i]->letter == letter) return drivers[i];
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(drv == nullptr) return false;
    // A driver without ready_cb counts as ready.
    return drv->ready_cb ? drv->ready_cb(drv) : true;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t * file_p, const char * path, lv_fs_mode_t mode) {
    // Cleared before any check, so after a failed open the other calls find a null drv and return
    // LV_FS_RES_INV_PARAM.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    if(path == nullptr) return LV_FS_RES_INV_PARAM;
    const char * real_path;
    lv_fs_drv_t * drv = resolve(path, &real_path);
    if(drv == nullptr) {
        LV_LOG_WARN("Can't open file (%s): unknown driver letter", path);
        return LV_FS_RES_NOT_EX;
    }
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void * file_d = drv->open_cb(drv, real_path, mode);
    // A driver may report failure as null or as -1 cast to a pointer; neither is kept as a handle.
    if(file_d == nullptr || file_d == reinterpret_cast<void *>(-1)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = file_d;
    // The cache needs both callbacks, since every refill seeks and then reads. A driver lacking
    // one of them works uncached even if it asks for a cache.
    if(drv->cache_size && drv->read_cb && drv->seek_cb) {
        file_p->cache = static_cast<lv_fs_file_cache_t *>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        file_p->cache->buffer = lv_malloc(drv->cache_size);
        // 0..0 would mean that one byte is cached, so the empty window has to start at 1.
        file_p->cache->start = 1;
        file_p->cache->end = 0; // empty
    }
    return LV_FS_RES_OK;
}

// Needs no registered driver and no path. The old contents of file_p are overwritten without being
// closed.
lv_fs_res_t lv_fs_open_memory(lv_fs_file_t * file_p, const void * data, uint32_t size) {
    MemFile * m = static_cast<MemFile *>(lv_malloc_zeroed(sizeof(MemFile)));
    m->data = static_cast<const uint8_t *>(data);
    m->size = size;
    file_p->drv = &mem_drv;
    file_p->file_d = m;
    file_p->cache = nullptr;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t * file_p) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    // The driver must see its handle before the fields are cleared. Whatever it returns, the cache
    // is freed and the file counts as closed, so a second close gives LV_FS_RES_INV_PARAM.
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    if(file_p->cache) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t * file_p, void * buf, uint32_t btr, uint32_t * br) {
    uint32_t tmp = 0;
    // Callers may pass null when they don't need the count; callbacks still get a valid pointer.
    if(br == nullptr) br = &tmp;
    *br = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    if(file_p->cache) return read_cached(file_p, static_cast<char *>(buf), btr, br);
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t * file_p, const void * buf, uint32_t btw, uint32_t * bw) {
    uint32_t tmp = 0;
    if(bw == nullptr) bw = &tmp;
    *bw = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = LV_FS_RES_OK;
    if(file_p->cache) {
        // Written bytes make the cache stale; write at the logical position.
        res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, file_p->cache->file_position, LV_FS_SEEK_SET);
        if(res != LV_FS_RES_OK) return res;
        // The window is emptied before the write, so even a failed or partial write leaves no old
        // bytes to be served.
        file_p->cache->start = 1;
        file_p->cache->end = 0;
    }
    res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
    // Advances by what the driver reported as written, which can be less than btw.
    if(file_p->cache) file_p->cache->file_position += *bw;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t * file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    if(file_p->cache == nullptr) return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
    switch(whence) {
        // With a cache this only records the position: the driver isn't called and the range isn't
        // checked until the next read or write.
        case LV_FS_SEEK_SET: file_p->cache->file_position = pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_CUR: file_p->cache->file_position += pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            // The size is the driver's business: let it seek, then ask where.
            lv_fs_res_t res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
            if(res != LV_FS_RES_OK) return res;
            uint32_t p = 0;
            res = file_p->drv->tell_cb ? file_p->drv->tell_cb(file_p->drv, file_p->file_d, &p) : LV_FS_RES_NOT_IMP;
            // If the driver can't tell its position, the logical one stays as it was and the error
            // is returned.
            if(res == LV_FS_RES_OK) file_p->cache->file_position = p;
            return res;
        }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t * file_p, uint32_t * pos) {
    *pos = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    // The driver's own position may be ahead, as a refill reads more than was asked for, so the
    // logical one is returned.
    if(file_p->cache) {
        *pos = file_p->cache->file_position;
        return LV_FS_RES_OK;
    }
    if(file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t * rddir_p, const char * path) {
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    if(path == nullptr) return LV_FS_RES_INV_PARAM;
    const char * real_path;
    lv_fs_drv_t * drv = resolve(path, &real_path);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    // The same failure values as in lv_fs_open; the struct is filled only after success.
    void * d = drv->dir_open_cb(drv, real_path);
    if(d == nullptr || d == reinterpret_cast<void *>(-1)) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t * rddir_p, char * fn, uint32_t fn_len) {
    // Checked first because the next line needs room for one character. From there on a failing
    // call leaves an empty name.
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    fn[0] = '\0';
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t * rddir_p) {
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_close_cb == nullptr) return LV_FS_RES_NOT_IMP;
    // Once the callback has run, the handle is dropped whatever the result.
    lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}

// buf needs one byte per registered driver plus the terminator, so 9 bytes are enough for a full
// table.
char * lv_fs_get_letters(char * buf) {
    int i = 0;
    for(; i < driver_cnt; i++) buf[i] = drivers[i]->letter;
    buf[i] = '\0';
    return buf;
}

// Scans backwards and stops at a separator, so a dot in a folder name doesn't count: "x/y.png"
// gives "png", "a.b/c" gives "".
const char * lv_fs_get_ext(const char * fn) {
    size_t len = lv_strlen(fn);
    for(size_t i = len; i > 0; i--) {
        if(fn[i - 1] == '.') return &fn[i];
        if(fn[i - 1] == '/' || fn[i - 1] == '\\') break;
    }
    return "";
}

// Cuts the string in place: trailing separators are skipped, then the last name is dropped with
// the separator before it. "S:/a/b/" becomes "S:/a"; "abc" and "/a" become "".
char * lv_fs_up(char * path) {
    size_t len = lv_strlen(path);
    if(len == 0) return path;
    len--;
    while(len > 0 && (path[len] == '/' || path[len] == '\\')) len--;
    while(len > 0 && path[len] != '/' && path[len] != '\\') len--;
    path[len] = '\0';
    return path;
}

// Returns a pointer into path, so trailing separators stay in the result: "a/b/" gives "b/".
const char * lv_fs_get_last(const char * path) {
    size_t len = lv_strlen(path);
    if(len == 0) return path;
    size_t i = len - 1;
    while(i > 0 && (path[i] == '/' || path[i] == '\\')) i--;
    while(i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') i--;
    return &path[i];
}

}  // extern "C"
