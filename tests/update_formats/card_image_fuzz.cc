// Fuzz target: the host tools' card image reader. The input is the start of
// a card image (16 MiB, the rest zeros). vantrel-card's reader opens it,
// reports both volumes, lists both partitions (bounded depth and entry
// count) and reads their files; then `vantrel-pack check` reads the
// package on it, as it does for a card. Damaged cards must come out as
// errors and findings: no crash, no hang, no access outside a buffer.
#include <card_image.h>
#include <package_checker.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "in_process.h"

namespace {

constexpr uint64_t kCardBytes = 16ULL << 20;

void walk(tools::CardImage& card, const std::string& dir, unsigned depth, unsigned* entries) {
    std::vector<tools::CardEntry> list;
    std::string error;
    if(!card.list(dir, &list, &error)) return;
    for(const tools::CardEntry& e : list) {
        if(++*entries > 300) return;
        const std::string path = dir + "/" + e.name;
        card.exists(path);
        if(e.directory) {
            if(depth < 6) walk(card, path, depth + 1, entries);
        } else if(e.size < (1u << 20)) {
            std::vector<uint8_t> bytes;
            card.read_file(path, &bytes, &error);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    static const std::string image = "/dev/shm/vantrel-card-image-fuzz-" + std::to_string(getpid()) + ".img";
    {
        int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if(fd < 0) return 0;
        const size_t n = std::min<size_t>(size, kCardBytes);
        bool ok = ftruncate(fd, off_t(kCardBytes)) == 0 && pwrite(fd, data, n, 0) == ssize_t(n);
        close(fd);
        if(!ok) return 0;
    }
    std::string error;
    if(auto card = tools::CardImage::open(image, &error)) {
        card->volume_info(0);
        card->volume_info(1);
        unsigned entries = 0;
        walk(*card, "/bkp", 0, &entries);
        walk(*card, "/ext", 0, &entries);
    }
    package::CheckOptions options;
    options.device_target = 7; // as for the packages vantrel-pack makes by default
    if(auto source = package::open_package_source(image, &error)) package::check_package(*source, options);
    unlink(image.c_str());
    return 0;
}
