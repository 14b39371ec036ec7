// Fuzz target: the readers of `vantrel-pack check` on a package in memory.
// The input is split at "\n====\n" into the update pointer, the JSON
// manifest, the session file, the DfuSe file, the resource archive and the
// resource manifest already on the card; they stand where a package made
// by vantrel-pack keeps them (a missing part: no such file), beside a
// fixed update-stage image. The checker must read any of it to a list of
// findings: no crash, no access outside a buffer, no allocation beyond
// what the input could need, and every finding says where and what.
#include <package_checker.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_parts.h"
#include "in_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kParts[] = {"/ext/.sys_update.txt",      "/ext/update/update.json",
                                  "/ext/.update_session.json", "/ext/update/firmware.dfu",
                                  "/ext/update/resources.tar", "/ext/Manifest"};

class MemorySource : public package::PackageSource {
public:
    std::map<std::string, Bytes> files;
    bool read(const std::string& path, Bytes* out) override {
        auto it = files.find(path);
        if(it == files.end()) return false;
        *out = it->second;
        return true;
    }
    bool exists(const std::string& path) override { return files.count(path) || is_directory(path); }
    bool is_directory(const std::string& path) override {
        const std::string dir = path + "/";
        for(const auto& f : files)
            if(f.first.compare(0, dir.size(), dir) == 0) return true;
        return path == "/ext";
    }
    bool is_card() const override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    MemorySource source;
    Bytes stage(500);
    for(size_t i = 0; i < stage.size(); i++) stage[i] = uint8_t(i * 7);
    source.files["/ext/update/stage.bin"] = stage;
    const auto parts = fuzz_parts(data, size, std::size(kParts));
    for(size_t i = 0; i < parts.size(); i++)
        source.files[kParts[i]] = Bytes(parts[i].first, parts[i].first + parts[i].second);

    package::CheckOptions options;
    options.device_target = 7; // the seeds' packages are this build's
    for(const package::Finding& f : package::check_package(source, options)) {
        // To see what the checker makes of an input: PACKAGE_CHECK_FUZZ_PRINT=1.
        if(std::getenv("PACKAGE_CHECK_FUZZ_PRINT")) std::fprintf(stderr, "%s\n", package::format_finding(f).c_str());
        if(f.where.empty() || f.what.empty() || f.device.empty()) {
            std::fprintf(stderr, "package_check_fuzz: a finding without place or text: %s\n",
                         package::format_finding(f).c_str());
            std::abort();
        }
    }
    return 0;
}
