#include "dfu_format.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor_hal/quor_hal_flash.h>

#include <cstring>

#define TAG "DfuFile"

namespace {

constexpr uint64_t kPrefixAndSuffix = sizeof(DfuPrefix) + sizeof(DfuSuffix);

size_t source_read(const DfuSource* s, void* buffer, size_t size) { return s->read(s->source, buffer, size); }

bool source_seek(const DfuSource* s, uint32_t offset, bool from_start) {
    return s->seek(s->source, offset, from_start);
}

void report(const DfuUpdateTask* task, uint8_t progress) {
    if(task->progress_cb) task->progress_cb(progress, task->context);
}

// Element sizes come from the file: keep the product in 64 bits.
uint8_t percent(uint64_t done, uint64_t total) { return total ? (uint8_t)(done * 100U / total) : 100U; }

enum class ElementPlace { Write, Skip, Fail };

// Whether an element is written, skipped (wholly outside what the address
// callback accepts) or fails the walk: not page-aligned, running past the
// top of the address space (its end would wrap to a small, possibly valid,
// address), or only partly inside - writing the part that fits would
// report an update whose firmware is cut.
ElementPlace place_element(const DfuUpdateTask* task, uint32_t address, uint32_t size) {
    if(address % quor_hal_flash_get_page_size() != 0) return ElementPlace::Fail;
    const uint64_t end = (uint64_t)address + size;
    if(end > UINT32_MAX) return ElementPlace::Fail;
    if(!task->address_cb) return ElementPlace::Write;
    const bool start_in = task->address_cb(address);
    const bool end_in = task->address_cb((uint32_t)end);
    if(start_in && end_in) return ElementPlace::Write;
    if(!start_in && !end_in) return ElementPlace::Skip;
    QUOR_LOG_E(TAG, "Element at 0x%08lX, size %lu does not fit the flash", (unsigned long)address,
               (unsigned long)size);
    return ElementPlace::Fail;
}

} // namespace

extern "C" {

bool dfu_check_prefix(const DfuPrefix* prefix, uint64_t file_size) {
    quor_check(prefix);
    if(file_size < kPrefixAndSuffix) return false;
    if(std::memcmp(prefix->szSignature, DFU_PREFIX_SIGNATURE, sizeof(prefix->szSignature)) != 0) return false;
    if(prefix->bVersion != DFU_PREFIX_VERSION) return false;
    return (uint64_t)prefix->DFUImageSize == file_size - sizeof(DfuSuffix);
}

bool dfu_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference) {
    quor_check(suffix);
    quor_check(reference);
    if(suffix->bLength != DFU_SUFFIX_LENGTH) return false;
    if(suffix->bcdDFU != DFU_SUFFIX_BCD_DFU) return false;
    return suffix->idVendor == reference->vendor && suffix->idProduct == reference->product &&
           suffix->bcdDevice == reference->device;
}

uint8_t dfu_source_validate_headers(const DfuSource* source, const DfuValidationParams* reference) {
    quor_check(source);
    quor_check(reference);
    if(!source_seek(source, 0, true)) return 0;
    const uint64_t file_size = source->size(source->source);
    // Offsets are 32-bit: a file the seek cannot address is not ours.
    if(file_size < kPrefixAndSuffix || file_size > UINT32_MAX) return 0;

    DfuPrefix prefix;
    if(source_read(source, &prefix, sizeof(prefix)) != sizeof(prefix)) return 0;
    if(!dfu_check_prefix(&prefix, file_size)) return 0;

    DfuSuffix suffix;
    if(!source_seek(source, (uint32_t)(file_size - sizeof(DfuSuffix)), true)) return 0;
    if(source_read(source, &suffix, sizeof(suffix)) != sizeof(suffix)) return 0;
    if(!dfu_check_suffix(&suffix, reference)) return 0;
    return prefix.bTargets;
}

bool dfu_source_process_targets(const DfuUpdateTask* task, const DfuSource* source, uint8_t targets) {
    quor_check(task);
    quor_check(source);
    // Without the prefix behind us nothing below can be trusted: walking
    // nothing and answering true would report an update that never happened.
    if(!source_seek(source, sizeof(DfuPrefix), true)) return false;

    for(uint8_t t = 0; t < targets; t++) {
        DfuTargetPrefix target;
        if(source_read(source, &target, sizeof(target)) != sizeof(target)) return true;
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            ImageElementHeader header;
            if(source_read(source, &header, sizeof(header)) != sizeof(header)) return true;
            if(dfu_source_perform_task_for_update_pages(task, source, &header) == UpdateBlockResult_Failed)
                return false;
        }
    }
    return true;
}

DfuUpdateBlockResult dfu_source_perform_task_for_update_pages(const DfuUpdateTask* task, const DfuSource* source,
                                                              const ImageElementHeader* header) {
    quor_check(task);
    quor_check(source);
    quor_check(header);
    quor_check(task->task_cb);

    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    const size_t page_size = quor_hal_flash_get_page_size();

    report(task, 0);
    const ElementPlace place = place_element(task, address, size);
    if(place == ElementPlace::Fail) return UpdateBlockResult_Failed;
    if(place == ElementPlace::Skip) {
        // A failed skip leaves the position unknown: the next "header" would
        // be element data.
        if(!source_seek(source, size, false)) return UpdateBlockResult_Failed;
        report(task, 100);
        QUOR_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   (unsigned long)address, (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }

    uint8_t* block = static_cast<uint8_t*>(quor_malloc(page_size));
    QUOR_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", (unsigned long)address, (unsigned long)size);

    uint32_t offset = 0;
    while(offset < size) {
        const size_t want = size - offset < page_size ? size - offset : page_size;
        // A short read means the file ends inside the element. Writing the
        // part would put bytes at a page start that belong further in.
        const size_t got = source_read(source, block, want);
        if(got != want) break;
        const int16_t page = quor_hal_flash_get_page_number(address + offset);
        if(page < 0) break;
        if(!task->task_cb((uint16_t)page, block, (uint16_t)got)) break;
        offset += (uint32_t)got;
        report(task, percent(offset, size));
    }

    quor_free(block);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

bool dfu_source_check_elements(const DfuUpdateTask* task, const DfuSource* source, uint8_t targets) {
    quor_check(task);
    quor_check(source);
    const uint64_t file_size = source->size(source->source);
    if(file_size < kPrefixAndSuffix || !source_seek(source, sizeof(DfuPrefix), true)) return false;
    // Element data may not run into the suffix: the walk would write the
    // suffix's bytes as firmware, or end short inside the element.
    const uint64_t data_end = file_size - sizeof(DfuSuffix);
    uint64_t pos = sizeof(DfuPrefix);
    for(uint8_t t = 0; t < targets; t++) {
        DfuTargetPrefix target;
        // Short reads end the walk, as they end the writing walk.
        if(source_read(source, &target, sizeof(target)) != sizeof(target)) return true;
        pos += sizeof(target);
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            ImageElementHeader header;
            if(source_read(source, &header, sizeof(header)) != sizeof(header)) return true;
            pos += sizeof(header);
            if(place_element(task, header.dwElementAddress, header.dwElementSize) == ElementPlace::Fail) return false;
            if(pos + header.dwElementSize > data_end) {
                QUOR_LOG_E(TAG, "Element at 0x%08lX, size %lu runs past the file's data",
                           (unsigned long)header.dwElementAddress, (unsigned long)header.dwElementSize);
                return false;
            }
            if(!source_seek(source, header.dwElementSize, false)) return false;
            pos += header.dwElementSize;
        }
    }
    return true;
}

bool dfu_address_within(uint32_t address, uint32_t lower, uint32_t upper) {
    return lower <= address && address <= upper;
}

bool dfu_flash_address_check(uint32_t address) {
    return dfu_address_within(address, (uint32_t)quor_hal_flash_get_base(),
                              (uint32_t)quor_hal_flash_get_free_end_address());
}
}
