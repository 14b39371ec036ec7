// A tar stream over a byte vector for the microtar tests, with the faults
// the kit must survive: failing or short reads, failing seeks and writes.
// It records every seek, so tests can check that the reader never seeks
// backwards except to the start (what a decompressing stream allows).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "microtar.h"

struct MemStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int reads_before_failure = -1;  // -1: never fail
    bool short_reads = false;       // deliver one byte less and report the count
    bool report_count = false;      // success as the byte count instead of 0
    bool fail_seek = false;
    bool fail_write = false;
    bool seeked_backwards = false;
    int seeks = 0;
    int closes = 0;
};

inline int mem_read(void* stream, void* out, uint32_t size) {
    auto* s = static_cast<MemStream*>(stream);
    if(s->reads_before_failure == 0) return MTAR_EREADFAIL;
    if(s->reads_before_failure > 0) s->reads_before_failure--;
    if(s->pos > s->data.size() || s->data.size() - s->pos < size) return MTAR_EREADFAIL;
    const uint32_t n = s->short_reads && size > 0 ? size - 1 : size;
    memcpy(out, s->data.data() + s->pos, n);
    s->pos += n;
    return s->report_count || s->short_reads ? static_cast<int>(n) : MTAR_ESUCCESS;
}

inline int mem_write(void* stream, const void* in, uint32_t size) {
    auto* s = static_cast<MemStream*>(stream);
    if(s->fail_write) return MTAR_EWRITEFAIL;
    if(s->data.size() < s->pos + size) s->data.resize(s->pos + size);
    memcpy(s->data.data() + s->pos, in, size);
    s->pos += size;
    return MTAR_ESUCCESS;
}

inline int mem_seek(void* stream, uint32_t offset) {
    auto* s = static_cast<MemStream*>(stream);
    s->seeks++;
    if(s->fail_seek) return MTAR_ESEEKFAIL;
    if(offset != 0 && offset < s->pos) s->seeked_backwards = true;
    s->pos = offset;  // like a file: seeking past the end succeeds, reading there fails
    return MTAR_ESUCCESS;
}

inline int mem_close(void* stream) {
    static_cast<MemStream*>(stream)->closes++;
    return MTAR_ESUCCESS;
}

inline const mtar_ops_t kMemOps = {mem_read, mem_write, mem_seek, mem_close};
