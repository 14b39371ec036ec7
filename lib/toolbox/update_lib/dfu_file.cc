/*
 * Lets the DFU routines, which know only a table of read, seek and size functions, work on a
 * storage file. Most calls wrap the file in such a table and pass it on; the CRC check reads the
 * file directly. The file stays the caller's, and its position is shared by successive calls.
 */
#include "dfu_file.h"

#include <quor/core/check.h>
#include <toolbox/crc32_calc_file.h>

namespace {

// The table borrows the file and holds no state of its own, so building a new one per call loses
// nothing.
DfuSource file_source(File* file) {
    return DfuSource{
        [](void* f, void* buffer, size_t size) { return storage_file_read(static_cast<File*>(f), buffer, size); },
        [](void* f, uint32_t offset, bool from_start) {
            return storage_file_seek(static_cast<File*>(f), offset, from_start);
        },
        [](void* f) { return storage_file_size(static_cast<File*>(f)); },
        file};
}

} // namespace

extern "C" {

bool dfu_file_validate_crc(File* file, DfuPageTaskProgressCb progress, void* context) {
    quor_check(file);
    // A CRC run over data and its own stored CRC ends in a constant, so the stored value need not
    // be extracted.
    return crc32_calc_file(file, progress, context) == DFU_CRC_RESIDUE;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference) {
    quor_check(file);
    quor_check(reference);
    if(!storage_file_is_open(file)) return 0;
    const DfuSource source = file_source(file);
    return dfu_source_validate_headers(&source, reference);
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t targets) {
    quor_check(file);
    const DfuSource source = file_source(file);
    return dfu_source_process_targets(task, &source, targets);
}

bool dfu_file_check_elements(const DfuUpdateTask* task, File* file, uint8_t targets) {
    quor_check(file);
    const DfuSource source = file_source(file);
    return dfu_source_check_elements(task, &source, targets);
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header) {
    quor_check(file);
    const DfuSource source = file_source(file);
    return dfu_source_perform_task_for_update_pages(task, &source, header);
}
}
