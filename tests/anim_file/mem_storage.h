// Files in memory behind the storage client calls the animation decoder
// makes (open for reading, seek, read, size, close), for the fuzz target
// and the decoding measurement: a program that compiles mem_storage.cc in
// and not the storage service runs the decoder at memory speed, with no
// service thread. Seeks past the end stop at it, as on the card.
#pragma once

#include <storage/storage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mem_storage {

void put(const std::string& path, std::vector<uint8_t> data);
void clear();
// Files still open (a decoder must close what it opened).
size_t open_files();
// A Storage handle for the calls (no service behind it).
Storage* storage();

} // namespace mem_storage
