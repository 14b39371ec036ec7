// The file-system vocabulary shared by the storage service, its clients and
// its backend: errors, access and open modes, file information.
#pragma once

#include <cstdint>

extern "C" {

// A fixed underlying type, as for the kit's results: a code outside the
// list (from a newer peer, or a caller's own) is a value, not undefined
// behaviour, and gets "unknown error".
typedef enum : int {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum : uint8_t {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,  // the file must exist
    FSOM_OPEN_ALWAYS = 2,    // open, creating it if missing
    FSOM_OPEN_APPEND = 4,    // open or create, position at the end
    FSOM_CREATE_NEW = 8,     // create; fail if it exists
    FSOM_CREATE_ALWAYS = 16, // create or truncate
    FSOM_NONBLOCKING = 32,   // do not wait for a path open elsewhere
} FS_OpenMode;

typedef enum : uint8_t {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

// Text of an error; "unknown error" for a value outside the table.
const char* filesystem_api_error_get_desc(FS_Error error_id);

// Whether the entry is a directory. A null FileInfo is a fatal check.
bool file_info_is_dir(const FileInfo* file_info);
}

// The modes are flag sets; let them combine without casts.
constexpr FS_AccessMode operator|(FS_AccessMode a, FS_AccessMode b) {
    return static_cast<FS_AccessMode>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr FS_OpenMode operator|(FS_OpenMode a, FS_OpenMode b) {
    return static_cast<FS_OpenMode>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
