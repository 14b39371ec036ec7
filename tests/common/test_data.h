// Sample bytes and host helpers shared by tests, fuzz targets
// and benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test_data {

using Bytes = std::vector<uint8_t>;

// "text" (words and new lines), "random", "run" (one byte repeated) or
// "mixed" (all three and a repeat from far back).
inline Bytes sample(const std::string& kind, size_t n, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    if(kind == "random") {
        for(size_t i = 0; i < n; i++) b.push_back(uint8_t(rng()));
    } else if(kind == "run") {
        b.assign(n, 0xAA);
    } else if(kind == "text") {
        static const char* words[] = {"resource ", "archive ", "the ", "card ", "font ", "image ", "of ", "page\n"};
        while(b.size() < n) {
            const char* w = words[rng() % 8];
            b.insert(b.end(), w, w + std::strlen(w));
        }
        b.resize(n);
    } else {
        Bytes text = sample("text", n / 4, seed), noise = sample("random", n / 4, seed + 1);
        b.insert(b.end(), noise.begin(), noise.begin() + n / 16);
        b.insert(b.end(), n / 8, 0);
        b.insert(b.end(), text.begin(), text.end());
        b.insert(b.end(), noise.begin(), noise.end());
        b.insert(b.end(), b.begin(), b.begin() + n / 16);
        b.resize(n, 0x55);
    }
    return b;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// Output of a shell command (the standard tools make the interop inputs).
inline bool run_command(const std::string& command, Bytes* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if(p == nullptr) return false;
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    const int status = pclose(p);
    if(output) *output = std::move(out);
    return status == 0;
}

} // namespace test_data
