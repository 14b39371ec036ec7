// microtar reads the tar structure; this unit gives it its input (the file
// itself, or a decoder over the file) and does the extraction.
#include "tar_archive.h"

#include <microtar.h>
#include <toolbox/compress.h>
#include <toolbox/path.h>

#include <cstring>
#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>

#define TAG "TarArch"

// One archive on one storage file. microtar works on the file directly for plain archives and
// through a CompressStream for compressed ones; the file handle belongs to this struct in both
// cases.
struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

constexpr size_t kExtractBufferSize = 16384;
constexpr uint16_t kHeatshrinkInputBufferSize = 16384;
// The delay follows a failed open only, so ten failures add at most 250 ms of waiting per file.
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint32_t kTarMagicOffset = 257;
// The magic field of a ustar header and the version "00" after it. Archives with another magic,
// such as GNU tar's, do not match and reach the plain tar fallback in detect_mode.
const uint8_t kTarMagic[8] = {'u', 's', 't', 'a', 'r', 0, '0', '0'};
// The two gzip identification bytes, then method 8, deflate.
const uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
const uint8_t kHeatshrinkMagic[4] = {'H', 'S', 'D', 'S'};

// ---- plain archives: microtar reads the file directly -------------------

int fs_read(void* stream, void* data, uint32_t size) {
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int fs_write(void* stream, const void* data, uint32_t size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int fs_seek(void* stream, uint32_t offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int fs_close(void* stream) { return storage_file_close(static_cast<File*>(stream)) ? MTAR_ESUCCESS : MTAR_EFAILURE; }

const mtar_ops_t filesystem_ops = {fs_read, fs_write, fs_seek, fs_close};

// ---- compressed archives: microtar reads a decoder over the file --------

struct CompressStream {
    // Borrowed from the TarArchive: cs_close closes it but leaves the handle to be freed by
    // tar_archive_free.
    File* stream;
    CompressStreamDecoder* decoder;
    uint32_t header_skip; // bytes before the compressed data
    bool checked_end; // the format ends with a check of all the data (gzip)
};

int32_t file_source(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t n = storage_file_read(file, buffer, size);
    // Zero bytes mean the end of the file unless the file reports an error. Only the error becomes
    // -1, so the decoder can tell a failed read from the end of its input.
    if(n == 0 && storage_file_get_error(file) != FSE_OK) return -1;
    return int32_t(n);
}

int cs_read(void* stream, void* data, uint32_t size) {
    auto* cs = static_cast<CompressStream*>(stream);
    const int32_t n = compress_stream_decoder_read(cs->decoder, static_cast<uint8_t*>(data), size);
    return n < 0 ? int(MTAR_EREADFAIL) : int(n);
}

int cs_seek(void* stream, uint32_t offset) {
    auto* cs = static_cast<CompressStream*>(stream);
    if(offset == 0) {
        // Going back means starting over: the file returns to the first compressed byte, past any
        // header consumed by open_compressed, before the decoder is reset to read from there.
        if(!storage_file_seek(cs->stream, cs->header_skip, true)) return MTAR_ESEEKFAIL;
        return compress_stream_decoder_reset(cs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // A decoder only moves forward; microtar never asks otherwise, but a
    // refusal is cheaper than the decoder's fatal check.
    if(offset < compress_stream_decoder_tell(cs->decoder)) return MTAR_ESEEKFAIL;
    return compress_stream_decoder_seek(cs->decoder, offset) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Ends the life of the CompressStream that mtar_init took over. The decoder goes first because its
// source is the file closed next; the result of that close is kept, since cs is gone by the time
// it is returned.
int cs_close(void* stream) {
    auto* cs = static_cast<CompressStream*>(stream);
    compress_stream_decoder_free(cs->decoder);
    const bool closed = storage_file_close(cs->stream);
    quor_free(cs);
    return closed ? MTAR_ESUCCESS : MTAR_EFAILURE;
}

// There is no write operation because open_compressed opens for reading only. The address of this
// table also marks an archive as compressed, which check_compressed_end relies on.
const mtar_ops_t compress_ops = {cs_read, nullptr, cs_seek, cs_close};

bool starts_with(const uint8_t* data, size_t size, const uint8_t* magic, size_t magic_size) {
    // The size is tested first, so a file shorter than the magic does not match and bytes that
    // were never read are not compared.
    return size >= magic_size && std::memcmp(data, magic, magic_size) == 0;
}

// Picks the read mode from the file's first bytes; false if it cannot be
// opened.
bool detect_mode(Storage* storage, const char* path, TarOpenMode* mode) {
    // A separate handle is used for the probe, so the archive's own file is still unopened when
    // tar_archive_open opens it in the chosen mode.
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!ok) {
        QUOR_LOG_E(TAG, "Cannot open file: %s", path);
    } else {
        uint8_t head[4] = {};
        const size_t n = storage_file_read(file, head, sizeof head);
        uint8_t magic[8] = {};
        size_t m = 0;
        // When the seek fails, as it may in a file shorter than 257 bytes, m stays 0 and the tar
        // magic cannot match.
        if(storage_file_seek(file, kTarMagicOffset, true)) m = storage_file_read(file, magic, sizeof magic);
        if(starts_with(head, n, kHeatshrinkMagic, sizeof kHeatshrinkMagic)) {
            QUOR_LOG_D(TAG, "Heatshrink detected");
            *mode = TarOpenModeReadHeatshrink;
        } else if(starts_with(head, n, kGzipMagic, sizeof kGzipMagic)) {
            QUOR_LOG_D(TAG, "Gzip detected");
            *mode = TarOpenModeReadGzip;
        } else if(starts_with(magic, m, kTarMagic, sizeof kTarMagic)) {
            QUOR_LOG_D(TAG, "Tarball detected");
            *mode = TarOpenModeRead;
        } else {
            // Still a success: a tar without the ustar magic can be valid, and reading its headers
            // will show whether it is.
            QUOR_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
            *mode = TarOpenModeRead;
        }
    }
    storage_file_free(file);
    return ok;
}

// Puts a decoder between the open file and microtar. On failure it releases what it allocated
// itself and leaves the file open, because tar_archive_open closes it.
bool open_compressed(TarArchive* archive, const char* path, TarOpenMode mode) {
    CompressStreamDecoder* decoder = nullptr;
    uint32_t header_skip = 0;
    if(mode == TarOpenModeReadHeatshrink) {
        uint8_t raw[HEATSHRINK_STREAM_HEADER_SIZE];
        // Reading the header also leaves the file at the first compressed byte, where the decoder
        // starts. The magic is tested here as well, since a caller may ask for heatshrink mode
        // without detection.
        const size_t n = storage_file_read(archive->stream, raw, sizeof raw);
        if(n != sizeof raw || !starts_with(raw, n, kHeatshrinkMagic, sizeof kHeatshrinkMagic)) {
            QUOR_LOG_E(TAG, "No heatshrink header: %s", path);
            return false;
        }
        HeatshrinkStreamHeader header;
        // Copied rather than cast, because a byte array need not be aligned for the struct.
        std::memcpy(&header, raw, sizeof header);
        // The window and lookahead sizes come from the archive, as decoding works only with the
        // values used for packing.
        const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, kHeatshrinkInputBufferSize};
        decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, file_source, archive->stream);
        header_skip = HEATSHRINK_STREAM_HEADER_SIZE;
    } else {
        // Nothing is skipped for gzip: the decoder gets the file from byte 0, so header_skip stays
        // 0 and a rewind returns there.
        decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, file_source, archive->stream);
    }
    if(decoder == nullptr) return false;
    auto* cs = static_cast<CompressStream*>(quor_malloc(sizeof(CompressStream)));
    cs->stream = archive->stream;
    cs->decoder = decoder;
    cs->header_skip = header_skip;
    cs->checked_end = mode == TarOpenModeReadGzip;
    // From a successful init on, cs and the decoder are released by cs_close. If init fails they
    // still belong to this function, so both are freed here.
    if(mtar_init(&archive->tar, 'r', &compress_ops, cs) != MTAR_ESUCCESS) {
        compress_stream_decoder_free(decoder);
        quor_free(cs);
        return false;
    }
    return true;
}

// ---- extraction ----------------------------------------------------------

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    // Scratch strings reused from entry to entry. The check walk leaves name and path null,
    // because check_entry touches only relative.
    QuorString* name;
    QuorString* relative;
    QuorString* path;
};

// Writes the data of the current tar entry to path, replacing an existing file. It must run inside
// the walk's callback, while microtar stands at that entry. On a failure the part already written
// is not removed.
bool extract_file(TarArchive* archive, const char* path) {
    Storage* storage = archive->storage;
    uint8_t* buf = static_cast<uint8_t*>(quor_malloc(kExtractBufferSize));
    File* file = storage_file_alloc(storage);
    QuorString* dir = quor_string_alloc();
    // An archive may hold a file without an entry for its folder, so the parent path is created
    // for each file.
    path_extract_dirname(path, dir);

    bool open = false;
    for(int attempt = 1; attempt <= kOpenAttempts && !open; attempt++) {
        // Counts the attempts still to come: 9 in the first round, 0 in the last.
        const int left = kOpenAttempts - attempt;
        if(!storage_simply_mkpath(storage, quor_string_get_cstr(dir))) {
            QUOR_LOG_W(TAG, "Failed to create parent path '%s', retries: %d", quor_string_get_cstr(dir), left);
            continue;
        }
        open = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if(!open) {
            QUOR_LOG_W(TAG, "Failed to open '%s', retries: %d", path, left);
            // Closed after a failed open so that the next round can use the same handle again.
            storage_file_close(file);
            quor_delay_ms(kOpenRetryDelayMs);
        }
    }

    bool ok = open;
    // With full reads, an entry of 40000 bytes takes three rounds: 16384, 16384 and 7232. An entry
    // without data takes none and leaves an empty file, which is a success.
    while(ok && !mtar_eof_data(&archive->tar)) {
        const int n = mtar_read_data(&archive->tar, buf, kExtractBufferSize);
        // Zero is an error here too: the entry still has data to come, so its data was cut short,
        // and carrying on could loop forever.
        if(n <= 0) {
            QUOR_LOG_E(TAG, "Failed to read the data of '%s'", path);
            ok = false;
        } else if(storage_file_write(file, buf, size_t(n)) != size_t(n)) {
            // A short write would leave a truncated file behind a success.
            QUOR_LOG_E(TAG, "Failed to write '%s'", path);
            ok = false;
        }
    }

    storage_file_free(file);
    quor_string_free(dir);
    quor_free(buf);
    return ok;
}

// The walk stops at the end record, before the gzip trailer with the CRC
// of the data. Reading on to the end of the stream makes the decoder check
// it, so that damage deflate does not notice still fails the unpack.
bool check_compressed_end(TarArchive* archive) {
    // Only with this table is tar.stream a CompressStream; for a plain archive it is the File, and
    // the cast below would be wrong.
    if(archive->tar.ops != &compress_ops) return true;
    auto* cs = static_cast<CompressStream*>(archive->tar.stream);
    if(!cs->checked_end) return true;
    constexpr size_t kChunk = 1024;
    uint8_t* buf = static_cast<uint8_t*>(quor_malloc(kChunk));
    int32_t n;
    do {
        // The decoded bytes are thrown away. Zero is the clean end of the stream, a negative value
        // a decoding or check failure.
        n = compress_stream_decoder_read(cs->decoder, buf, kChunk);
    } while(n > 0);
    quor_free(buf);
    if(n < 0) QUOR_LOG_E(TAG, "Archive data check failed");
    return n == 0;
}

// Skip lets the walk go on without writing, Path means ctx->relative is filled in, and Refused
// makes the walk fail.
enum class EntryPlace { Skip, Path, Refused };

// Where an entry goes below the destination (ctx->relative), or that it is
// passed over (the root itself) or refused (it would leave the destination).
EntryPlace place_entry(UnpackContext* ctx, const char* name, bool is_dir) {
    // Tested before path_make_relative, so that a root folder entry is passed over instead of
    // being refused as an absolute name.
    if(is_dir && std::strcmp(name, "/") == 0) return EntryPlace::Skip;
    if(!path_make_relative(name, ctx->relative)) {
        QUOR_LOG_E(TAG, "Refusing entry \"%s\": its path leaves the destination", name);
        return EntryPlace::Refused;
    }
    // Nothing is left of the name. A folder then means the destination itself, but a file has no
    // name to be written under.
    if(quor_string_empty(ctx->relative)) {
        if(is_dir) return EntryPlace::Skip; // "./": the destination itself
        QUOR_LOG_E(TAG, "Refusing entry \"%s\": its path leaves the destination", name);
        return EntryPlace::Refused;
    }
    return EntryPlace::Path;
}

// Called by mtar_foreach for each entry. Returning MTAR_ESUCCESS moves on to the next entry, also
// for one that was skipped; MTAR_EFAILURE makes the unpack fail.
int unpack_entry(mtar_t*, const mtar_header_t* header, void* param) {
    auto* ctx = static_cast<UnpackContext*>(param);
    TarArchive* archive = ctx->archive;
    const bool is_dir = header->type == MTAR_TDIR;

    // The filter sees the name as stored, before the converter and before place_entry. An entry it
    // turns down is therefore not judged at all and cannot fail the unpack.
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_dir, archive->unpack_cb_context)) {
        QUOR_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }

    if(is_dir) {
        const EntryPlace place = place_entry(ctx, header->name, true);
        if(place != EntryPlace::Path) return place == EntryPlace::Skip ? MTAR_ESUCCESS : MTAR_EFAILURE;
        path_concat(ctx->destination, quor_string_get_cstr(ctx->relative), ctx->path);
        if(!storage_simply_mkpath(archive->storage, quor_string_get_cstr(ctx->path))) {
            QUOR_LOG_E(TAG, "Failed to create folder '%s'", quor_string_get_cstr(ctx->path));
            return MTAR_EFAILURE;
        }
        return MTAR_ESUCCESS;
    }

    if(header->type == MTAR_TREG) {
        QUOR_LOG_D(TAG, "Extracting %u bytes to '%s'", unsigned(header->size), header->name);
        quor_string_set_str(ctx->name, header->name);
        // The converter must run before place_entry, so that the name it produces is the one
        // checked against leaving the destination. Folder names are not converted.
        if(ctx->converter) ctx->converter(ctx->name);
        // place_entry returns Skip for folders only, so anything but Path is a refusal here.
        if(place_entry(ctx, quor_string_get_cstr(ctx->name), false) != EntryPlace::Path) return MTAR_EFAILURE;
        path_concat(ctx->destination, quor_string_get_cstr(ctx->relative), ctx->path);
        return extract_file(archive, quor_string_get_cstr(ctx->path)) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }

    QUOR_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
    return MTAR_ESUCCESS;
}

// The check walk: what unpack_entry would refuse, without writing.
int check_entry(mtar_t*, const mtar_header_t* header, void* param) {
    // Names are judged as stored: neither the filter nor the converter runs in this walk, so an
    // unpack that uses one of them may skip or rename an entry that is refused here.
    auto* ctx = static_cast<UnpackContext*>(param);
    if(header->type != MTAR_TDIR && header->type != MTAR_TREG) return MTAR_ESUCCESS;
    const EntryPlace place = place_entry(ctx, header->name, header->type == MTAR_TDIR);
    if(place == EntryPlace::Refused) return MTAR_EFAILURE;
    // A skipped root has no name below the destination, so only Path entries are tested for
    // storability.
    const char* unstorable = place == EntryPlace::Path ? path_unstorable_reason(quor_string_get_cstr(ctx->relative)) : nullptr;
    if(unstorable) {
        QUOR_LOG_E(TAG, "Refusing entry \"%s\": the card cannot hold its name (%s)", header->name, unstorable);
        return MTAR_EFAILURE;
    }
    return MTAR_ESUCCESS;
}

// A walk's end: the compressed data's own check for a complete walk, and
// a log line for a reader error.
bool finish_walk(TarArchive* archive, int r) {
    // Only a complete walk is followed by the end check; after an error the result is already
    // settled.
    if(r == MTAR_ESUCCESS && !check_compressed_end(archive)) r = MTAR_EFAILURE;
    // MTAR_EFAILURE comes with log lines from the place that found the problem. Other codes come
    // from microtar and have not been logged yet.
    if(r != MTAR_ESUCCESS && r != MTAR_EFAILURE) QUOR_LOG_E(TAG, "Archive read failed: %s", mtar_strerror(r));
    return r == MTAR_ESUCCESS;
}

} // namespace

extern "C" {

TarArchive* tar_archive_alloc(Storage* storage) {
    quor_check(storage);
    auto* archive = static_cast<TarArchive*>(quor_malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    quor_check(archive);
    // Must come before the file handle is freed: closing goes through fs_close or cs_close, and
    // both still use that handle.
    if(mtar_is_open(&archive->tar)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    quor_free(archive);
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    quor_check(archive);
    // A null callback removes the filter, and unpack_entry then handles every entry.
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    quor_check(archive);
    quor_check(path);
    quor_check(!mtar_is_open(&archive->tar));
    // Detection overwrites the local mode, so the switch below sees a concrete mode and its
    // default refuses values outside the list.
    if(mode == TarOpenModeReadAuto && !detect_mode(archive->storage, path, &mode)) return false;

    char access;
    FS_AccessMode fs_access;
    FS_OpenMode fs_open;
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeReadHeatshrink:
    case TarOpenModeReadGzip:
        access = 'r';
        fs_access = FSAM_READ;
        fs_open = FSOM_OPEN_EXISTING;
        break;
    case TarOpenModeWrite:
        access = 'w';
        fs_access = FSAM_WRITE;
        fs_open = FSOM_CREATE_ALWAYS;
        break;
    default: return false;
    }

    if(!storage_file_open(archive->stream, path, fs_access, fs_open)) {
        storage_file_close(archive->stream);
        return false;
    }

    bool ok;
    if(mode == TarOpenModeRead || mode == TarOpenModeWrite) {
        ok = mtar_init(&archive->tar, access, &filesystem_ops, archive->stream) == MTAR_ESUCCESS;
    } else {
        ok = open_compressed(archive, path, mode);
    }
    // Covers both branches: after a failed init no close operation will run, so the file is closed
    // here.
    if(!ok) storage_file_close(archive->stream);
    return ok;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    quor_check(archive);
    quor_check(destination);
    QUOR_LOG_I(TAG, "Restoring '%s'", destination);
    if(mtar_access_mode(&archive->tar) != 'r') return false;

    // The context and its strings live on this call's side and outlast the whole walk; they are
    // freed below whether it succeeds or not.
    UnpackContext ctx = {archive, destination, converter, quor_string_alloc(), quor_string_alloc(), quor_string_alloc()};
    const bool ok = finish_walk(archive, mtar_foreach(&archive->tar, unpack_entry, &ctx));
    quor_string_free(ctx.path);
    quor_string_free(ctx.relative);
    quor_string_free(ctx.name);
    return ok;
}

bool tar_archive_check(TarArchive* archive) {
    quor_check(archive);
    if(mtar_access_mode(&archive->tar) != 'r') return false;
    UnpackContext ctx = {archive, "", nullptr, nullptr, quor_string_alloc(), nullptr};
    const bool ok = finish_walk(archive, mtar_foreach(&archive->tar, check_entry, &ctx));
    quor_string_free(ctx.relative);
    return ok;
}

bool tar_archive_get_read_progress(TarArchive* archive, uint64_t* processed, uint64_t* total) {
    quor_check(archive);
    if(mtar_access_mode(&archive->tar) != 'r') return false;
    // For a compressed archive this counts what the decoder has fetched, which can run ahead of
    // what has been extracted, as it reads its input in blocks.
    if(processed) *processed = storage_file_tell(archive->stream);
    if(total) *total = storage_file_size(archive->stream);
    return true;
}
}
