// A whole update package from its inputs, in memory, in a folder or on a
// card image.
#include "package_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace package {

namespace {

// "/ext" plus its slash is five characters; the substr(5) calls in this file depend on that
// length.
constexpr const char* kExtRoot = "/ext";
constexpr const char* kPointerPath = "/ext/.sys_update.txt";
constexpr const char* kSessionPath = "/ext/.update_session.json";

// A path takes precedence over bytes. The word in what only serves the error message.
bool load(const FileInput& in, const char* what, std::vector<uint8_t>* out, std::string* error) {
    if(in.path.empty()) {
        *out = in.bytes;
        return true;
    }
    std::ifstream f(in.path, std::ios::binary);
    if(!f) {
        *error = std::string("cannot read the ") + what + " " + in.path;
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A name inside the package: relative, "/"-separated, no "." or ".."
// components, no line breaks.
bool valid_relative(const std::string& name) {
    if(name.empty() || name.front() == '/' || name.back() == '/') return false;
    if(name.find_first_of("\r\n\\") != std::string::npos) return false;
    size_t start = 0;
    // Checks one component at a time. "a//b" fails on the empty part between the slashes, and
    // "a/../b" fails on "..", so a joined path cannot climb out of the package folder.
    while(start <= name.size()) {
        size_t end = name.find('/', start);
        if(end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if(part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Prefers the explicit name and falls back to the base name of the host path. An input given only
// as bytes therefore needs a name: without one the result is empty and is refused.
bool name_of(const FileInput& in, const char* what, std::string* name, std::string* error) {
    *name = !in.name.empty() ? in.name : fs::path(in.path).filename().string();
    if(!valid_relative(*name)) {
        *error = std::string("bad file name for the ") + what + ": '" + *name + "'";
        return false;
    }
    return true;
}

// "/ext/a/b/" -> "/ext/a/b"; false for folders outside "/ext".
bool clean_folder(const std::string& folder, std::string* out) {
    std::string f = folder;
    while(f.size() > 1 && f.back() == '/') f.pop_back();
    if(f == kExtRoot) {
        *out = f;
        return true;
    }
    // The prefix is compared with its slash, so "/extra" is not taken for a folder under "/ext".
    // For "/ext/a/b" the part checked as a relative name is "a/b".
    if(f.rfind(std::string(kExtRoot) + "/", 0) != 0 || !valid_relative(f.substr(5))) return false;
    *out = f;
    return true;
}

} // namespace

// Collects the parts first, filling in the manifest fields along the way, and writes the manifest
// only once all names and the stage CRC are known. *files may be partly filled when this returns
// false, so use it only after success.
bool build_package(const PackageInputs& in, std::vector<PackageFile>* files, std::string* error) {
    files->clear();
    std::string folder;
    if(!clean_folder(in.device_folder, &folder)) {
        *error = "package folder must lie under /ext: '" + in.device_folder + "'";
        return false;
    }
    if(!valid_relative(in.manifest_name)) {
        *error = "bad manifest name '" + in.manifest_name + "'";
        return false;
    }
    if(!in.stage.present()) {
        *error = "the update-stage image is required";
        return false;
    }

    ManifestFields m;
    m.target = in.target;
    m.update_name = in.update_name;
    m.security_flags = in.security_flags;
    // Takes the data by value so that callers can move large images in without copying them.
    auto add = [&](const std::string& name, std::vector<uint8_t> data) {
        files->push_back({folder + "/" + name, std::move(data)});
    };

    std::vector<uint8_t> stage;
    if(!name_of(in.stage, "update-stage image", &m.updater_stage, error) ||
       !load(in.stage, "update-stage image", &stage, error))
        return false;
    // The CRC has to be taken before the next line moves the image away.
    m.updater_stage_crc32 = stage_crc32(stage);
    add(m.updater_stage, std::move(stage));

    if(in.firmware.present()) {
        std::vector<uint8_t> binary, dfu;
        if(!load(in.firmware, "firmware binary", &binary, error)) return false;
        // 0x08000000 passes, while 0x08001000 lies 4096 bytes into a page and is refused.
        if(in.firmware_address % 8192 != 0) {
            *error = "the firmware's load address must be a multiple of the 8 KiB flash page";
            return false;
        }
        if(!valid_relative(in.dfu_name)) {
            *error = "bad DfuSe file name '" + in.dfu_name + "'";
            return false;
        }
        if(!dfu_build_file({{in.firmware_address, std::move(binary)}}, &dfu, error)) return false;
        m.updater_dfu = in.dfu_name;
        add(m.updater_dfu, std::move(dfu));
    }

    // Ties each optional image to the manifest field that receives its name, so the stored file
    // and the manifest entry cannot differ.
    const struct {
        const FileInput* input;
        const char* what;
        std::string* field;
    } images[] = {{&in.coproc_firmware, "co-processor firmware", &m.updater_sil_fw},
                  {&in.coproc_radio_firmware, "co-processor radio firmware", &m.updater_sil_radio_fw}};
    for(const auto& image : images) {
        // Skipping leaves the field empty, and manifest_json then omits its key.
        if(!image.input->present()) continue;
        std::vector<uint8_t> data;
        if(!name_of(*image.input, image.what, image.field, error) || !load(*image.input, image.what, &data, error))
            return false;
        add(*image.field, std::move(data));
    }

    if(!in.resources_folder.empty()) {
        std::vector<uint8_t> tar;
        if(!valid_relative(in.resources_name)) {
            *error = "bad resource archive name '" + in.resources_name + "'";
            return false;
        }
        if(!resource_archive_build(in.resources_folder, in.resources_version, in.resources_timestamp, &tar, error))
            return false;
        m.updater_resources = in.resources_name;
        add(m.updater_resources, std::move(tar));
    }

    const std::string manifest_path = folder + "/" + in.manifest_name;
    const std::string json = manifest_json(m);
    files->push_back({manifest_path, std::vector<uint8_t>(json.begin(), json.end())});
    // With the default folder and manifest name this is "/ext/update/update.json".
    const std::string pointer = pointer_text(manifest_path);
    files->push_back({kPointerPath, std::vector<uint8_t>(pointer.begin(), pointer.end())});
    if(in.session) {
        const std::string session = session_json(*in.session);
        files->push_back({kSessionPath, std::vector<uint8_t>(session.begin(), session.end())});
    }

    // Two inputs from different host folders can share a base name, and the later one would then
    // overwrite the earlier on the card. A package has at most eight files, so comparing each pair
    // is cheap.
    for(size_t i = 0; i < files->size(); i++)
        for(size_t j = i + 1; j < files->size(); j++)
            if((*files)[i].device_path == (*files)[j].device_path) {
                *error = "two files of the package share the path " + (*files)[i].device_path;
                return false;
            }
    return true;
}

// The package is built completely in memory before anything is written, so a bad input leaves the
// folder as it was. A write error midway leaves the files written so far. The order from
// build_package puts the pointer after the manifest and the parts it leads to.
bool write_package_to_folder(const PackageInputs& inputs, const std::string& ext_root, std::string* error) {
    std::vector<PackageFile> files;
    if(!build_package(inputs, &files, error)) return false;
    for(const PackageFile& f : files) {
        // "/ext/update/update.json" becomes "update/update.json" below ext_root. The leading slash
        // has to go, because appending an absolute path would replace ext_root.
        const fs::path target = fs::path(ext_root) / f.device_path.substr(5);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
        if(!out) {
            *error = "cannot write " + target.string();
            return false;
        }
    }
    return true;
}

} // namespace package
