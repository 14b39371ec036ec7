// Building update packages on the host, in exactly the formats the update
// stage reads: the DfuSe file of the main firmware, the resource archive
// with its resource manifest, the JSON manifest, the update pointer and the
// session file.
//
// The formats come from the firmware's own code: the DfuSe layout from
// <toolbox/update_lib/dfu_format.h>, CRC-32 from <toolbox/crc32_calc.h>,
// the tar writer of our microtar kit, cJSON for the JSON files.
//
// Usage: fill one PackageInputs and call build_package (files in memory),
// write_package_to_folder (a host folder that stands for the card's
// "/ext") or write_package_to_card (a card image). The pieces below it are
// the building blocks, public for tools and tests.
//
// Errors are returned as false with a sentence in *error; nothing throws.
// JSON is built with cJSON's default allocator (the firmware points cJSON
// at its own heap only for the duration of its own calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {
class CardImage;
}

namespace package {

// --- The whole package ------------------------------------------------

// One input file: read from `path`, or taken from `bytes` when path is
// empty. `name` is its file name inside the package (default: the base
// name of path). An input with neither path nor bytes is absent.
struct FileInput {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string name;

    bool present() const { return !path.empty() || !bytes.empty(); }
};

// Which parts the update installs (the session file's four flags).
struct SessionFlags {
    bool do_update_u5_firmware = true;
    bool do_update_917_firmware = true;
    bool do_update_917_radio_stack = true;
    bool do_update_resources = true;
};

struct PackageInputs {
    // Where the package lives on the card; the pointer names its manifest.
    std::string device_folder = "/ext/update";
    std::string manifest_name = "update.json";

    uint8_t target = 0;                 // hardware target of the package
    std::string update_name;            // free text, stored in the manifest
    uint32_t security_flags = 0;

    FileInput stage;                    // the update-stage image (required)
    FileInput firmware;                 // main firmware binary -> DfuSe file
    uint32_t firmware_address = 0x08000000; // its load address (page-aligned)
    std::string dfu_name = "firmware.dfu";
    FileInput coproc_firmware;          // co-processor application image
    FileInput coproc_radio_firmware;    // co-processor radio image

    std::string resources_folder;       // host folder -> resource archive
    std::string resources_name = "resources.tar";
    std::string resources_version = "1";
    std::string resources_timestamp;    // default: seconds since 1970, now

    std::optional<SessionFlags> session; // written only when set
};

struct PackageFile {
    std::string device_path; // "/ext/..."
    std::vector<uint8_t> data;
};

// Every file of the package with its place on the card: the parts and the
// manifest under device_folder, then "/ext/.sys_update.txt" and, if
// requested, "/ext/.update_session.json".
bool build_package(const PackageInputs& inputs, std::vector<PackageFile>* files, std::string* error);

// Writes the package under `ext_root`, a host folder that stands for the
// card's "/ext" (device path "/ext/a/b" -> ext_root/a/b).
bool write_package_to_folder(const PackageInputs& inputs, const std::string& ext_root, std::string* error);

// Writes the package onto an open card image (its data partition).
bool write_package_to_card(const PackageInputs& inputs, tools::CardImage& card, std::string* error);

// --- Building blocks ----------------------------------------------------

constexpr uint16_t kDfuVendor = 0x0483;
constexpr uint16_t kDfuProduct = 0xDF11;
constexpr uint16_t kDfuDevice = 0xFFFF;

struct DfuElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

struct DfuIds {
    uint16_t vendor = kDfuVendor;
    uint16_t product = kDfuProduct;
    uint16_t device = kDfuDevice;
};

// Prefix and one target holding `elements`, without the suffix; the
// prefix's DFUImageSize already counts for the suffix that follows.
// False when the file would not fit 32-bit sizes.
bool dfu_build_body(const std::vector<DfuElement>& elements, const std::string& target_name,
                    std::vector<uint8_t>* out, std::string* error);
// Appends the 16-byte suffix with `ids` and its CRC.
void dfu_append_suffix(std::vector<uint8_t>* file, const DfuIds& ids = {});
// Both: a complete DfuSe file.
bool dfu_build_file(const std::vector<DfuElement>& elements, std::vector<uint8_t>* out, std::string* error,
                    const DfuIds& ids = {});

// The CRC-32 the manifest declares for the stage image.
uint32_t stage_crc32(const std::vector<uint8_t>& image);

// The resource manifest text of a folder: "V:", "T:", then a "D:" line for
// every folder (parents before children) and an "F:md5:size:path" line for
// every file, paths relative to the folder, names sorted.
bool resource_manifest_text(const std::string& folder, const std::string& version, const std::string& timestamp,
                            std::string* out, std::string* error);
// A plain ustar archive of the folder with "Manifest" (the text above) as
// its first entry, then the folders and files in manifest order; a name
// that no ustar header holds comes as a GNU long-name entry before its
// header, as GNU tar writes it. Entries
// carry the timestamp as their time when it is a number of seconds, so
// equal inputs give equal archives.
bool resource_archive_build(const std::string& folder, const std::string& version, const std::string& timestamp,
                            std::vector<uint8_t>* out, std::string* error);

struct ManifestFields {
    uint32_t version = 1;
    uint8_t target = 0;
    uint32_t updater_stage_crc32 = 0;
    std::string updater_stage;        // paths relative to the package folder
    std::string updater_resources;
    std::string updater_sil_fw;
    std::string updater_sil_radio_fw;
    std::string updater_dfu;
    std::string update_name;
    uint32_t security_flags = 0;
};

// The JSON manifest; empty paths are left out.
std::string manifest_json(const ManifestFields& fields);
// The pointer file's bytes: the manifest's absolute path, no line end.
std::string pointer_text(const std::string& manifest_device_path);
// The session file's JSON object with its four booleans.
std::string session_json(const SessionFlags& flags);

} // namespace package
