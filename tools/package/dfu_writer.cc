// DfuSe files from binaries, with the firmware's own layout structures.
#include "package_builder.h"

#include <toolbox/crc32_calc.h>
#include <toolbox/update_lib/dfu_format.h>

#include <cstring>
#include <limits>

namespace package {

namespace {

// Appends the value's bytes exactly as they lie in memory. T must therefore be a plain structure
// whose layout, padding and byte order are already those of the file.
template <typename T>
void put(std::vector<uint8_t>* out, const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out->insert(out->end(), p, p + sizeof(T));
}

} // namespace

bool dfu_build_body(const std::vector<DfuElement>& elements, const std::string& target_name,
                    std::vector<uint8_t>* out, std::string* error) {
    // Summed in 64 bits so that an oversized total is noticed by the checks below instead of
    // wrapping around.
    uint64_t target_size = 0;
    for(const DfuElement& e : elements) {
        if(e.data.size() > std::numeric_limits<uint32_t>::max()) {
            *error = "DfuSe element too large";
            return false;
        }
        target_size += sizeof(ImageElementHeader) + e.data.size();
    }
    const uint64_t body = sizeof(DfuPrefix) + sizeof(DfuTargetPrefix) + target_size;
    if(body + sizeof(DfuSuffix) > std::numeric_limits<uint32_t>::max()) {
        *error = "DfuSe file too large";
        return false;
    }
    // The >= keeps room for a terminating zero, which comes from the zero-initialised structure.
    if(target_name.size() >= sizeof(DfuTargetPrefix::szTargetName)) {
        *error = "DfuSe target name too long";
        return false;
    }

    DfuPrefix prefix{};
    std::memcpy(prefix.szSignature, DFU_PREFIX_SIGNATURE, sizeof(prefix.szSignature));
    prefix.bVersion = DFU_PREFIX_VERSION;
    // Counts the prefix, the target prefix and the elements with their headers, but not the
    // suffix.
    prefix.DFUImageSize = static_cast<uint32_t>(body);
    prefix.bTargets = 1;

    DfuTargetPrefix target{};
    std::memcpy(target.szSignature, "Target", sizeof(target.szSignature));
    target.bAlternateSetting = 0;
    target.bTargetNamed = target_name.empty() ? 0 : 1;
    std::memcpy(target.szTargetName, target_name.data(), target_name.size());
    // Covers the element headers and their data, without the target prefix itself.
    target.dwTargetSize = static_cast<uint32_t>(target_size);
    target.dwNbElements = static_cast<uint32_t>(elements.size());

    out->clear();
    out->reserve(body + sizeof(DfuSuffix));
    put(out, prefix);
    put(out, target);
    for(const DfuElement& e : elements) {
        ImageElementHeader header{e.address, static_cast<uint32_t>(e.data.size())};
        put(out, header);
        out->insert(out->end(), e.data.begin(), e.data.end());
    }
    return true;
}

// Must be the last change to the file, because the CRC covers everything in front of it, including
// the other suffix fields.
void dfu_append_suffix(std::vector<uint8_t>* file, const DfuIds& ids) {
    DfuSuffix suffix{};
    suffix.bcdDevice = ids.device;
    suffix.idProduct = ids.product;
    suffix.idVendor = ids.vendor;
    suffix.bcdDFU = DFU_SUFFIX_BCD_DFU;
    suffix.ucDfuSignature_U = 'U';
    suffix.ucDfuSignature_F = 'F';
    suffix.ucDfuSignature_D = 'D';
    suffix.bLength = DFU_SUFFIX_LENGTH;
    // The suffix goes in with a zero CRC first; its last four bytes are then overwritten. This
    // relies on dwCRC being the final field of DfuSuffix.
    put(file, suffix);
    // dwCRC holds the CRC register over everything before it, without the
    // final XOR: the standard CRC's complement.
    const size_t covered = file->size() - sizeof(suffix.dwCRC);
    const uint32_t crc = ~crc32_calc_buffer(0, file->data(), covered);
    std::memcpy(file->data() + covered, &crc, sizeof(crc));
}

bool dfu_build_file(const std::vector<DfuElement>& elements, std::vector<uint8_t>* out, std::string* error,
                    const DfuIds& ids) {
    // The body builder clears *out, so the CRC added next covers this file alone.
    if(!dfu_build_body(elements, "Internal Flash", out, error)) return false;
    dfu_append_suffix(out, ids);
    return true;
}

// An empty image gives 0 without calling the CRC routine.
uint32_t stage_crc32(const std::vector<uint8_t>& image) {
    return image.empty() ? 0 : crc32_calc_buffer(0, image.data(), image.size());
}

} // namespace package
