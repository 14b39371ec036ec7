/*
 * Runs an open file through crc32_calc_buffer from its start, passing each result into the next
 * call, so one small heap buffer serves a file of any size.
 */
#include "crc32_calc_file.h"

#include "crc32_calc.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {
constexpr size_t kChunk = 512;
}

extern "C" uint32_t crc32_calc_file(File* file, Crc32CalcFileProgressCallback progress, void* context) {
    quor_check(file);
    quor_check(storage_file_is_open(file));
    quor_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t* buf = static_cast<uint8_t*>(quor_malloc(kChunk));
    uint32_t crc = 0;
    uint64_t done = 0;
    for(;;) {
        const size_t n = storage_file_read(file, buf, kChunk);
        if(n == 0) break;
        crc = crc32_calc_buffer(crc, buf, n);
        done += n;
        // A short last chunk makes no report: with full reads before it, a 700-byte file reports
        // 73 once (51200 / 700).
        if(progress && size > 0 && done % kChunk == 0) {
            const uint64_t percent = done * 100 / size;
            progress(uint8_t(percent > 100 ? 100 : percent), context);
        }
    }
    quor_free(buf);
    return crc;
}
