// The package fuzz targets' input: the files of a package one after the
// other, separated by "\n====\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

inline constexpr char kFuzzPartSeparator[] = "\n====\n";

// At most `parts` pieces; the last one takes the rest, separators and all.
inline std::vector<std::pair<const uint8_t*, size_t>> fuzz_parts(const uint8_t* data, size_t size, size_t parts) {
    std::vector<std::pair<const uint8_t*, size_t>> out;
    const size_t sep = sizeof kFuzzPartSeparator - 1;
    size_t start = 0;
    for(size_t i = start; out.size() + 1 < parts && i + sep <= size; i++) {
        if(std::memcmp(data + i, kFuzzPartSeparator, sep) != 0) continue;
        out.push_back({data + start, i - start});
        start = i + sep;
        i = start - 1;
    }
    out.push_back({data + start, size - start});
    return out;
}
