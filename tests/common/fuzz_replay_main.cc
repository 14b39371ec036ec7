// Replays a fuzz corpus through a libFuzzer entry point without libFuzzer:
// every regular file under the given folders (or the given files) is fed
// once. Used by the regular test run; real fuzzing uses scripts/fuzz.sh.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void feed(const std::filesystem::path& p, size_t& count) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    count++;
}

int main(int argc, char** argv) {
    size_t count = 0;
    for(int i = 1; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        if(std::filesystem::is_directory(p)) {
            std::vector<std::filesystem::path> files;
            for(auto& e : std::filesystem::recursive_directory_iterator(p))
                if(e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for(auto& f : files) feed(f, count);
        } else {
            feed(p, count);
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
