// Sample bytes and host helpers shared by tests, fuzz targets and
// benchmarks: sample data, files, scratch folders and shell commands. Header
// only and without GoogleTest, so that fuzz targets can use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// `n` bytes of a repeatable random pattern: equal seeds, equal bytes.
inline Bytes pattern(size_t n, uint32_t seed) { return sample("random", n, seed); }

// A whole host file (empty when it cannot be read).
inline Bytes read_file(const std::string& path) {
    // In one read: byte by byte through a stream iterator, a flash image or
    // a card file costs seconds under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    Bytes out(size > 0 ? size_t(size) : 0);
    in.seekg(0);
    if(!out.empty()) in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    out.resize(out.empty() ? 0 : size_t(in.gcount()));
    return out;
}

// Writes a host file, making its folder first.
inline bool write_file(const std::string& path, const Bytes& data) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if(!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// A scratch folder of this test program, removed when it exits: files of
// their own for each program, so that test programs running side by side
// (another build tree's on the same machine) never meet. Device tests run
// in forked children: only the process that made it removes it.
inline const std::string& scratch_dir() {
    struct Dir {
        std::string path;
        pid_t owner = getpid();
        Dir() {
            char tmpl[] = "/tmp/vantrel-test-XXXXXX";
            const char* p = mkdtemp(tmpl);
            path = p ? p : "/tmp";
        }
        ~Dir() {
            std::error_code ec;
            if(owner == getpid() && path != "/tmp") std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// Made when the program starts, so that forked children share it.
inline const std::string& scratch_dir_at_start = scratch_dir();

// Exit status of a shell command (-1 when it did not run to an end), with
// its standard output in *output.
inline int run(const std::string& command, std::string* output = nullptr) {
    std::fflush(stdout);
    FILE* p = popen(command.c_str(), "r");
    if(p == nullptr) return -1;
    std::string out;
    char buf[65536];
    size_t n;
    while((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if(output) *output = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a program is on the PATH.
inline bool have_tool(const std::string& program) {
    return run("command -v '" + program + "' >/dev/null 2>&1") == 0;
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
