// The client side of the storage service: each call posts one request and
// waits for the service's answer.
#include "storage_i.h"

#include <quor/core/check.h>
#include <quor/core/event_flag.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/thread.h>
#include <quor/core/quor_string.h>

#include <cstring>

// The thread blocks inside each request, so these calls do not fit a context that must not sleep.
#define TAG "StorageApi"

// One request moves at most this much (the count is 16-bit).
#define MAX_RW_CHUNK_SIZE 65535U
// Set by a close event while an open waits for its path.
#define STORAGE_CLOSE_EVENT (1U << 0)

namespace {

// Addresses as the device's logs show them: offsets into RAM.
void* ram(const void* p) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) - 0x20000000U); }

// The data and return_data pointers lead into the calling function's stack frame. Blocking until
// the service unlocks keeps that frame alive: returning earlier would let the service read its
// arguments from, and write its answer into, memory already reused.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data) {
    quor_check(storage);
    StorageMessage message = {
        .lock = api_lock_alloc_locked(),
        .command = command,
        .data = data,
        .return_data = return_data,
    };
    // A full queue makes the caller wait for room instead of failing, so any other status is
    // treated as fatal.
    quor_check(quor_message_queue_put(storage->message_queue, &message, QuorWaitForever) == QuorStatusOk);
    // The wait also frees the lock, so message.lock is dead after this line.
    api_lock_wait_unlock_and_free(message.lock);
}

// Must come before file->storage is used, because the requests find their queue through it.
void check_file(const File* file) {
    quor_check(file);
    quor_check(file->storage);
}

// For requests that need nothing but the File. The reason for a false answer is not returned here;
// it stays in file->error_id.
bool file_request_bool(File* file, StorageCommand command) {
    check_file(file);
    SAData data = {};
    data.file.file = file;
    SAReturn ret = {};
    storage_send(file->storage, command, &data, &ret);
    return ret.bool_value;
}

uint64_t file_request_u64(File* file, StorageCommand command) {
    check_file(file);
    SAData data = {};
    data.file.file = file;
    // Zeroed first, so a request that sets no value answers 0. The number alone cannot tell an
    // empty file from a failure; file->error_id has to be read for that.
    SAReturn ret = {};
    storage_send(file->storage, command, &data, &ret);
    return ret.uint64_value;
}

FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    data.path.path = path;
    // Taken here, in the caller's thread, because "/data" and "/assets" depend on the calling
    // application. Asked for in the service thread, the id would be the service's own.
    data.path.thread_id = quor_thread_get_current_id();
    SAReturn ret = {};
    storage_send(storage, command, &data, &ret);
    return ret.error_value;
}

void storage_close_event_callback(const void* message, void* context) {
    auto* flag = static_cast<QuorEventFlag*>(context);
    quor_check(flag);
    auto* event = static_cast<const StorageEvent*>(message);
    // A path can be held by a file or by a directory, so either kind of close counts. The event
    // names no path, so a wake-up only means that a retry is worthwhile.
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose)
        quor_event_flag_set(flag, STORAGE_CLOSE_EVENT);
}

// Sends `request` until it succeeds or fails for a reason other than the
// path being open elsewhere; any close on the card wakes the retry.
template <typename Request> bool storage_open_waiting(File* file, Request request) {
    // The subscription is made before the first attempt. A close that falls between a refused
    // request and the wait then has already set the flag, and the wait returns at once;
    // subscribing after the refusal could miss that close and sleep on.
    QuorEventFlag* flag = quor_event_flag_alloc();
    QuorPubSubSubscription* subscription =
        quor_pubsub_subscribe(storage_get_pubsub(file->storage), storage_close_event_callback, flag);
    bool result;
    for(;;) {
        result = request();
        // Any other error goes straight back to the caller, since waiting for a close would not
        // cure a missing file or an absent card.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        quor_event_flag_wait(flag, STORAGE_CLOSE_EVENT, QuorFlagWaitAny, QuorWaitForever);
    }
    // Unsubscribing comes before freeing, because the callback sets this flag and a close may be
    // published at any moment until then.
    quor_pubsub_unsubscribe(storage_get_pubsub(file->storage), subscription);
    quor_event_flag_free(flag);
    return result;
}

bool storage_file_open_request(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Set before the request is sent. storage_file_is_open and storage_file_is_dir later read this
    // field directly, and storage_file_free picks its close call by it.
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen = {
        .file = file,
        .path = path,
        .access_mode = access_mode,
        .open_mode = open_mode,
        .thread_id = quor_thread_get_current_id(),
    };
    SAReturn ret = {};
    storage_send(file->storage, StorageCommandFileOpen, &data, &ret);
    return ret.bool_value;
}

// The directory twin of storage_file_open_request. Each retry of the waiting loop runs it afresh,
// so the type and the request data are set up again every time.
bool storage_dir_open_request(File* file, const char* path) {
    file->type = FileTypeOpenDir;
    SAData data = {};
    data.dopen = {.file = file, .path = path, .thread_id = quor_thread_get_current_id()};
    SAReturn ret = {};
    storage_send(file->storage, StorageCommandDirOpen, &data, &ret);
    return ret.bool_value;
}

} // namespace

extern "C" {

File* storage_file_alloc(Storage* storage) {
    quor_check(storage);
    auto* file = static_cast<File*>(quor_malloc(sizeof(File)));
    // The File keeps this pointer for life without owning the record; all its later requests go
    // through it.
    file->storage = storage;
    QUOR_LOG_T(TAG, "File/Dir %p alloc", ram(file));
    return file;
}

// Closes a File that is still open before freeing it. The service's list entry holds the File's
// address, so freeing without a close would leave that entry pointing at released memory. The
// result of the close is dropped and the File is freed in either case.
void storage_file_free(File* file) {
    check_file(file);
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file))
            storage_dir_close(file);
        else
            storage_file_close(file);
    }
    QUOR_LOG_T(TAG, "File/Dir %p free", ram(file));
    quor_free(file);
}

// Answered from the File itself, without a request to the service.
bool storage_file_is_open(File* file) {
    check_file(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    check_file(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    check_file(file);
    return file->error_id;
}

// With FSOM_NONBLOCKING one attempt is made, and a path in use comes back as false with
// FSE_ALREADY_OPEN. Without it the call sleeps until the path is free, with no limit. A thread
// that already holds the path for writing and opens it again this way therefore waits for itself,
// unless another thread closes the first File.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    check_file(file);
    bool result;
    if(open_mode & FSOM_NONBLOCKING) {
        result = storage_file_open_request(file, path, access_mode, open_mode);
    } else {
        // Capturing by reference is fine here: the lambda runs only inside storage_open_waiting,
        // while the arguments are still in scope.
        result = storage_open_waiting(
            file, [&] { return storage_file_open_request(file, path, access_mode, open_mode); });
    }
    QUOR_LOG_T(TAG, "File %p - %p open (%s)", ram(file), ram(reinterpret_cast<void*>(uintptr_t(file->file_id))),
               path);
    return result;
}

bool storage_file_close(File* file) {
    bool result = file_request_bool(file, StorageCommandFileClose);
    QUOR_LOG_T(TAG, "File %p - %p closed", ram(file), ram(reinterpret_cast<void*>(uintptr_t(file->file_id))));
    return result;
}

// Splits the read into requests of at most 65535 bytes and returns the sum. Reading 150000 bytes
// takes 65535, 65535 and 18930. Other clients' requests may be served between the chunks. With
// bytes_to_read 0 nothing is sent, and error_id keeps the value of the previous operation.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    check_file(file);
    size_t done = 0;
    for(;;) {
        size_t left = bytes_to_read - done;
        // The limit is applied before the narrowing cast. Cast directly, 65536 bytes left would
        // become 0 and end the loop with data still unread.
        uint16_t chunk = static_cast<uint16_t>(left < MAX_RW_CHUNK_SIZE ? left : MAX_RW_CHUNK_SIZE);
        if(chunk == 0) break;
        SAData data = {};
        data.fread = {.file = file, .buff = static_cast<uint8_t*>(buff) + done, .bytes_to_read = chunk};
        SAReturn ret = {};
        storage_send(file->storage, StorageCommandFileRead, &data, &ret);
        done += ret.uint16_value;
        // A short chunk means there is no more to get. Asking for 70000 bytes of a 100-byte file
        // gets 100 from the first request and stops; with a file of exactly 65535 bytes the second
        // request, for 4465, gets 0 and stops.
        if(file->error_id != FSE_OK || ret.uint16_value != chunk) break;
    }
    return done;
}

// Chunked like storage_file_read: 65536 bytes go out as 65535 and 1. The whole write is not
// atomic, since a later chunk can fail after earlier ones were accepted; the return value tells
// how far it got.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    check_file(file);
    size_t done = 0;
    for(;;) {
        size_t left = bytes_to_write - done;
        uint16_t chunk = static_cast<uint16_t>(left < MAX_RW_CHUNK_SIZE ? left : MAX_RW_CHUNK_SIZE);
        if(chunk == 0) break;
        SAData data = {};
        data.fwrite = {.file = file, .buff = static_cast<const uint8_t*>(buff) + done, .bytes_to_write = chunk};
        SAReturn ret = {};
        storage_send(file->storage, StorageCommandFileWrite, &data, &ret);
        done += ret.uint16_value;
        // A short count ends the loop even when error_id is FSE_OK, so callers have to compare the
        // result with bytes_to_write and not rely on the error alone.
        if(file->error_id != FSE_OK || ret.uint16_value != chunk) break;
    }
    return done;
}

// The offset is 32-bit, while tell and size answer in 64 bits: from the start, one call reaches
// byte 4294967295 at most.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    check_file(file);
    SAData data = {};
    data.fseek = {.file = file, .offset = offset, .from_start = from_start};
    SAReturn ret = {};
    storage_send(file->storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) { return file_request_u64(file, StorageCommandFileTell); }

bool storage_file_truncate(File* file) { return file_request_bool(file, StorageCommandFileTruncate); }

uint64_t storage_file_size(File* file) { return file_request_u64(file, StorageCommandFileSize); }

bool storage_file_sync(File* file) { return file_request_bool(file, StorageCommandFileSync); }

bool storage_file_eof(File* file) { return file_request_bool(file, StorageCommandFileEof); }

// Directories have no open mode and so no non-blocking variant: while the path is refused with
// FSE_ALREADY_OPEN, this call keeps waiting for closes.
bool storage_dir_open(File* file, const char* path) {
    check_file(file);
    bool result = storage_open_waiting(file, [&] { return storage_dir_open_request(file, path); });
    QUOR_LOG_T(TAG, "Dir %p - %p open (%s)", ram(file), ram(reinterpret_cast<void*>(uintptr_t(file->file_id))),
               path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = file_request_bool(file, StorageCommandDirClose);
    QUOR_LOG_T(TAG, "Dir %p - %p closed", ram(file), ram(reinterpret_cast<void*>(uintptr_t(file->file_id))));
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    check_file(file);
    SAData data = {};
    data.dread = {.file = file, .fileinfo = fileinfo, .name = name, .name_length = name_length};
    SAReturn ret = {};
    storage_send(file->storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) { return file_request_bool(file, StorageCommandDirRewind); }

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    data.ctimestamp = {.path = path, .timestamp = timestamp, .thread_id = quor_thread_get_current_id()};
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

// fileinfo is passed on unchecked and may be null, as in storage_get_next_filename, which only
// wants to know whether the path exists.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat = {.path = path, .fileinfo = fileinfo, .thread_id = quor_thread_get_current_id()};
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only) {
    SAData data = {};
    data.cfsinfo = {
        .fs_path = fs_path,
        .total_space = total_space,
        .free_space = free_space,
        .is_read_only = is_read_only,
        .thread_id = quor_thread_get_current_id(),
    };
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

// The string is both input and output: the service rewrites it while the caller is blocked, so no
// other thread may use it meanwhile. No result is returned, so a caller cannot learn of a failure
// from this call.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, QuorString* path) {
    quor_check(path);
    SAData data = {};
    data.cresolvepath = {.path = path, .thread_id = quor_thread_get_current_id()};
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonResolvePath, &data, &ret);
}

// Serves both comparisons below. The order of the paths matters only for the subdirectory test,
// where path1 is the parent.
static bool storage_common_equivalent_request(Storage* storage, const char* path1, const char* path2,
                                              bool check_subdir) {
    SAData data = {};
    data.cequivpath = {
        .path1 = path1,
        .path2 = path2,
        .check_subdir = check_subdir,
        .thread_id = quor_thread_get_current_id(),
    };
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_common_equivalent_request(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return storage_common_equivalent_request(storage, parent, child, true);
}

void storage_common_shutdown(Storage* storage) {
    SAData data = {};
    SAReturn ret = {};
    storage_send(storage, StorageCommandCommonShutdown, &data, &ret);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    // A null info stops the caller here, before anything is queued.
    quor_check(info);
    SAData data = {};
    data.sdinfo = {.path = path, .info = info, .thread_id = quor_thread_get_current_id()};
    SAReturn ret = {};
    storage_send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

bool storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.readonly.readonly = readonly;
    SAReturn ret = {};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &ret);
    return ret.bool_value;
}

// Reads the record directly instead of asking the service, so subscribing costs no request.
QuorPubSub* storage_get_pubsub(Storage* storage) {
    quor_check(storage);
    return storage->pubsub;
}

const char* storage_error_get_desc(FS_Error error_id) { return filesystem_api_error_get_desc(error_id); }

// True only for something that exists and is not a directory. Errors also give false, so false
// does not prove that the name is free.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    // fileinfo is uninitialised until stat succeeds, so the FSE_OK test has to stand first.
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

// An existing path counts as success, which lets storage_simply_mkpath step over levels that are
// already there.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    quor_check(path);
    // Tries the full path first, so a path whose parent exists costs a single request.
    if(storage_simply_mkdir(storage, path)) return true;
    QuorString* prefix = quor_string_alloc();
    bool result = true;
    size_t size = std::strlen(path);
    // Starting at 1 skips the leading slash, which would otherwise give an empty first prefix. For
    // "/ext/a/b" (size 8) end becomes 4, 6 and 8, giving "/ext", "/ext/a" and "/ext/a/b"; then i
    // is 9 and the loop ends.
    size_t i = 1;
    while(i <= size) {
        const char* slash = std::strchr(path + i, '/');
        size_t end = slash ? static_cast<size_t>(slash - path) : size;
        quor_string_set_strn(prefix, path, end);
        // Each level needs its parent, so the first failure ends the walk. Levels made before it
        // stay on the card.
        if(!storage_simply_mkdir(storage, quor_string_get_cstr(prefix))) {
            result = false;
            break;
        }
        i = end + 1;
    }
    quor_string_free(prefix);
    return result;
}

// With log.txt and log1.txt present, "log" and ".txt" try log.txt, log1.txt and log2.txt and give
// "log2", without directory or extension. The name is not reserved: another client may create it
// before the caller does.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, QuorString* nextfilename, uint8_t max_len) {
    quor_check(nextfilename);
    QuorString* candidate = quor_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t counter = 0;
    // Anything found under the name, a directory included, makes it taken. Any answer other than
    // FSE_OK ends the search.
    while(storage_common_stat(storage, quor_string_get_cstr(candidate), nullptr) == FSE_OK) {
        counter++;
        quor_string_printf(candidate, "%s/%s%d%s", dirname, filename, counter, fileextension);
    }
    // A counter of 0 means that the plain name was free. With "log", a max_len of 3 gives "log"
    // even if it is taken, while 4 allows the number.
    if(counter != 0 && max_len > std::strlen(filename))
        quor_string_printf(nextfilename, "%s%d", filename, counter);
    else
        quor_string_printf(nextfilename, "%s", filename);
    quor_string_free(candidate);
}
}
