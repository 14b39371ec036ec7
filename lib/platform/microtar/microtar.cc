// Tar reader and writer kit (see microtar.h).
//
// Header record layout (POSIX ustar; offsets in bytes):
//   0 name[100]  100 mode[8]  108 uid[8]  116 gid[8]  124 size[12]
//   136 mtime[12]  148 chksum[8]  156 typeflag  157 linkname[100]
//   257 magic[6]  263 version[2]  265 uname[32]  297 gname[32]
//   329 devmajor[8]  337 devminor[8]  345 prefix[155]
// GNU headers carry "ustar  \0" as magic+version and use the prefix area
// for other fields, so the prefix is joined only for the POSIX magic.
//
// Meta entries ('L', 'K', 'x', 'g') are consumed while the header of the
// entry they describe is loaded; a pax header's records ("<length>
// <key>=<value>\n") are parsed as the data streams by, one record buffer
// at a time, so their size is not bounded by memory. Old GNU sparse
// headers ('S') may be followed by extension records (flag at 482 in the
// header, at 504 in each extension) before the data starts.
#include "microtar.h"

#include <cstring>

namespace {

constexpr uint32_t kRecord = MTAR_RECORD_SIZE;
constexpr size_t kNameOff = 0, kNameLen = 100;
constexpr size_t kModeOff = 100, kUidOff = 108, kGidOff = 116, kShortNumLen = 8;
constexpr size_t kSizeOff = 124, kMtimeOff = 136, kLongNumLen = 12;
constexpr size_t kChksumOff = 148, kChksumLen = 8;
constexpr size_t kTypeOff = 156;
constexpr size_t kLinkOff = 157, kLinkLen = 100;
constexpr size_t kMagicOff = 257;
constexpr size_t kDevMajorOff = 329, kDevMinorOff = 337;
constexpr size_t kPrefixOff = 345, kPrefixLen = 155;
constexpr char kUstarMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// Record-aligned size, computed in 64 bits so that no size can wrap.
uint64_t round_up(uint32_t n) {
    return (uint64_t{n} + kRecord - 1) / kRecord * kRecord;
}

size_t bounded_len(const uint8_t* s, size_t max) {
    size_t n = 0;
    while(n < max && s[n] != 0) n++;
    return n;
}

// A numeric field: optional leading spaces, octal digits, then at least one
// space or NUL and nothing but spaces and NULs to the end of the field. Or
// GNU base-256: first byte 0x80, big-endian value in the rest. The value
// must fit 32 bits.
bool parse_number(const uint8_t* f, size_t len, uint32_t* out) {
    if(f[0] == 0x80) {
        uint64_t v = 0;
        for(size_t i = 1; i < len; i++) {
            v = (v << 8) | f[i];
            if(v > UINT32_MAX) return false;
        }
        *out = static_cast<uint32_t>(v);
        return true;
    }
    size_t i = 0;
    while(i < len && f[i] == ' ') i++;
    const size_t first_digit = i;
    uint64_t v = 0;
    while(i < len && f[i] >= '0' && f[i] <= '7') {
        v = v * 8 + (f[i] - '0');
        if(v > UINT32_MAX) return false;
        i++;
    }
    if(i == first_digit || i == len) return false;  // no digits, or no terminator
    for(; i < len; i++)
        if(f[i] != ' ' && f[i] != 0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool checksum_ok(const uint8_t* rec) {
    uint32_t stored;
    if(!parse_number(rec + kChksumOff, kChksumLen, &stored)) return false;
    // The checksum field counts as eight spaces.
    uint32_t unsigned_sum = 8 * ' ';
    int32_t signed_sum = 8 * ' ';
    for(size_t i = 0; i < kRecord; i++) {
        if(i >= kChksumOff && i < kChksumOff + kChksumLen) continue;
        unsigned_sum += rec[i];
        signed_sum += static_cast<int8_t>(rec[i]);
    }
    return stored == unsigned_sum || static_cast<int32_t>(stored) == signed_sum;
}

constexpr size_t kSparseExtendedOff = 482;     // in an 'S' header
constexpr size_t kSparseExtExtendedOff = 504;  // in each extension record

bool is_meta(uint32_t type) {
    return type == MTAR_TGNU_LONGNAME || type == MTAR_TGNU_LONGLINK || type == MTAR_TPAX_EXTENDED ||
           type == MTAR_TPAX_GLOBAL;
}

int parse_header(const uint8_t* rec, mtar_header_t* h) {
    bool all_zero = true;
    for(size_t i = 0; i < kRecord && all_zero; i++) all_zero = rec[i] == 0;
    if(all_zero) return MTAR_ENULLRECORD;
    if(!checksum_ok(rec)) return MTAR_EBADCHKSUM;

    if(!parse_number(rec + kModeOff, kShortNumLen, &h->mode) ||
       !parse_number(rec + kUidOff, kShortNumLen, &h->owner) ||
       !parse_number(rec + kSizeOff, kLongNumLen, &h->size) ||
       !parse_number(rec + kMtimeOff, kLongNumLen, &h->mtime))
        return MTAR_EBADHEADER;
    h->type = rec[kTypeOff] == 0 ? uint32_t{MTAR_TREG} : uint32_t{rec[kTypeOff]};

    size_t n = 0;
    if(memcmp(rec + kMagicOff, kUstarMagic, 6) == 0) {
        const size_t plen = bounded_len(rec + kPrefixOff, kPrefixLen);
        if(plen > 0) {
            memcpy(h->name, rec + kPrefixOff, plen);
            n = plen;
            h->name[n++] = '/';
        }
    }
    const size_t nlen = bounded_len(rec + kNameOff, kNameLen);
    memcpy(h->name + n, rec + kNameOff, nlen);
    h->name[n + nlen] = '\0';
    const size_t llen = bounded_len(rec + kLinkOff, kLinkLen);
    memcpy(h->linkname, rec + kLinkOff, llen);
    h->linkname[llen] = '\0';

    return MTAR_ESUCCESS;
}

// Octal digits, zero-filled to width - 1, then NUL.
bool put_octal(uint8_t* f, size_t width, uint32_t v) {
    for(size_t i = width - 1; i-- > 0;) {
        f[i] = static_cast<uint8_t>('0' + (v & 7));
        v >>= 3;
    }
    f[width - 1] = 0;
    return v == 0;
}

bool is_reading(const mtar_t* tar) {
    return tar != nullptr && tar->access == 'r';
}

bool is_writing(const mtar_t* tar) {
    return tar != nullptr && tar->access == 'w';
}

// Streams may report success as MTAR_ESUCCESS or as the full count.
int io_result(int r, uint32_t size, int fail) {
    if(r == MTAR_ESUCCESS || (r > 0 && static_cast<uint32_t>(r) == size)) return MTAR_ESUCCESS;
    return r < 0 ? r : fail;
}

int set_stream_error(mtar_t* tar, int r, int fallback) {
    tar->stream_error = r < 0 ? r : fallback;
    return tar->stream_error;
}

// Until a rewind succeeds, a stream that failed keeps reporting its error.
int stream_seek(mtar_t* tar, uint32_t offset) {
    if(tar->stream_error != 0) return tar->stream_error;
    if(tar->pos == offset) return MTAR_ESUCCESS;
    // Only forward: the stream may be a decompressor (rewinding is mtar_rewind's).
    if(offset < tar->pos) return MTAR_ESEEKFAIL;
    const int r = tar->ops->seek(tar->stream, offset);
    if(r != MTAR_ESUCCESS) return set_stream_error(tar, r, MTAR_ESEEKFAIL);
    tar->pos = offset;
    return MTAR_ESUCCESS;
}

int stream_read(mtar_t* tar, void* data, uint32_t size) {
    if(tar->stream_error != 0) return tar->stream_error;
    const int r = io_result(tar->ops->read(tar->stream, data, size), size, MTAR_EREADFAIL);
    if(r != MTAR_ESUCCESS) return set_stream_error(tar, r, MTAR_EREADFAIL);
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int stream_write(mtar_t* tar, const void* data, uint32_t size) {
    if(tar->stream_error != 0) return tar->stream_error;
    const int r = io_result(tar->ops->write(tar->stream, data, size), size, MTAR_EWRITEFAIL);
    if(r != MTAR_ESUCCESS) return set_stream_error(tar, r, MTAR_EWRITEFAIL);
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int write_zeros(mtar_t* tar, uint32_t n) {
    memset(tar->record, 0, kRecord);
    while(n > 0) {
        const uint32_t chunk = n < kRecord ? n : kRecord;
        const int r = stream_write(tar, tar->record, chunk);
        if(r != MTAR_ESUCCESS) return r;
        n -= chunk;
    }
    return MTAR_ESUCCESS;
}

// Streams a pax header's records into `meta`.
class PaxParser {
public:
    explicit PaxParser(mtar_meta_t* meta) : meta_(meta) {}

    int feed(const uint8_t* p, uint32_t n) {
        for(uint32_t i = 0; i < n; i++) {
            const int r = byte(p[i]);
            if(r != MTAR_ESUCCESS) return r;
        }
        return MTAR_ESUCCESS;
    }
    // The data ended: no record may be left open.
    int finish() const { return state_ == State::Length && digits_ == 0 ? MTAR_ESUCCESS : MTAR_EBADHEADER; }

private:
    enum class State { Length, Key, Value };
    enum class Target { None, Path, Linkpath, Size };
    static constexpr size_t kKeyMax = 32;

    int byte(uint8_t c) {
        consumed_++;
        switch(state_) {
        case State::Length:
            if(c >= '0' && c <= '9') {
                length_ = length_ * 10 + (c - '0');
                if(++digits_ > 9) return MTAR_EBADHEADER;
                return MTAR_ESUCCESS;
            }
            if(c != ' ' || digits_ == 0) return MTAR_EBADHEADER;
            key_len_ = 0;
            state_ = State::Key;
            return MTAR_ESUCCESS;
        case State::Key:
            if(consumed_ >= length_) return MTAR_EBADHEADER;  // the record ends before its '='
            if(c != '=') {
                if(key_len_ < kKeyMax) key_[key_len_] = static_cast<char>(c);
                key_len_++;
                return MTAR_ESUCCESS;
            }
            start_value();
            state_ = State::Value;
            return consumed_ == length_ ? MTAR_EBADHEADER : MTAR_ESUCCESS;
        case State::Value:
            if(consumed_ == length_) {
                if(c != '\n') return MTAR_EBADHEADER;
                const int r = end_value();
                state_ = State::Length;
                length_ = 0;
                digits_ = 0;
                consumed_ = 0;
                return r;
            }
            return value_byte(c);
        }
        return MTAR_EBADHEADER;
    }

    bool key_is(const char* k) const {
        const size_t n = strlen(k);
        return key_len_ == n && memcmp(key_, k, n) == 0;
    }

    void start_value() {
        value_len_ = 0;
        size_ = 0;
        overflow_ = false;
        target_ = Target::None;
        if(key_is("path"))
            target_ = Target::Path;
        else if(key_is("linkpath"))
            target_ = Target::Linkpath;
        else if(key_is("size"))
            target_ = Target::Size;
        else if(key_len_ >= 11 && key_len_ <= kKeyMax && memcmp(key_, "GNU.sparse.", 11) == 0)
            meta_->sparse = 1;
    }

    int value_byte(uint8_t c) {
        switch(target_) {
        case Target::None: return MTAR_ESUCCESS;
        case Target::Size:
            if(c < '0' || c > '9') return MTAR_EBADHEADER;
            size_ = size_ * 10 + (c - '0');
            if(size_ > UINT32_MAX) return MTAR_EBADHEADER;
            value_len_++;
            return MTAR_ESUCCESS;
        case Target::Path:
        case Target::Linkpath: {
            char* out = target_ == Target::Path ? meta_->name : meta_->linkname;
            if(value_len_ >= MTAR_NAME_MAX) {
                overflow_ = true;
                return MTAR_ESUCCESS;
            }
            out[value_len_++] = static_cast<char>(c);
            return MTAR_ESUCCESS;
        }
        }
        return MTAR_EBADHEADER;
    }

    // An empty value takes the keyword back (pax's own rule).
    int end_value() {
        switch(target_) {
        case Target::None: return MTAR_ESUCCESS;
        case Target::Size:
            meta_->has_size = value_len_ > 0;
            meta_->size = static_cast<uint32_t>(size_);
            return MTAR_ESUCCESS;
        case Target::Path:
        case Target::Linkpath: {
            if(overflow_) return MTAR_ETOOLONG;
            char* out = target_ == Target::Path ? meta_->name : meta_->linkname;
            out[value_len_] = '\0';
            // A NUL inside the value would cut the name the caller sees.
            if(strlen(out) != value_len_) return MTAR_EBADHEADER;
            (target_ == Target::Path ? meta_->has_name : meta_->has_linkname) = value_len_ > 0;
            return MTAR_ESUCCESS;
        }
        }
        return MTAR_EBADHEADER;
    }

    mtar_meta_t* meta_;
    State state_ = State::Length;
    Target target_ = Target::None;
    uint32_t length_ = 0;
    uint32_t digits_ = 0;
    uint32_t consumed_ = 0;
    char key_[kKeyMax] = {};
    size_t key_len_ = 0;
    size_t value_len_ = 0;
    uint64_t size_ = 0;
    bool overflow_ = false;
};

// Reads the data of the meta entry whose header is in tar->header and
// whose data starts at tar->pos, into the meta values it sets.
int read_meta(mtar_t* tar) {
    const uint32_t type = tar->header.type;
    mtar_meta_t* meta = type == MTAR_TPAX_GLOBAL ? &tar->global_meta : &tar->next_meta;
    PaxParser pax(meta);
    char* name = type == MTAR_TGNU_LONGNAME ? meta->name : meta->linkname;
    const bool pax_type = type == MTAR_TPAX_EXTENDED || type == MTAR_TPAX_GLOBAL;
    size_t len = 0;
    bool ended = false;  // the long name's NUL was seen
    for(uint32_t left = tar->header.size; left > 0;) {
        // The data is padded to whole records, as every entry's is.
        const uint32_t n = left < kRecord ? left : kRecord;
        const int r = stream_read(tar, tar->record, kRecord);
        if(r != MTAR_ESUCCESS) return r;
        left -= n;
        if(pax_type) {
            const int p = pax.feed(tar->record, n);
            if(p != MTAR_ESUCCESS) return p;
            continue;
        }
        for(uint32_t i = 0; i < n && !ended; i++) {
            if(tar->record[i] == 0) {
                ended = true;
            } else {
                if(len >= MTAR_NAME_MAX) return MTAR_ETOOLONG;
                name[len++] = static_cast<char>(tar->record[i]);
            }
        }
    }
    if(pax_type) return pax.finish();
    name[len] = '\0';
    (type == MTAR_TGNU_LONGNAME ? meta->has_name : meta->has_linkname) = len > 0;
    return MTAR_ESUCCESS;
}

// What the meta entries before it say about the entry in tar->header.
void apply_meta(mtar_t* tar) {
    mtar_header_t* h = &tar->header;
    const mtar_meta_t* const in_order[] = {&tar->global_meta, &tar->next_meta};
    for(const mtar_meta_t* m : in_order) {
        if(m->has_name) strcpy(h->name, m->name);
        if(m->has_linkname) strcpy(h->linkname, m->linkname);
        if(m->has_size) h->size = m->size;
        if(m->sparse) h->type = MTAR_TGNU_SPARSE;
    }
    memset(&tar->next_meta, 0, sizeof tar->next_meta);
}

// Past the extension records of an old GNU sparse header (the header is in
// tar->record); tar->pos ends where the data starts.
int skip_sparse_extensions(mtar_t* tar) {
    bool more = tar->record[kSparseExtendedOff] != 0;
    while(more) {
        const int r = stream_read(tar, tar->record, kRecord);
        if(r != MTAR_ESUCCESS) return r;
        more = tar->record[kSparseExtExtendedOff] != 0;
    }
    return MTAR_ESUCCESS;
}

// Loads the header at header_pos and caches it (once per entry: the stream
// cannot go back to read it again). Meta entries on the way are consumed,
// and header_pos moves to the entry they describe.
int load_header_uncached(mtar_t* tar) {
    for(;;) {
        int r = stream_seek(tar, tar->header_pos);
        if(r != MTAR_ESUCCESS) return r;
        memset(tar->record, 0, kRecord);
        r = stream_read(tar, tar->record, kRecord);
        if(r != MTAR_ESUCCESS) return r;
        memset(&tar->header, 0, sizeof tar->header);
        r = parse_header(tar->record, &tar->header);
        if(r != MTAR_ESUCCESS) return r;
        if(tar->header.type == MTAR_TGNU_SPARSE) {
            r = skip_sparse_extensions(tar);
            if(r != MTAR_ESUCCESS) return r;
        }
        // The next header must stay addressable with 32-bit offsets.
        const uint64_t next = uint64_t{tar->pos} + round_up(tar->header.size);
        if(next > UINT32_MAX) return MTAR_EBADHEADER;
        if(!is_meta(tar->header.type)) {
            tar->data_pos = tar->pos;
            apply_meta(tar);
            if(uint64_t{tar->data_pos} + round_up(tar->header.size) > UINT32_MAX) return MTAR_EBADHEADER;
            return MTAR_ESUCCESS;
        }
        r = read_meta(tar);
        if(r != MTAR_ESUCCESS) return r;
        tar->header_pos = static_cast<uint32_t>(next);
    }
}

int load_header(mtar_t* tar) {
    if(tar->header_cached) return tar->header_result;
    const int r = load_header_uncached(tar);
    tar->header_result = r;
    tar->header_cached = 1;
    tar->remaining = r == MTAR_ESUCCESS ? tar->header.size : 0;
    return r;
}

}  // namespace

extern "C" const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS: return "success";
    case MTAR_EFAILURE: return "failure";
    case MTAR_EOPENFAIL: return "could not open";
    case MTAR_EREADFAIL: return "could not read";
    case MTAR_EWRITEFAIL: return "could not write";
    case MTAR_ESEEKFAIL: return "could not seek";
    case MTAR_EBADCHKSUM: return "bad header checksum";
    case MTAR_ENOTFOUND: return "file not found";
    case MTAR_ENULLRECORD: return "end of archive";
    case MTAR_EUNSUPPORTED: return "unsupported entry type";
    case MTAR_EBADHEADER: return "malformed header field";
    case MTAR_ETOOLONG: return "name too long, or does not fit a ustar header or 32-bit archive";
    default: return "unknown error";
    }
}

extern "C" const char* mtar_type_name(uint32_t type) {
    switch(type) {
    case MTAR_TREG: return "regular file";
    case MTAR_TLNK: return "hard link";
    case MTAR_TSYM: return "symbolic link";
    case MTAR_TCHR: return "character device";
    case MTAR_TBLK: return "block device";
    case MTAR_TDIR: return "directory";
    case MTAR_TFIFO: return "FIFO";
    case MTAR_TCONT: return "contiguous file";
    case MTAR_TGNU_LONGLINK: return "GNU long link name";
    case MTAR_TGNU_LONGNAME: return "GNU long name";
    case MTAR_TGNU_SPARSE: return "GNU sparse file";
    case MTAR_TPAX_GLOBAL: return "pax global header";
    case MTAR_TPAX_EXTENDED: return "pax extended header";
    default: return "unknown type";
    }
}

extern "C" int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    if(tar == nullptr) return MTAR_EFAILURE;
    memset(tar, 0, sizeof *tar);
    if(ops == nullptr) return MTAR_EFAILURE;
    if(access == 'r' && (ops->read == nullptr || ops->seek == nullptr)) return MTAR_EFAILURE;
    if(access == 'w' && ops->write == nullptr) return MTAR_EFAILURE;
    if(access != 'r' && access != 'w') return MTAR_EFAILURE;
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    return MTAR_ESUCCESS;
}

extern "C" int mtar_is_open(const mtar_t* tar) {
    return tar != nullptr && tar->access != 0;
}

extern "C" char mtar_access_mode(const mtar_t* tar) {
    return tar != nullptr ? tar->access : 0;
}

extern "C" int mtar_close(mtar_t* tar) {
    if(!mtar_is_open(tar)) return MTAR_EFAILURE;
    const int r = tar->ops->close != nullptr ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
    tar->access = 0;
    return r;
}

extern "C" int mtar_rewind(mtar_t* tar) {
    if(!is_reading(tar)) return MTAR_EFAILURE;
    tar->header_cached = 0;
    tar->header_pos = 0;
    tar->remaining = 0;
    memset(&tar->next_meta, 0, sizeof tar->next_meta);
    memset(&tar->global_meta, 0, sizeof tar->global_meta);
    // Always ask the stream, also after a failure: the caller may have moved
    // it, and a decompressor restarts here.
    const int r = tar->ops->seek(tar->stream, 0);
    if(r != MTAR_ESUCCESS) return set_stream_error(tar, r, MTAR_ESEEKFAIL);
    tar->pos = 0;
    tar->stream_error = 0;
    return MTAR_ESUCCESS;
}

extern "C" int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if(!is_reading(tar) || h == nullptr) return MTAR_EFAILURE;
    const int r = load_header(tar);
    if(r == MTAR_ESUCCESS) memcpy(h, &tar->header, sizeof *h);
    return r;
}

extern "C" int mtar_next(mtar_t* tar) {
    if(!is_reading(tar)) return MTAR_EFAILURE;
    const int r = load_header(tar);
    if(r != MTAR_ESUCCESS) return r;
    // load_header checked that this fits 32 bits.
    const uint32_t next = static_cast<uint32_t>(tar->data_pos + round_up(tar->header.size));
    const int s = stream_seek(tar, next);
    if(s != MTAR_ESUCCESS) return s;
    tar->header_pos = next;
    tar->header_cached = 0;
    tar->remaining = 0;
    return MTAR_ESUCCESS;
}

extern "C" int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    if(!is_reading(tar) || name == nullptr) return MTAR_EFAILURE;
    int r = mtar_rewind(tar);
    while(r == MTAR_ESUCCESS) {
        r = load_header(tar);
        if(r == MTAR_ENULLRECORD) return MTAR_ENOTFOUND;
        if(r != MTAR_ESUCCESS) return r;
        if(strcmp(tar->header.name, name) == 0) {
            if(h != nullptr) memcpy(h, &tar->header, sizeof *h);
            return MTAR_ESUCCESS;
        }
        r = mtar_next(tar);
    }
    return r;
}

extern "C" int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    if(!is_reading(tar) || cb == nullptr) return MTAR_EFAILURE;
    int r = mtar_rewind(tar);
    while(r == MTAR_ESUCCESS) {
        r = load_header(tar);
        if(r == MTAR_ENULLRECORD) return MTAR_ESUCCESS;
        if(r != MTAR_ESUCCESS) return r;
        const int c = cb(tar, &tar->header, arg);
        if(c != 0) return c;
        r = mtar_next(tar);
    }
    return r;
}

extern "C" int mtar_read_data(mtar_t* tar, void* ptr, uint32_t size) {
    if(!is_reading(tar) || ptr == nullptr) return 0;
    if(load_header(tar) != MTAR_ESUCCESS) return 0;
    uint32_t n = size < tar->remaining ? size : tar->remaining;
    if(n > INT32_MAX) n = INT32_MAX;
    if(n == 0) return 0;
    const uint32_t at = tar->data_pos + (tar->header.size - tar->remaining);
    if(stream_seek(tar, at) != MTAR_ESUCCESS) return 0;
    if(stream_read(tar, ptr, n) != MTAR_ESUCCESS) return 0;
    tar->remaining -= n;
    return static_cast<int>(n);
}

extern "C" int mtar_eof_data(mtar_t* tar) {
    if(!is_reading(tar) || !tar->header_cached || tar->header_result != MTAR_ESUCCESS) return 1;
    return tar->remaining == 0;
}

extern "C" int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    if(!is_writing(tar) || h == nullptr || tar->finalized || tar->remaining != 0) return MTAR_EFAILURE;
    const size_t len = bounded_len(reinterpret_cast<const uint8_t*>(h->name), sizeof h->name);
    const size_t link_len = bounded_len(reinterpret_cast<const uint8_t*>(h->linkname), sizeof h->linkname);
    if(len == 0 || h->type > 0xFF) return MTAR_EFAILURE;
    if(len > MTAR_NAME_MAX || link_len > MTAR_LINKNAME_MAX) return MTAR_ETOOLONG;

    uint8_t* rec = tar->record;
    memset(rec, 0, kRecord);
    if(len <= kNameLen) {
        memcpy(rec + kNameOff, h->name, len);
    } else {
        // Split at the first "/" that leaves at most 100 characters after it.
        size_t split = len - kNameLen - 1;
        while(split < len && h->name[split] != '/') split++;
        if(split >= len - 1 || split > kPrefixLen || split == 0) return MTAR_ETOOLONG;
        memcpy(rec + kPrefixOff, h->name, split);
        memcpy(rec + kNameOff, h->name + split + 1, len - split - 1);
    }
    memcpy(rec + kLinkOff, h->linkname, link_len);
    if(!put_octal(rec + kModeOff, kShortNumLen, h->mode) || !put_octal(rec + kUidOff, kShortNumLen, h->owner))
        return MTAR_EFAILURE;
    put_octal(rec + kGidOff, kShortNumLen, 0);
    put_octal(rec + kSizeOff, kLongNumLen, h->size);
    put_octal(rec + kMtimeOff, kLongNumLen, h->mtime);
    put_octal(rec + kDevMajorOff, kShortNumLen, 0);
    put_octal(rec + kDevMinorOff, kShortNumLen, 0);
    rec[kTypeOff] = static_cast<uint8_t>(h->type);
    memcpy(rec + kMagicOff, kUstarMagic, sizeof kUstarMagic);

    memset(rec + kChksumOff, ' ', kChksumLen);
    uint32_t sum = 0;
    for(size_t i = 0; i < kRecord; i++) sum += rec[i];
    put_octal(rec + kChksumOff, 7, sum);  // six digits, NUL, then the space kept

    // The reader addresses archives with 32-bit offsets; write none it cannot read.
    if(uint64_t{tar->pos} + kRecord + round_up(h->size) + 2 * kRecord > UINT32_MAX) return MTAR_ETOOLONG;
    const int r = stream_write(tar, rec, kRecord);
    if(r != MTAR_ESUCCESS) return r;
    tar->remaining = h->size;
    tar->pad = static_cast<uint32_t>(round_up(h->size) - h->size);
    return MTAR_ESUCCESS;
}

extern "C" int mtar_write_file_header(mtar_t* tar, const char* name, uint32_t size) {
    if(!is_writing(tar) || name == nullptr) return MTAR_EFAILURE;
    if(strlen(name) > MTAR_NAME_MAX) return MTAR_ETOOLONG;
    mtar_header_t* h = &tar->header;
    memset(h, 0, sizeof *h);
    strcpy(h->name, name);
    h->mode = 0644;
    h->size = size;
    h->type = MTAR_TREG;
    return mtar_write_header(tar, h);
}

extern "C" int mtar_write_dir_header(mtar_t* tar, const char* name) {
    if(!is_writing(tar) || name == nullptr) return MTAR_EFAILURE;
    // Directory names end in "/", as tar itself writes them.
    const size_t len = strlen(name);
    const bool add_slash = len > 0 && name[len - 1] != '/';
    if(len + add_slash > MTAR_NAME_MAX) return MTAR_ETOOLONG;
    mtar_header_t* h = &tar->header;
    memset(h, 0, sizeof *h);
    memcpy(h->name, name, len);
    if(add_slash) h->name[len] = '/';
    h->mode = 0755;
    h->type = MTAR_TDIR;
    return mtar_write_header(tar, h);
}

extern "C" int mtar_write_data(mtar_t* tar, const void* data, uint32_t size) {
    if(!is_writing(tar) || (data == nullptr && size > 0) || size > tar->remaining) return MTAR_EFAILURE;
    if(size > 0) {
        const int r = stream_write(tar, data, size);
        if(r != MTAR_ESUCCESS) return r;
        tar->remaining -= size;
    }
    if(tar->remaining == 0 && tar->pad > 0) {
        const int r = write_zeros(tar, tar->pad);
        if(r != MTAR_ESUCCESS) return r;
        tar->pad = 0;
    }
    return MTAR_ESUCCESS;
}

extern "C" int mtar_finalize(mtar_t* tar) {
    if(!is_writing(tar) || tar->finalized || tar->remaining != 0) return MTAR_EFAILURE;
    const int r = write_zeros(tar, 2 * kRecord);
    if(r != MTAR_ESUCCESS) return r;
    tar->finalized = 1;
    return MTAR_ESUCCESS;
}
