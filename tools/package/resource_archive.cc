// The resource archive: a plain tar archive of a folder that carries its
// own resource manifest, "Manifest", in the format the device's reader
// walks (and its cleanup removes, folders backward from the end).
#include "package_builder.h"

#include <microtar.h>
#include <toolbox/update_lib/resources/resource_manifest.h>

#include <md5.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace package {

namespace {

// One item of the resource set. collect fills everything but data; manifest_for loads data while
// hashing, and tar_entry later writes that same buffer, so the digest in the manifest and the
// bytes in the archive come from a single read.
struct Entry {
    std::string name; // relative, "/"-separated
    bool directory = false;
    fs::path source;
    std::vector<uint8_t> data; // files, once read
};

// Replaces *out with the whole file. An empty file is a success with an empty vector; *error is
// set only on failure.
bool read_file(const fs::path& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        *error = "cannot read " + path.string();
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if(in.bad()) {
        *error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Folders and files under `folder`, sorted by name: a folder's name is a
// prefix of its children's, so parents come first.
bool collect(const std::string& folder, std::vector<Entry>* entries, std::string* error) {
    std::error_code ec;
    if(!fs::is_directory(folder, ec)) {
        *error = "resources folder " + folder + " is not a folder";
        return false;
    }
    // The error_code forms do not throw: a failed step ends the loop, and the check after it turns
    // that into an error instead of a short list.
    for(fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& d = *it;
        Entry e;
        e.name = fs::relative(d.path(), folder, ec).generic_string();
        e.source = d.path();
        // The link test comes first because is_directory and is_regular_file follow links, so a
        // link to a plain file would otherwise pass as one.
        if(d.is_symlink(ec) || !(d.is_directory(ec) || d.is_regular_file(ec))) {
            *error = "resource " + e.name + " is neither a plain file nor a folder";
            return false;
        }
        e.directory = d.is_directory(ec);
        // The manifest holds one record per line, so a line break in a name would split its record
        // in two.
        if(e.name.find_first_of("\r\n") != std::string::npos) {
            *error = "resource name with a line break: " + e.name;
            return false;
        }
        // Only the top-level name is reserved, since the generated manifest takes it in the
        // archive; "sub/Manifest" is accepted.
        if(e.name == "Manifest") {
            *error = "the resources folder may not hold its own Manifest";
            return false;
        }
        entries->push_back(e);
    }
    if(ec) {
        *error = "cannot walk " + folder + ": " + ec.message();
        return false;
    }
    // Directory iteration has no fixed order, so sorting also makes the output repeatable. "a-b"
    // may land between "a" and "a/b", but "a" still precedes both.
    std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

std::string md5_hex(const std::vector<uint8_t>& data) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), data.size());
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &ctx);
    std::string hex;
    char pair[3];
    for(uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

std::string default_timestamp() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

// Builds the text in the order of entries, loading each file's data on the way. *out is assigned
// only at the end, so a failure leaves it untouched.
bool manifest_for(std::vector<Entry>& entries, const std::string& version, const std::string& timestamp,
                  std::string* out, std::string* error) {
    std::string text = "V:" + version + "\nT:" + (timestamp.empty() ? default_timestamp() : timestamp) + "\n";
    for(Entry& e : entries) {
        std::string line;
        if(e.directory) {
            line = "D:" + e.name + "\n";
        } else {
            if(!read_file(e.source, &e.data, error)) return false;
            // tar_entry narrows the size to 32 bits; this bound keeps that cast exact.
            if(e.data.size() > UINT32_MAX) {
                *error = "resource " + e.name + " is larger than 4 GiB";
                return false;
            }
            line = "F:" + md5_hex(e.data) + ":" + std::to_string(e.data.size()) + ":" + e.name + "\n";
        }
        // The device keeps lines up to this length and skips longer ones.
        if(line.size() - 1 > RESOURCE_MANIFEST_LINE_MAX) {
            *error = "resource path too long for the manifest: " + e.name;
            return false;
        }
        text += line;
    }
    *out = text;
    return true;
}

int vec_write(void* stream, const void* data, uint32_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(stream);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return MTAR_ESUCCESS;
}

// Only the write callback is set, because the archive is produced by appending from front to back.
const mtar_ops_t kVectorOps = {nullptr, vec_write, nullptr, nullptr};

bool tar_entry(mtar_t* tar, const std::string& name, bool directory, const std::vector<uint8_t>& data,
               uint32_t mtime, std::string* error) {
    // Zeroed because the name is copied below without a terminator.
    mtar_header_t h{};
    // The slash added to a folder's name counts towards the length limit.
    std::string stored = directory ? name + "/" : name;
    if(stored.size() > MTAR_NAME_MAX) {
        *error = "name too long for a tar entry: " + name;
        return false;
    }
    std::copy(stored.begin(), stored.end(), h.name);
    h.mode = directory ? 0755 : 0644;
    h.size = directory ? 0 : static_cast<uint32_t>(data.size());
    h.mtime = mtime;
    h.type = directory ? MTAR_TDIR : MTAR_TREG;
    int r = mtar_write_header(tar, &h);
    if(r == MTAR_ETOOLONG) {
        // No ustar split fits: a GNU long-name entry first, as GNU tar
        // writes it, then the header with the name cut to its field.
        mtar_header_t l{};
        std::strcpy(l.name, "././@LongLink");
        l.type = MTAR_TGNU_LONGNAME;
        l.mode = 0644;
        // The stored name includes its terminating zero: a 150-character name takes 151 bytes,
        // which c_str() provides.
        l.size = static_cast<uint32_t>(stored.size() + 1);
        r = mtar_write_header(tar, &l);
        if(r == MTAR_ESUCCESS) r = mtar_write_data(tar, stored.c_str(), l.size);
        // Keeps the first 100 characters; the full name is already in the entry just written.
        h.name[100] = '\0';
        if(r == MTAR_ESUCCESS) r = mtar_write_header(tar, &h);
    }
    // r carries the first failure past the remaining writes to the one check below.
    if(r == MTAR_ESUCCESS && !directory) r = mtar_write_data(tar, data.data(), h.size);
    if(r != MTAR_ESUCCESS) {
        *error = "tar entry " + name + ": " + mtar_strerror(r);
        return false;
    }
    return true;
}

} // namespace

// Reads and hashes every file, though it returns only the text. With an empty timestamp the result
// changes with the clock.
bool resource_manifest_text(const std::string& folder, const std::string& version, const std::string& timestamp,
                            std::string* out, std::string* error) {
    std::vector<Entry> entries;
    return collect(folder, &entries, error) && manifest_for(entries, version, timestamp, out, error);
}

bool resource_archive_build(const std::string& folder, const std::string& version, const std::string& timestamp,
                            std::vector<uint8_t>* out, std::string* error) {
    std::vector<Entry> entries;
    std::string manifest;
    // Resolved once, so the manifest's T line and the entry times derive from the same value.
    const std::string stamp = timestamp.empty() ? default_timestamp() : timestamp;
    if(!collect(folder, &entries, error) || !manifest_for(entries, version, stamp, &manifest, error)) return false;

    // Entries carry the set's timestamp when it is a number of seconds, so
    // the same inputs give the same archive.
    uint32_t mtime = static_cast<uint32_t>(std::time(nullptr));
    // The digit and length tests run first, so stoull can neither throw nor overflow. "1700000000"
    // is used as it is; "4294967296" also has ten digits but exceeds 32 bits, so the current time
    // stays.
    if(!stamp.empty() && stamp.size() <= 10 && stamp.find_first_not_of("0123456789") == std::string::npos &&
       std::stoull(stamp) <= UINT32_MAX)
        mtime = static_cast<uint32_t>(std::stoull(stamp));
    // Cleared only once the folder and manifest are good; a later failure leaves a partial archive
    // in *out.
    out->clear();
    mtar_t tar;
    mtar_init(&tar, 'w', &kVectorOps, out);
    // The manifest goes in first, ahead of everything it lists.
    if(!tar_entry(&tar, "Manifest", false, std::vector<uint8_t>(manifest.begin(), manifest.end()), mtime, error))
        return false;
    for(const Entry& e : entries)
        if(!tar_entry(&tar, e.name, e.directory, e.data, mtime, error)) return false;
    if(mtar_finalize(&tar) != MTAR_ESUCCESS) {
        *error = "cannot finish the tar archive";
        return false;
    }
    return true;
}

} // namespace package
