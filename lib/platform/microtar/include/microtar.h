// Tar reader and writer kit: POSIX ustar over caller-supplied stream
// operations, with no allocation (all state lives in mtar_t).
//
// Reading walks the archive strictly forward: the kit seeks only to offset
// 0 (rewind) or to a later offset, so a stream that can only restart or
// skip ahead (a decompressor) is enough.
//
// What the reader accepts: ustar, GNU and v7 headers whose checksum matches
// as an unsigned or as a signed byte sum; octal numbers terminated by a
// space or NUL, and GNU base-256 numbers that fit 32 bits; in ustar headers
// the prefix field joined to the name with "/". The first all-zero record
// ends the archive.
//
// Entries that only describe the entry after them are read and applied,
// never handed to the caller: GNU long names ('L') and long link names
// ('K'), pax extended headers ('x', for the next entry) and pax global
// headers ('g', for every entry after them), of which the path, linkpath
// and size records count; other pax records are passed over. A name longer
// than MTAR_NAME_MAX fails with MTAR_ETOOLONG rather than being cut. GNU
// sparse files (old 'S' headers with their extension records, or pax
// GNU.sparse records) come out as type MTAR_TGNU_SPARSE, whose data is
// not the file's content: the caller skips them like links and devices.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,      // bad argument or call in the wrong state
    MTAR_EOPENFAIL = -2,     // for stream owners that fail to open their stream
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENOTFOUND = -7,
    MTAR_ENULLRECORD = -8,   // end of archive
    MTAR_EUNSUPPORTED = -9,  // not produced by the reader: every entry type is read or passed on
    MTAR_EBADHEADER = -10,   // malformed numeric field, size out of range, malformed pax record
    MTAR_ETOOLONG = -11,     // a name longer than MTAR_NAME_MAX; writer: name or size does not fit
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
    MTAR_TCONT = '7',
    MTAR_TGNU_LONGLINK = 'K',
    MTAR_TGNU_LONGNAME = 'L',
    MTAR_TGNU_SPARSE = 'S',
    MTAR_TPAX_GLOBAL = 'g',
    MTAR_TPAX_EXTENDED = 'x',
};

#define MTAR_RECORD_SIZE 512
// Longest entry and link name, in bytes: long names and pax paths reach
// beyond the 256 of a ustar header (prefix, "/", name).
#define MTAR_NAME_MAX 1023
#define MTAR_LINKNAME_MAX MTAR_NAME_MAX

typedef struct {
    uint32_t mode;
    uint32_t owner;  // numeric user id
    uint32_t size;
    uint32_t mtime;
    uint32_t type;   // MTAR_T*; a v7 regular file (type NUL) reads as MTAR_TREG
    char name[MTAR_NAME_MAX + 1];
    char linkname[MTAR_LINKNAME_MAX + 1];
} mtar_header_t;

// Stream operations. read and write return MTAR_ESUCCESS (or the full byte
// count) only when all size bytes were moved; a short count or a negative
// code is a failure. seek is absolute and returns MTAR_ESUCCESS or a
// negative code. write may be null for read-only streams, close may be null.
typedef struct {
    int (*read)(void* stream, void* data, uint32_t size);
    int (*write)(void* stream, const void* data, uint32_t size);
    int (*seek)(void* stream, uint32_t offset);
    int (*close)(void* stream);
} mtar_ops_t;

// What meta entries said about the entries after them.
typedef struct {
    char name[MTAR_NAME_MAX + 1];
    char linkname[MTAR_NAME_MAX + 1];
    uint32_t size;
    uint8_t has_name, has_linkname, has_size, sparse;
} mtar_meta_t;

typedef struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;
    char access;             // 'r', 'w', or 0 when not open
    uint8_t header_cached;   // header_result/header describe the entry at header_pos
    uint8_t finalized;
    int stream_error;        // non-zero after a failed stream operation: position unknown
    int header_result;
    uint32_t pos;            // stream position
    uint32_t header_pos;     // position of the current entry's header
    uint32_t data_pos;       // position of the current entry's data
    uint32_t remaining;      // data bytes of the current entry not yet read/written
    uint32_t pad;            // writer: zero bytes after the current entry's data
    mtar_header_t header;
    mtar_meta_t next_meta;   // from 'L', 'K' and 'x' entries: for the next entry only
    mtar_meta_t global_meta; // from 'g' entries: for every entry after them
    uint8_t record[MTAR_RECORD_SIZE];
} mtar_t;

typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

const char* mtar_strerror(int err);
// Text for an entry type, e.g. "pax extended header".
const char* mtar_type_name(uint32_t type);

// access 'r' needs ops->read and ops->seek, 'w' needs ops->write. The stream
// must be at offset 0.
int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);
int mtar_is_open(const mtar_t* tar);
char mtar_access_mode(const mtar_t* tar);
// Calls ops->close (if any); the tar is closed even when that fails.
int mtar_close(mtar_t* tar);

// Reading.
int mtar_rewind(mtar_t* tar);
// Header of the current entry, with what its meta entries said applied.
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
// Moves to the next entry's header.
int mtar_next(mtar_t* tar);
// Rewinds and moves to the first entry named name; *h may be null.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);
// Rewinds, then calls cb for each entry until the end record: MTAR_ESUCCESS
// at the end, the first non-zero cb result, or the error that stopped the
// walk (then the tar stays at the entry that caused it).
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);
// Reads up to size bytes of the current entry's data; returns how many, 0
// at the end of the data or when nothing could be read.
int mtar_read_data(mtar_t* tar, void* ptr, uint32_t size);
// Non-zero when all data of the current entry has been read (or there is
// no current entry).
int mtar_eof_data(mtar_t* tar);

// Writing (ustar). A name longer than 100 characters is split at a "/" into
// prefix and name; MTAR_ETOOLONG when no split fits.
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, uint32_t size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
// At most the bytes the header announced; the record padding follows by itself.
int mtar_write_data(mtar_t* tar, const void* data, uint32_t size);
// Two zero records; the entry before must be complete.
int mtar_finalize(mtar_t* tar);

}  // extern "C"
