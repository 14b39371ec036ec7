// DfuSe files on the card: the whole-file CRC check, the header checks and
// the element walk (dfu_format.h) over an open storage File.
#pragma once

#include "dfu_format.h"

#include <storage/storage.h>

extern "C" {

// The CRC-32 of the whole file, suffix included, must leave the residue
// DFU_CRC_RESIDUE. `progress` (may be null) receives the share of the file
// read after every 512 bytes.
bool dfu_file_validate_crc(File* file, DfuPageTaskProgressCb progress, void* context);

// The target count of a file whose prefix and suffix pass the rules, 0
// otherwise (also for a file that is not open).
uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference);

// Walks `targets` targets from just past the prefix, handing every block
// to the task. False when the first seek fails or an element failed.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t targets);

// dfu_source_check_elements over the file.
bool dfu_file_check_elements(const DfuUpdateTask* task, File* file, uint8_t targets);

// Processes the element whose data starts at the file's position.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header);
}
