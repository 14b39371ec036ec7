// CRC-32 of a whole open file of the storage service (see crc32_calc.h).
#pragma once

#include <storage/storage.h>

#include <cstdint>

extern "C" {

// Receives (bytes read x 100 / file size) after every 512 bytes.
typedef void (*Crc32CalcFileProgressCallback)(uint8_t progress, void* context);

// Rewinds the file (it must be open and seekable: fatal check) and reads
// it to its end in 512-byte chunks. `progress` may be null.
uint32_t crc32_calc_file(File* file, Crc32CalcFileProgressCallback progress, void* context);
}
