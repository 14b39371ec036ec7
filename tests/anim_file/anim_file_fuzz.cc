// Fuzz target for the animation decoder: loading, section requests and
// frames of any file. Input: one byte of options (bit 0 the intermediate
// buffer, bits 1-2 how much smaller its window is, bits 3-7 which frame
// calls request a section first), one byte for the number of frame calls,
// then the file.
//
// The decoder runs over files in memory (mem_storage.cc) so that thousands
// of files a second go through the same code as on the device. Checked: no
// crash and no access outside a buffer (the sanitizers), nothing written
// around the output, an error report that is exactly the error flag, every
// file closed and the heap back where it was after the decoder is freed.
#include "mem_storage.h"

#include <anim_file/anim_file.h>
#include <quor/core/memmgr.h>
#include <sim/board/board.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool powered = [] {
        sim::Board::get().power_on(sim::BoardState::defaults());
        return true;
    }();
    (void)powered;
    if(size < 2) return 0;
    const uint8_t options = data[0];
    const unsigned calls = 1 + data[1] % 64;
    mem_storage::clear();
    mem_storage::put("/ext/a.anim", std::vector<uint8_t>(data + 2, data + size));
    const size_t heap = memmgr_get_free_heap();

    const bool intermediate = options & 1;
    AnimFile* anim = anim_file_alloc(mem_storage::storage(), "/ext/a.anim",
                                     intermediate ? AnimFileOptionIntermediateInternalBuffer : AnimFileOptionNone);
    if(anim) {
        const AnimFileInfo info = anim_file_info(anim);
        uint32_t w = info.width, h = info.height;
        if(intermediate) {
            const unsigned shrink = (options >> 1) & 3;
            w = w > shrink ? w - shrink : w;
            h = h > shrink ? h - shrink : h;
        }
        std::vector<uint8_t> out(size_t(w) * h * 4 + 2 * kGuard, kGuardByte);
        anim_file_set_out_buf(anim, w, h, out.data() + kGuard);
        if(intermediate && (options & 0x80)) anim_file_set_offset(anim, -0.5f, 0.25f);
        static const char* names[] = {"default", "a", "loop"};
        for(unsigned i = 0; i < calls; i++) {
            if((options >> 3) & (1u << (i % 5))) anim_file_set_section(anim, (i / 5) % 4, names[i % 3]);
            const AnimFileFrameInfo f = anim_file_frame(anim);
            require(!(f.flags & AnimFileFrameFlagError) || f.flags == AnimFileFrameFlagError);
            require(f.index < info.frames);
        }
        for(size_t i = 0; i < kGuard; i++) require(out[i] == kGuardByte && out[out.size() - 1 - i] == kGuardByte);
        anim_file_free(anim);
    }
    require(mem_storage::open_files() == 0);
    require(memmgr_get_free_heap() == heap);
    return 0;
}
