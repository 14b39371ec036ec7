// Fuzz target for the tar reader over a memory stream: walk every entry,
// read all its data in odd chunk sizes, look one name up, and check what
// the reader promises: names NUL-terminated in their fields, no more data
// than the header's size, no backward seek other than a rewind. Every
// entry read is written again with the writer; reading that copy must give
// the same entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mem_stream.h"
#include "microtar.h"

namespace {

struct Entry {
    mtar_header_t header;
    std::vector<uint8_t> data;
};

int visit(mtar_t* tar, const mtar_header_t* h, void* arg) {
    if(memchr(h->name, 0, sizeof h->name) == nullptr || memchr(h->linkname, 0, sizeof h->linkname) == nullptr)
        std::abort();
    auto* entries = static_cast<std::vector<Entry>*>(arg);
    Entry e{*h, {}};
    uint8_t buf[777];
    uint32_t chunk = 1 + h->size % 700;
    while(!mtar_eof_data(tar)) {
        const int n = mtar_read_data(tar, buf, chunk);
        if(n < 0 || static_cast<uint32_t>(n) > chunk) std::abort();
        if(n == 0) return 1;  // stream ended inside the data
        e.data.insert(e.data.end(), buf, buf + n);
        chunk = chunk % 512 + 77;
    }
    if(e.data.size() != h->size) std::abort();
    entries->push_back(e);
    return 0;
}

bool same(const mtar_header_t& a, const mtar_header_t& b) {
    return strcmp(a.name, b.name) == 0 && strcmp(a.linkname, b.linkname) == 0 && a.size == b.size &&
           a.mode == b.mode && a.owner == b.owner && a.mtime == b.mtime && a.type == b.type;
}

void rewrite_and_compare(const std::vector<Entry>& entries) {
    MemStream out;
    mtar_t w;
    if(mtar_init(&w, 'w', &kMemOps, &out) != MTAR_ESUCCESS) std::abort();
    std::vector<Entry> written;
    for(const Entry& e : entries) {
        const int r = mtar_write_header(&w, &e.header);
        if(r == MTAR_ETOOLONG || r == MTAR_EFAILURE) continue;  // names ustar cannot hold, huge modes
        if(r != MTAR_ESUCCESS) std::abort();
        if(mtar_write_data(&w, e.data.data(), static_cast<uint32_t>(e.data.size())) != MTAR_ESUCCESS) std::abort();
        written.push_back(e);
    }
    if(mtar_finalize(&w) != MTAR_ESUCCESS) std::abort();
    out.pos = 0;
    mtar_t r;
    if(mtar_init(&r, 'r', &kMemOps, &out) != MTAR_ESUCCESS) std::abort();
    std::vector<Entry> back;
    // Only entries the reader accepted were written, so all of them read back.
    if(mtar_foreach(&r, visit, &back) != MTAR_ESUCCESS || back.size() != written.size()) std::abort();
    for(size_t i = 0; i < back.size(); i++)
        if(!same(back[i].header, written[i].header) || back[i].data != written[i].data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemStream s;
    s.data.assign(data, data + size);
    mtar_t tar;
    if(mtar_init(&tar, 'r', &kMemOps, &s) != MTAR_ESUCCESS) std::abort();
    std::vector<Entry> entries;
    const int r = mtar_foreach(&tar, visit, &entries);
    if(r > 1 || r < MTAR_ETOOLONG) std::abort();
    size_t total = 0;
    for(const Entry& e : entries) total += e.data.size();
    if(total > size) std::abort();
    rewrite_and_compare(entries);
    mtar_header_t h;
    if(mtar_rewind(&tar) == MTAR_ESUCCESS && mtar_read_header(&tar, &h) == MTAR_ESUCCESS) {
        char name[sizeof h.name];
        memcpy(name, h.name, sizeof name);
        if(mtar_find(&tar, name, &h) != MTAR_ESUCCESS) std::abort();  // the first entry is always found
    }
    if(s.seeked_backwards) std::abort();
    mtar_close(&tar);
    return 0;
}
