/*
 * Looks at a card image by way of external programs and parses what they print. The partition
 * table is decoded here; the partitions it yields supply the sector offsets for the listing,
 * extraction and file system check, and the inode text from a listing is what a later read needs.
 */
#include "standard_tools.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace standard_tools {

namespace {

std::string offset_of(const Partition& p) { return " -o " + std::to_string(p.first_sector) + " "; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

} // namespace

std::vector<Partition> mbr_partitions(const std::string& image) {
    std::vector<Partition> out;
    std::ifstream f(image, std::ios::binary);
    uint8_t mbr[512] = {};
    // An image shorter than one sector, or without the boot signature, gives an empty list.
    if(!f.read(reinterpret_cast<char*>(mbr), sizeof(mbr)) || mbr[510] != 0x55 || mbr[511] != 0xAA) return out;
    for(int i = 0; i < 4; i++) {
        uint32_t first, count;
        // Entries are 16 bytes long from offset 446, so for i = 1 the first sector is read at 470
        // and the count at 474. The copies avoid unaligned access and take the host to be
        // little-endian, like the table.
        std::memcpy(&first, mbr + 446 + 16 * i + 8, 4);
        std::memcpy(&count, mbr + 446 + 16 * i + 12, 4);
        if(count) out.push_back({first, count});
    }
    return out;
}

bool list(const std::string& image, const Partition& p, std::map<std::string, Entry>* out, std::string* error) {
    std::string text;
    if(test_data::run("fls -r -p" + offset_of(p) + quoted(image) + " 2>&1", &text) != 0) {
        *error = text;
        return false;
    }
    // "r/r 6147:\tapps_assets/x" or "d/d 2053:\tapps_assets"; deleted
    // entries carry a "*", the file system's own files a "$" name, and
    // the virtual ones other type letters.
    std::istringstream lines(text);
    std::string line;
    while(std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if(tab == std::string::npos || line.size() < 5) continue;
        const std::string type = line.substr(0, 3);
        // For "r/r 6147:" and a tab, the tab is at index 9, so head is "6147:" and loses its colon
        // below.
        std::string head = line.substr(4, tab - 4);
        const std::string path = line.substr(tab + 1);
        if((type != "r/r" && type != "d/d") || head.find('*') != std::string::npos || path.empty() || path[0] == '$')
            continue;
        if(!head.empty() && head.back() == ':') head.pop_back();
        (*out)[path] = Entry{type == "d/d", head};
    }
    return true;
}

bool read(const std::string& image, const Partition& p, const Entry& entry, test_data::Bytes* out) {
    std::string text;
    // Error output is not merged in here, unlike in the other commands, because it would mix with
    // the file's bytes.
    if(test_data::run("icat" + offset_of(p) + quoted(image) + " " + entry.inode, &text) != 0) return false;
    out->assign(text.begin(), text.end());
    return true;
}

bool fsck_clean(const std::string& image, const Partition& p, const std::string& scratch_dir, std::string* output) {
    // The checker gets a file that starts at the partition's first sector, so the partition is cut
    // out of the image first.
    const std::string part = scratch_dir + "/fsck-partition.img";
    std::string copy = "dd if=" + quoted(image) + " of=" + quoted(part) + " bs=512 skip=" +
                       std::to_string(p.first_sector) + " count=" + std::to_string(p.sectors) +
                       " conv=sparse status=none 2>&1";
    if(test_data::run(copy, output) != 0) return false;
    const bool clean = test_data::run("fsck.exfat -n " + quoted(part) + " 2>&1", output) == 0;
    std::remove(part.c_str());
    return clean;
}

} // namespace standard_tools
