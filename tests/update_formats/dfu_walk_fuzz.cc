// Fuzz target for the DfuSe header checks and the element walk over a
// memory file: whatever the sizes in the headers claim, every block handed
// to the page callback is at most one page and lies inside the flash, and
// no more bytes reach it than the file holds; and a file whose element
// headers pass the check is walked without an element failing.
#include "in_process.h"
#include "mem_source.h"

#include <quor_hal/quor_hal_flash.h>
#include <toolbox/update_lib/dfu_format.h>

#include <cstdint>
#include <cstdlib>

namespace {

size_t g_file_size = 0;
size_t g_bytes_seen = 0;

bool check_block(uint16_t page, const uint8_t* block, uint16_t length) {
    if(!block || length == 0 || length > quor_hal_flash_get_page_size()) std::abort();
    if(page >= quor_hal_flash_get_page_count()) std::abort();
    g_bytes_seen += length;
    if(g_bytes_seen > g_file_size) std::abort();
    return page % 7 != 6; // now and then a page that cannot be written
}

void ignore_progress(uint8_t progress, void*) {
    if(progress > 100) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    MemSource m{std::vector<uint8_t>(data, data + size)};
    DfuSource source = m.source();
    const uint8_t valid_targets = dfu_source_validate_headers(&source, &reference);
    // Walk even what the headers refuse, with the count the file claims.
    const uint8_t targets = valid_targets ? valid_targets : (size > 10 ? data[10] : 1);
    for(DfuAddressValidationCb cb : {dfu_flash_address_check, (DfuAddressValidationCb) nullptr}) {
        g_file_size = size;
        g_bytes_seen = 0;
        m.pos = 0;
        DfuUpdateTask task = {check_block, ignore_progress, cb, nullptr};
        dfu_source_process_targets(&task, &source, targets);
    }
    // What the element check passes, the walk writes whole: with pages that
    // always program, it cannot fail.
    m.pos = 0;
    DfuUpdateTask always = {[](uint16_t page, const uint8_t* block, uint16_t length) {
                                return check_block(page, block, length) || true;
                            },
                            ignore_progress, dfu_flash_address_check, nullptr};
    if(dfu_source_check_elements(&always, &source, targets)) {
        g_bytes_seen = 0;
        m.pos = 0;
        if(!dfu_source_process_targets(&always, &source, targets)) std::abort();
    }
    return 0;
}
