/*
 * Works out from the card image what an update should leave behind and compares that with the
 * flash, the co-processor slots and the card after the run. read_package_expectation follows the
 * pointer file to the manifest, applies the session's flags and loads the selected parts together
 * with the list of the old resource set. note_before_run keeps the flash, the slots and a tree of
 * the card. Both have to be called before the device runs, since the update may change what they
 * read. check_package_result then takes the two records with the new state and turns each
 * comparison into a CheckLine.
 */
#include "package_check.h"

#include <card_image.h>
#include <cjson/cJSON.h>
#include <microtar.h>
#include <toolbox/update_lib/dfu_format.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
// This is both the alignment dfu_elements asks of an element's address and the unit expected_flash
// erases, and the second relies on the first.
constexpr uint32_t kFlashPage = 8192;

// "/ext/pkg/update.json" gives "/ext/pkg". A path without a separator gives an empty string.
std::string dirname_of(const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? "" : p.substr(0, s);
}

// A path below `folder` the way the device forms it: "." components and
// repeated separators dropped, a leading separator of `rel` ignored.
std::string join(const std::string& folder, const std::string& rel) {
    std::string out = folder;
    size_t i = 0;
    // The last component has no separator after it, so j is set to the end of the string and i
    // then steps past it, which ends the loop.
    while(i <= rel.size()) {
        size_t j = rel.find('/', i);
        if(j == std::string::npos) j = rel.size();
        std::string part = rel.substr(i, j - i);
        // Empty parts come from doubled, leading or trailing separators. A ".." is not resolved
        // here but kept as a component; device_keeps tests for it on its own.
        if(!part.empty() && part != ".") out += "/" + part;
        i = j + 1;
    }
    return out;
}

// A key that is absent or not a string gives an empty string, which read_package_expectation takes
// as a part the package does not have. The result is a copy, so it outlives the JSON tree.
std::string json_string(cJSON* root, const char* key) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(v) ? cJSON_GetStringValue(v) : "";
}

// Something other than true or false, for instance the number 0, counts as not given and yields
// the fallback.
bool json_flag(cJSON* root, const char* key, bool fallback) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsBool(v) ? cJSON_IsTrue(v) : fallback;
}

std::string hex32(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof(t), "0x%08X", v);
    return t;
}

// The DfuSe file's elements as the device walks them: over the whole file
// (its suffix included), target after target, ending quietly where a
// target prefix or an element header no longer fits. An element whose data
// does not fit, or that the device refuses outright, ends the walk too:
// the device fails there and nothing after it is installed.
void dfu_elements(const std::vector<uint8_t>& f, PackageExpectation* out) {
    // A file too short for the prefix gives no elements and no note.
    if(f.size() < sizeof(DfuPrefix)) return;
    DfuPrefix prefix;
    std::memcpy(&prefix, f.data(), sizeof(prefix));
    size_t pos = sizeof(prefix);
    for(unsigned t = 0; t < prefix.bTargets; t++) {
        // The subtraction cannot wrap: pos moves on only after a check that the bytes are there,
        // so it stays at or below the file size.
        if(f.size() - pos < sizeof(DfuTargetPrefix)) {
            out->notes.push_back("the DfuSe file declares " + std::to_string(prefix.bTargets) +
                                 " target(s) but holds " + std::to_string(t));
            return;
        }
        DfuTargetPrefix target;
        // The structures are copied out of the byte buffer because pos can be at an address that
        // does not suit their alignment.
        std::memcpy(&target, f.data() + pos, sizeof(target));
        pos += sizeof(target);
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            if(f.size() - pos < sizeof(ImageElementHeader)) {
                out->notes.push_back("target " + std::to_string(t) + " of the DfuSe file declares " +
                                     std::to_string(target.dwNbElements) + " element(s) but holds " +
                                     std::to_string(e));
                return;
            }
            ImageElementHeader h;
            std::memcpy(&h, f.data() + pos, sizeof(h));
            pos += sizeof(h);
            // Three refusals: the data runs past the file, the address is not on a page boundary,
            // or the end does not fit in 32 bits. The sum is made in 64 bits so that it cannot
            // wrap round to a small number. Elements collected before this one stay in the list,
            // as they are already installed when the device stops.
            if(h.dwElementSize > f.size() - pos || h.dwElementAddress % kFlashPage != 0 ||
               (uint64_t)h.dwElementAddress + h.dwElementSize > UINT32_MAX)
                return;
            out->dfu_elements.push_back(
                {h.dwElementAddress, std::vector<uint8_t>(f.begin() + pos, f.begin() + pos + h.dwElementSize)});
            pos += h.dwElementSize;
        }
    }
}

// The archive as a stream for microtar: a borrowed buffer and a read position. It does not own the
// bytes, so the vector must outlive the archive handle.
struct MemTar {
    const std::vector<uint8_t>* data;
    size_t pos;
};

int tar_read(void* s, void* buf, unsigned size) {
    auto* m = static_cast<MemTar*>(s);
    // A read is whole or fails; a short one copies nothing and leaves the position where it was.
    if(m->pos + size > m->data->size()) return MTAR_EREADFAIL;
    std::memcpy(buf, m->data->data() + m->pos, size);
    m->pos += size;
    return MTAR_ESUCCESS;
}
int tar_seek(void* s, unsigned pos) {
    auto* m = static_cast<MemTar*>(s);
    // A position exactly at the end is allowed, and a read from there then fails in tar_read.
    if(pos > m->data->size()) return MTAR_ESEEKFAIL;
    m->pos = pos;
    return MTAR_ESUCCESS;
}
int tar_close(void*) { return MTAR_ESUCCESS; }

// Every file and folder the archive puts under /ext, named as the device
// names them ("./a//b" is "/ext/a/b"; "./" is /ext itself).
bool tar_contents(const std::vector<uint8_t>& archive, PackageExpectation* out, std::string* error) {
    MemTar m{&archive, 0};
    // The write callback is null because the archive is opened for reading.
    mtar_ops_t ops = {tar_read, nullptr, tar_seek, tar_close};
    mtar_t tar;
    if(mtar_init(&tar, 'r', &ops, &m) != MTAR_ESUCCESS) {
        *error = "the resource archive cannot be read";
        return false;
    }
    mtar_header_t h;
    // Any status but success ends the list, the null record that closes an archive included.
    while(mtar_read_header(&tar, &h) == MTAR_ESUCCESS) {
        const std::string path = join("/ext", h.name);
        if(h.type == MTAR_TDIR) {
            // The archive's own root entry names /ext itself, which the update does not have to
            // create, so it is not expected as a folder.
            if(path != "/ext") out->resource_dirs.push_back(path);
        } else if(h.type == MTAR_TREG) {
            ExpectedFile f{path, std::vector<uint8_t>(h.size)};
            // An empty file has no data to read and is expected with zero bytes. For the others,
            // fewer bytes than the header states makes the whole package unreadable.
            if(h.size && mtar_read_data(&tar, f.data.data(), h.size) != (int)h.size) {
                *error = "the resource archive is truncated at " + std::string(h.name);
                mtar_close(&tar);
                return false;
            }
            out->resource_files.push_back(std::move(f));
        }
        if(mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    mtar_close(&tar);
    return true;
}

// Just a to z are folded, and other bytes stay as they are. Names are compared with both sides
// folded, since the card's file system ignores case.
std::string fold_ascii(std::string p) {
    for(char& c : p)
        if(c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return p;
}

// What the device refuses to remove through the old manifest: names that
// leave /ext, and the pointer, the session file, the manifest, the parts it
// names, the package folder and the folders above them.
bool device_keeps(const std::string& rel, const std::vector<std::string>& kept, const std::string& package_folder) {
    if(rel.empty() || rel[0] == '/') return true;
    size_t i = 0;
    while(i <= rel.size()) {
        size_t j = rel.find('/', i);
        if(j == std::string::npos) j = rel.size();
        // Compares a whole component: "a/../b" is refused, while "a..b" is an ordinary name.
        if(rel.compare(i, j - i, "..") == 0) return true;
        i = j + 1;
    }
    std::string p = fold_ascii(join("/ext", rel));
    while(p.size() > 1 && p.back() == '.') p.pop_back(); // FAT drops trailing dots
    // True for a path strictly inside the folder. The separator test keeps "/EXT/AB" from counting
    // as inside "/EXT/A".
    auto under = [](const std::string& a, const std::string& folder) {
        return a.size() > folder.size() && a.compare(0, folder.size(), folder) == 0 && a[folder.size()] == '/';
    };
    for(const std::string& k : kept) {
        const std::string f = fold_ascii(k);
        // The second test protects the folders above a kept file: removing one of them would take
        // the file with it.
        if(p == f || under(f, p)) return true;
    }
    const std::string pf = fold_ascii(package_folder);
    // Covers the package folder itself, what is inside it and the folders that lead to it.
    return !pf.empty() && (p == pf || under(p, pf) || under(pf, p));
}

// "/ext/Manifest" before the run: the folders and files of the set the
// update replaces, as the device removes them.
void old_resource_set(const std::vector<uint8_t>& text, const std::vector<std::string>& kept,
                      const std::string& package_folder, PackageExpectation* out) {
    std::string s(text.begin(), text.end());
    size_t i = 0;
    while(i < s.size()) {
        size_t j = s.find('\n', i);
        // The last line may come without a newline.
        if(j == std::string::npos) j = s.size();
        std::string line = s.substr(i, j - i);
        i = j + 1;
        while(!line.empty() && std::strchr(" \t\r\n", line.back())) line.pop_back();
        while(!line.empty() && std::strchr(" \t", line.front())) line.erase(line.begin());
        if(line.rfind("D:", 0) == 0 && line.size() > 2) {
            if(!device_keeps(line.substr(2), kept, package_folder)) out->old_dirs.push_back(join("/ext", line.substr(2)));
        } else if(line.rfind("F:", 0) == 0) {
            // F:<hash>:<size>:<path>
            size_t a = line.find(':', 2), b = a == std::string::npos ? a : line.find(':', a + 1);
            if(b != std::string::npos && b + 1 < line.size() && !device_keeps(line.substr(b + 1), kept, package_folder))
                out->old_files.push_back(join("/ext", line.substr(b + 1)));
        }
    }
}

// Walks a folder depth first and adds what it finds to the map under full paths; the starting
// folder itself gets no entry. The first unreadable entry stops the walk, leaving in the map what
// was added up to then.
bool snapshot(tools::CardImage& card, const std::string& folder, CardTree* out, std::string* error) {
    std::vector<tools::CardEntry> entries;
    if(!card.list(folder, &entries, error)) return false;
    for(const tools::CardEntry& e : entries) {
        std::string path = folder + "/" + e.name;
        CardItem item;
        item.directory = e.directory;
        if(e.directory) {
            (*out)[path] = item;
            if(!snapshot(card, path, out, error)) return false;
            continue;
        }
        std::vector<uint8_t> bytes;
        if(!card.read_file(path, &bytes, error)) return false;
        item.size = bytes.size();
        // Size and CRC-32 stand for the contents in later comparisons, so two trees of a large
        // card can be held without its files.
        item.crc = (uint32_t)crc32(0, bytes.data(), (uInt)bytes.size());
        (*out)[path] = item;
    }
    return true;
}

bool below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The flash as the device's page programmer leaves it: every element
// inside the flash erases and programs the pages it covers, in file order;
// one that starts or ends outside the flash is skipped.
std::vector<uint8_t> expected_flash(const std::vector<uint8_t>& before, const PackageExpectation& e,
                                    size_t* skipped, size_t* bytes) {
    // Starts from the flash as it was, so pages no element covers are expected unchanged.
    std::vector<uint8_t> flash = before;
    const uint32_t upper = kFlashBase + (uint32_t)flash.size();
    for(const auto& el : e.dfu_elements) {
        const uint32_t end = el.address + (uint32_t)el.data.size();
        // Start and end are both tested, and a skipped element does not stop the ones after it.
        if(!dfu_address_within(el.address, kFlashBase, upper) || !dfu_address_within(end, kFlashBase, upper)) {
            ++*skipped;
            continue;
        }
        *bytes += el.data.size();
        for(size_t off = 0; off < el.data.size(); off += kFlashPage) {
            size_t page = el.address - kFlashBase + off;
            size_t n = std::min<size_t>(kFlashPage, el.data.size() - off);
            // The whole page is erased before the data goes in, so the tail of a last page is
            // expected as 0xFF. An element of 10000 bytes takes two pages: the second gets 1808
            // bytes of data and 6384 bytes of 0xFF. A later element on the same page wipes what an
            // earlier one put there.
            std::fill(flash.begin() + page, flash.begin() + page + kFlashPage, 0xFF);
            std::copy(el.data.begin() + off, el.data.begin() + off + n, flash.begin() + page);
        }
    }
    return flash;
}

CheckLine check_flash(const PackageExpectation& e, const BeforeRun& before, Board& board) {
    std::vector<uint8_t> now(board.flash.size());
    board.flash.read(kFlashBase, now.data(), now.size());
    size_t skipped = 0, bytes = 0;
    // With the firmware not selected, the expected flash is the one from before the run.
    std::vector<uint8_t> want = e.firmware ? expected_flash(before.flash, e, &skipped, &bytes) : before.flash;
    auto diff = std::mismatch(now.begin(), now.end(), want.begin(), want.end());
    if(diff.first != now.end()) {
        const uint32_t at = kFlashBase + (uint32_t)(diff.first - now.begin());
        // This affects just the wording of the failure: whether the first differing byte lies in
        // pages an element covers or elsewhere.
        const bool programmed = std::any_of(e.dfu_elements.begin(), e.dfu_elements.end(), [&](const auto& el) {
            // Rounded up to whole pages, because the erased tail belongs to the element too: 10000
            // bytes count as 2 pages, or 16384 bytes.
            const size_t pages = (el.data.size() + kFlashPage - 1) / kFlashPage;
            return e.firmware && at >= el.address && at - el.address < pages * kFlashPage;
        });
        return {false, "flash differs at " + hex32(at) +
                           (programmed ? " from the DfuSe file's elements" :
                                         ", outside the DfuSe file's elements (it should be unchanged)")};
    }
    if(!e.firmware) return {true, "flash unchanged (the session does not select the firmware)"};
    std::string text = "flash holds the DfuSe file's " + std::to_string(e.dfu_elements.size() - skipped) +
                       " element(s), " + std::to_string(bytes) + " bytes; the rest is unchanged";
    if(skipped) text += " (" + std::to_string(skipped) + " element(s) outside the flash skipped)";
    return {true, text};
}

// The selected images in the slots the device names ('0' for the radio,
// '1' for the application), every other slot as it was before the run.
void check_coproc(const PackageExpectation& e, const BeforeRun& before,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& coproc,
                  std::vector<CheckLine>* lines) {
    // The maps point into the callers' lists and copy no image. If a key occurs twice, the later
    // entry counts.
    std::map<std::string, const std::vector<uint8_t>*> now, then;
    for(auto& [key, bytes] : coproc) now[key] = &bytes;
    for(auto& [key, bytes] : before.coproc) then[key] = &bytes;
    auto part = [&](bool selected, const char* slot, const std::vector<uint8_t>& image, const char* name) {
        // A part that is not selected gets no line of its own; the comparison of the other slots
        // below covers it.
        if(!selected) return;
        auto it = now.find(slot);
        const bool held = it != now.end() && *it->second == image;
        lines->push_back({held, std::string("co-processor holds the ") + name + " image (" +
                                    std::to_string(image.size()) + " bytes) in " + slot});
    };
    part(e.radio, "B/0", e.radio_image, "radio");
    part(e.app, "4/1", e.app_image, "application");
    std::set<std::string> slots;
    // Keys from both sides are joined so that a slot that appeared and one that vanished are both
    // noticed.
    for(auto& [key, bytes] : now) slots.insert(key);
    for(auto& [key, bytes] : then) slots.insert(key);
    std::string changed;
    for(const std::string& key : slots) {
        if((e.radio && key == "B/0") || (e.app && key == "4/1")) continue;
        auto a = now.find(key), b = then.find(key);
        // Equal bytes in both states count as unchanged; a slot held in just one of them counts as
        // changed.
        const bool same = a != now.end() && b != then.end() ? *a->second == *b->second : a == now.end() && b == then.end();
        if(!same) changed += (changed.empty() ? "" : ", ") + key;
    }
    lines->push_back({changed.empty(), changed.empty() ?
                                           "co-processor received nothing the session does not select" :
                                           "co-processor slots the session does not select changed: " + changed});
}

void check_card(const PackageExpectation& e, const BeforeRun& before, const CardTree& after,
                std::vector<CheckLine>* lines) {
    // Stays empty when the session does not select the resources. in_new_set is then false for
    // every path, and the last comparison covers the whole card except the session file.
    std::set<std::string> new_set;
    if(e.resources) {
        size_t ok = 0, dirs = 0;
        std::string first_bad;
        for(const ExpectedFile& f : e.resource_files) {
            new_set.insert(f.device_path);
            auto it = after.find(f.device_path);
            if(it != after.end() && !it->second.directory && it->second.size == f.data.size() &&
               it->second.crc == (uint32_t)crc32(0, f.data.data(), (uInt)f.data.size()))
                ok++;
            else if(first_bad.empty())
                first_bad = f.device_path;
        }
        for(const std::string& d : e.resource_dirs) {
            new_set.insert(d);
            auto it = after.find(d);
            if(it != after.end() && it->second.directory)
                dirs++;
            else if(first_bad.empty())
                first_bad = d;
        }
        bool all = ok == e.resource_files.size() && dirs == e.resource_dirs.size();
        lines->push_back({all, "card holds the archive's " + std::to_string(ok) + "/" +
                                   std::to_string(e.resource_files.size()) + " files and " + std::to_string(dirs) + "/" +
                                   std::to_string(e.resource_dirs.size()) + " folders" +
                                   (first_bad.empty() ? "" : ", first wrong: " + first_bad)});
    }
    // What the archive brings, and the folders it needs on the way.
    auto in_new_set = [&](const std::string& p) {
        // The search starts at p with a separator added, where the first path inside p would sort.
        // For "/ext/a" it finds "/ext/a/b"; without the separator, "/ext/a-b" could come first and
        // hide it, as '-' sorts before '/'.
        if(new_set.count(p)) return true;
        auto it = new_set.lower_bound(p + "/");
        return it != new_set.end() && below(*it, p);
    };

    std::set<std::string> old_set;
    if(e.resources) {
        old_set.insert(e.old_files.begin(), e.old_files.end());
        old_set.insert(e.old_dirs.begin(), e.old_dirs.end());
        std::string left;
        size_t gone = 0;
        for(const std::string& p : old_set) {
            // A path the new archive also brings is expected to be there, so it is not held
            // against the removal.
            if(in_new_set(p)) continue;
            // A folder that still holds something the update keeps stays.
            auto it = after.find(p);
            bool keeps = it != after.end() && it->second.directory &&
                         std::any_of(after.begin(), after.end(), [&](const auto& a) {
                             // Looks for something inside the folder that the old manifest did not
                             // list, such as a file the user added. Such a folder cannot be
                             // removed and counts as dealt with.
                             return below(a.first, p) && !old_set.count(a.first);
                         });
            if(it == after.end() || keeps)
                gone++;
            else if(left.empty())
                left = p;
        }
        if(!old_set.empty() || left.empty())
            lines->push_back({left.empty(), left.empty() ? "the previous resource set is gone (" +
                                                               std::to_string(e.old_files.size()) + " files, " +
                                                               std::to_string(e.old_dirs.size()) + " folders listed)" :
                                                         "the previous resource set is still on the card: " + left});
    }

    // Everything else stays as it was.
    const std::string session = "/ext/.update_session.json";
    size_t kept = 0;
    std::string changed;
    for(const auto& [path, item] : before.card) {
        // Leaves out the paths the update may change: both resource sets, and the session file if
        // there was one. What remains has to match in kind, size and CRC.
        if(old_set.count(path) || in_new_set(path) || (e.session_file && path == session)) continue;
        auto it = after.find(path);
        if(it == after.end()) {
            if(changed.empty()) changed = "gone: " + path;
        } else if(it->second.directory != item.directory || it->second.size != item.size ||
                  it->second.crc != item.crc) {
            if(changed.empty()) changed = "changed: " + path;
        } else {
            kept++;
        }
    }
    for(const auto& [path, item] : after) {
        (void)item;
        // The loop above starts from the old tree and cannot see additions, so this one starts
        // from the new tree. The report names just the first difference found.
        if(!before.card.count(path) && !in_new_set(path) && changed.empty()) changed = "new: " + path;
    }
    lines->push_back({changed.empty(), changed.empty() ? "the rest of the card is unchanged (" + std::to_string(kept) +
                                                             " files and folders)" :
                                                       "the card changed outside the resource sets, " + changed});
}

// Copies one partition of the card image into `out`, holes kept as holes.
bool copy_partition(int in, uint64_t start, uint64_t size, const std::string& out) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) return false;
    // Gives the copy its full size at once. Ranges that are not written afterwards stay holes and
    // read as zeros.
    bool ok = ftruncate(fd, (off_t)size) == 0;
    std::vector<uint8_t> buf(1 << 20);
    off_t pos = (off_t)start;
    const off_t end = (off_t)(start + size);
    while(ok && pos < end) {
        off_t data = lseek(in, pos, SEEK_DATA);
        // A negative result means no data was found from here on, so the rest of the copy is left
        // as a hole.
        if(data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        // A data run can go on into the next partition, so it is cut at the end of this one.
        if(hole < 0 || hole > end) hole = end;
        for(off_t p = data; ok && p < hole;) {
            size_t n = (size_t)std::min<off_t>((off_t)buf.size(), hole - p);
            ssize_t got = pread(in, buf.data(), n, p);
            // pread may return less than asked, so exactly what came is written, at its offset
            // from the partition's start. A read of zero bytes within a data run counts as a
            // failure.
            ok = got > 0 && pwrite(fd, buf.data(), (size_t)got, p - (off_t)start) == got;
            p += got > 0 ? got : 0;
        }
        pos = hole;
    }
    // close comes first in the expression so that the descriptor is released even when the copy
    // has failed.
    return ::close(fd) == 0 && ok;
}

// Both partitions through the standard exFAT checker, without repairs.
CheckLine check_fsck(const std::string& card_path, const std::string& scratch) {
    // A checker that is not installed gives a failed line, so a run cannot pass with its file
    // systems unchecked.
    if(std::system("command -v fsck.exfat >/dev/null 2>&1") != 0)
        return {false, "fsck.exfat is not installed (scripts/setup.sh installs it): the file systems are not checked"};
    int in = ::open(card_path.c_str(), O_RDONLY);
    uint8_t mbr[512];
    if(in < 0 || pread(in, mbr, sizeof(mbr), 0) != (ssize_t)sizeof(mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        if(in >= 0) ::close(in);
        return {false, "the card has no partition table"};
    }
    std::string verdicts;
    bool all = true;
    for(int i = 0; i < 2; i++) {
        // The partition entries start at byte 446 and take 16 bytes each, so the second is at 462.
        // The first sector is at offset 8 of an entry and the sector count at offset 12.
        const uint8_t* p = mbr + 446 + 16 * i;
        uint32_t first, count;
        std::memcpy(&first, p + 8, 4);
        std::memcpy(&count, p + 12, 4);
        std::string name = "partition " + std::to_string(i + 1);
        bool clean = false;
        // Sectors are 512 bytes, and the casts make the products 64 bits wide: 16777216 sectors
        // are 8 GiB, too much for 32 bits. An empty entry or a failed copy leaves the partition
        // not clean.
        if(count && copy_partition(in, (uint64_t)first * 512, (uint64_t)count * 512, scratch)) {
            std::string cmd = "fsck.exfat -n '" + scratch + "' >/dev/null 2>&1";
            int status = std::system(cmd.c_str());
            // The exit status means something only if the command ended by itself, so that is
            // tested first.
            clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // Both partitions use the same scratch path in turn, and it is removed whether or not the
        // copy worked.
        std::remove(scratch.c_str());
        all = all && clean;
        verdicts += (verdicts.empty() ? "" : ", ") + name + (clean ? " clean" : " NOT clean");
    }
    ::close(in);
    return {all, "fsck.exfat -n: " + verdicts};
}

} // namespace

// Puts both volumes in one tree; their entries stay apart because each path starts with its
// volume's name.
bool snapshot_card(const std::string& card_path, CardTree* out, std::string* error) {
    auto card = tools::CardImage::open(card_path, error);
    if(!card) return false;
    for(const char* volume : {"/ext", "/bkp"})
        if(!snapshot(*card, volume, out, error)) return false;
    return true;
}

// Reads the card as the device will find it, so it belongs before the run. False means a file the
// package needs could not be read or parsed; out may then be partly filled.
bool read_package_expectation(const std::string& card_path, PackageExpectation* out, std::string* error) {
    auto card = tools::CardImage::open(card_path, error);
    if(!card) return false;
    std::vector<uint8_t> ptr;
    if(!card->read_file("/ext/.sys_update.txt", &ptr, error)) return false;
    // The pointer file's bytes are taken as the path just as they are, without trimming.
    out->manifest_path.assign(ptr.begin(), ptr.end());
    std::vector<uint8_t> text;
    if(!card->read_file(out->manifest_path, &text, error)) return false;
    // cJSON_Parse expects a terminated string, and file contents bring no terminator.
    text.push_back(0);
    cJSON* root = cJSON_Parse(reinterpret_cast<const char*>(text.data()));
    if(!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        *error = "the manifest " + out->manifest_path + " is not a JSON object";
        return false;
    }
    std::string folder = dirname_of(out->manifest_path);
    std::string dfu = json_string(root, "updater_dfu");
    std::string radio = json_string(root, "updater_sil_radio_fw");
    std::string app = json_string(root, "updater_sil_fw");
    std::string res = json_string(root, "updater_resources");
    // The names were copied into strings above, so the tree can go now, before the many returns
    // that follow.
    cJSON_Delete(root);

    // Without a session file, or with one that is not a JSON object, each part the manifest names
    // is selected.
    bool f_fw = true, f_radio = true, f_app = true, f_res = true;
    std::vector<uint8_t> session;
    std::string ignore;
    if(card->read_file("/ext/.update_session.json", &session, &ignore)) {
        // Set as soon as the file could be read, whatever is in it, because its removal is checked
        // after the run.
        out->session_file = true;
        session.push_back(0);
        cJSON* s = cJSON_Parse(reinterpret_cast<const char*>(session.data()));
        if(cJSON_IsObject(s)) {
            f_fw = json_flag(s, "do_update_u5_firmware", true);
            f_app = json_flag(s, "do_update_917_firmware", true);
            f_radio = json_flag(s, "do_update_917_radio_stack", true);
            f_res = json_flag(s, "do_update_resources", true);
        }
        cJSON_Delete(s);
    }
    // A part is expected when the session allows it and the manifest names a file for it. One that
    // is ruled out is not even read, so its file may be absent.
    out->firmware = f_fw && !dfu.empty();
    out->radio = f_radio && !radio.empty();
    out->app = f_app && !app.empty();
    out->resources = f_res && !res.empty();
    std::vector<uint8_t> bytes;
    if(out->firmware) {
        if(!card->read_file(join(folder, dfu), &bytes, error)) return false;
        out->dfu_file_size = bytes.size();
        dfu_elements(bytes, out);
    }
    if(out->radio && !card->read_file(join(folder, radio), &out->radio_image, error)) return false;
    if(out->app && !card->read_file(join(folder, app), &out->app_image, error)) return false;
    if(out->resources) {
        if(!card->read_file(join(folder, res), &bytes, error)) return false;
        out->archive_size = bytes.size();
        if(!tar_contents(bytes, out, error)) return false;
        // A card without an old manifest is not an error: there is then no previous set to remove.
        if(card->read_file("/ext/Manifest", &bytes, &ignore)) {
            std::vector<std::string> kept = {"/ext/.sys_update.txt", "/ext/.update_session.json", out->manifest_path};
            // Parts the session leaves out are protected too, as the device keeps whatever the
            // manifest names.
            for(const std::string* part : {&dfu, &radio, &app, &res})
                if(!part->empty()) kept.push_back(join(folder, *part));
            old_resource_set(bytes, kept, folder, out);
        }
    }
    // Set last, so a return on an error does not mark the expectation as valid.
    out->valid = true;
    return true;
}

bool note_before_run(const std::string& card_path, Board& board, BeforeRun* out, std::string* error) {
    out->flash.assign(board.flash.size(), 0xFF);
    board.flash.read(kFlashBase, out->flash.data(), out->flash.size());
    out->coproc.clear();
    // The pair of characters becomes a key such as "B/0", the form check_coproc looks up.
    for(auto& [key, bytes] : board.coproc.installed())
        out->coproc.push_back({std::string{key.first, '/', key.second}, bytes});
    return snapshot_card(card_path, &out->card, error);
}

std::vector<CheckLine> check_package_result(const PackageExpectation& e, const BeforeRun& before,
                                            const std::string& card_path, const std::string& scratch_dir,
                                            Board& board,
                                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& coproc) {
    std::vector<CheckLine> lines;
    lines.push_back(check_flash(e, before, board));
    check_coproc(e, before, coproc, &lines);
    CardTree after;
    std::string error;
    // A card that cannot be read gives a failed line in place of the card checks, and the flash
    // and co-processor results are still reported.
    if(snapshot_card(card_path, &after, &error)) {
        check_card(e, before, after, &lines);
        if(e.session_file) lines.push_back({!after.count("/ext/.update_session.json"), "session file removed"});
    } else {
        lines.push_back({false, "the card image cannot be read after the run: " + error});
    }
    lines.push_back(check_fsck(card_path, scratch_dir + "/fsck-partition.img"));
    return lines;
}

} // namespace sim
