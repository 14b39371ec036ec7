// Fuzz target for the tar reader over a memory stream: walk every entry,
// read all its data in odd chunk sizes, look one name up, and check what
// the reader promises: names NUL-terminated in their fields, no more data
// than the header's size, no backward seek other than a rewind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mem_stream.h"
#include "microtar.h"

namespace {

int visit(mtar_t* tar, const mtar_header_t* h, void* arg) {
    if(memchr(h->name, 0, sizeof h->name) == nullptr || memchr(h->linkname, 0, sizeof h->linkname) == nullptr)
        std::abort();
    auto* total = static_cast<size_t*>(arg);
    uint8_t buf[777];
    uint32_t got = 0;
    uint32_t chunk = 1 + h->size % 700;
    while(!mtar_eof_data(tar)) {
        const int n = mtar_read_data(tar, buf, chunk);
        if(n < 0 || static_cast<uint32_t>(n) > chunk) std::abort();
        if(n == 0) return 1;  // stream ended inside the data
        got += static_cast<uint32_t>(n);
        chunk = chunk % 512 + 77;
    }
    if(got != h->size) std::abort();
    *total += got;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemStream s;
    s.data.assign(data, data + size);
    mtar_t tar;
    if(mtar_init(&tar, 'r', &kMemOps, &s) != MTAR_ESUCCESS) std::abort();
    size_t total = 0;
    const int r = mtar_foreach(&tar, visit, &total);
    if(r > 1 || r < MTAR_ETOOLONG || total > size) std::abort();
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
