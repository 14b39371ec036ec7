// updater_pack: writes an update package, as the package builder makes it,
// into a host folder that stands for the card's "/ext"; the updater tests
// then put that folder onto a card image with vantrel-card.
//
// It is a program of its own because the package builder carries the card
// image library, whose FAT kit glue cannot share an executable with the
// firmware's storage service.
//
//   updater_pack EXT_DIR [options]
//     --target N            hardware target of the package
//     --stage FILE          update-stage image
//     --element ADDR FILE   a firmware element at ADDR (hex); repeat for a
//                           DfuSe file of several elements
//     --dfu-product HEX     product id in the DfuSe suffix (default 0xDF11)
//     --coproc FILE         co-processor application image
//     --radio FILE          co-processor radio image
//     --resources DIR       resource folder -> resource archive
//     --session FLAGS       session file: four 0/1 digits (firmware,
//                           co-processor firmware, radio, resources)
//     --installed DIR       an installed resource set: DIR's files go to
//                           the root of EXT_DIR with their "Manifest"
#include <package_builder.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if(!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const fs::path& path, const void* data, size_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return bool(f);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "updater_pack: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 2) return fail("usage: updater_pack EXT_DIR [options]");
    const fs::path ext = argv[1];
    package::PackageInputs in;
    in.resources_timestamp = "1700000000";
    std::vector<package::DfuElement> elements;
    std::string installed;
    package::DfuIds ids;

    for(int i = 2; i < argc; i++) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "updater_pack: %s needs a value\n", opt.c_str());
                std::exit(1);
            }
            return argv[++i];
        };
        if(opt == "--target") {
            in.target = uint8_t(std::stoul(value()));
        } else if(opt == "--stage") {
            in.stage.path = value();
        } else if(opt == "--element") {
            package::DfuElement e;
            e.address = uint32_t(std::stoul(value(), nullptr, 16));
            if(!read_file(value(), &e.data)) return fail("cannot read an element file");
            elements.push_back(std::move(e));
        } else if(opt == "--dfu-product") {
            ids.product = uint16_t(std::stoul(value(), nullptr, 16));
        } else if(opt == "--coproc") {
            in.coproc_firmware.path = value();
        } else if(opt == "--radio") {
            in.coproc_radio_firmware.path = value();
        } else if(opt == "--resources") {
            in.resources_folder = value();
        } else if(opt == "--session") {
            const std::string f = value();
            if(f.size() != 4) return fail("--session takes four digits");
            in.session = package::SessionFlags{f[0] == '1', f[1] == '1', f[2] == '1', f[3] == '1'};
        } else if(opt == "--installed") {
            installed = value();
        } else {
            return fail("unknown option " + opt);
        }
    }

    // The builder takes one firmware binary with the standard identifiers;
    // a file of several elements or other identifiers replaces the DfuSe
    // file it made.
    if(!elements.empty()) {
        in.firmware.bytes = elements[0].data;
        in.firmware_address = elements[0].address;
    }
    std::vector<package::PackageFile> files;
    std::string error;
    if(!package::build_package(in, &files, &error)) return fail(error);
    if(elements.size() > 1 || ids.product != package::kDfuProduct) {
        std::vector<uint8_t> dfu;
        if(!package::dfu_build_file(elements, &dfu, &error, ids)) return fail(error);
        for(auto& f : files)
            if(f.device_path == in.device_folder + "/" + in.dfu_name) f.data = dfu;
    }
    for(const auto& f : files) {
        if(!write_file(ext / f.device_path.substr(5), f.data.data(), f.data.size()))
            return fail("cannot write " + f.device_path);
    }

    if(!installed.empty()) {
        std::string manifest;
        if(!package::resource_manifest_text(installed, "0", "1600000000", &manifest, &error)) return fail(error);
        if(!write_file(ext / "Manifest", manifest.data(), manifest.size())) return fail("cannot write Manifest");
        for(auto& e : fs::recursive_directory_iterator(installed)) {
            const fs::path rel = fs::relative(e.path(), installed);
            if(e.is_directory()) {
                fs::create_directories(ext / rel);
            } else {
                std::vector<uint8_t> data;
                if(!read_file(e.path().string(), &data) || !write_file(ext / rel, data.data(), data.size()))
                    return fail("cannot copy " + e.path().string());
            }
        }
    }
    return 0;
}
