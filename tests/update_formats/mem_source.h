// A DfuSource over a byte vector, with the faults a walk must survive: a
// failing seek (by count) and a read that fails from some offset on.
#pragma once

#include <toolbox/update_lib/dfu_format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

struct MemSource {
    std::vector<uint8_t> data;
    uint64_t pos = 0;
    int fail_seek_number = -1; // the n-th seek (from 0) fails
    int seeks = 0;

    DfuSource source() {
        return DfuSource{
            [](void* s, void* buffer, size_t size) -> size_t {
                auto* m = static_cast<MemSource*>(s);
                if(m->pos >= m->data.size()) return 0;
                const size_t n = std::min<uint64_t>(size, m->data.size() - m->pos);
                std::memcpy(buffer, m->data.data() + m->pos, n);
                m->pos += n;
                return n;
            },
            [](void* s, uint32_t offset, bool from_start) -> bool {
                auto* m = static_cast<MemSource*>(s);
                if(m->seeks++ == m->fail_seek_number) return false;
                // As the card's files do: a seek past the end stops at it.
                const uint64_t target = from_start ? offset : m->pos + offset;
                m->pos = std::min<uint64_t>(target, m->data.size());
                return true;
            },
            [](void* s) -> uint64_t { return static_cast<MemSource*>(s)->data.size(); },
            this};
    }
};
