// Decoding speed of the system's animations: the wave (72 x 16, BGR888)
// and the back spinner (16 x 16, Gray4), one frame per anim_file_frame
// call, every frame of the file in turn (the key frame and the deltas), the
// file in memory (mem_storage.cc) so that only the decoder is measured.
//
// Run plain, it prints host nanoseconds per frame. For instruction counts,
// scripts/anim_instructions.sh runs it under callgrind, which dumps the
// instructions of each anim_file_frame call separately:
//   anim_decode_measure [wave|spinner] [rounds]
#include "mem_storage.h"

#include <anim_file/anim_file.h>
#include <sim/board/board.h>
#include <system_animations.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    sim::Board::get().power_on(sim::BoardState::defaults());
    const std::string only = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    const struct {
        const char* name;
        const char* file;
    } subjects[] = {{"wave", "wave_invitation_72x16.anim"}, {"spinner", "spinner_back_16x16.anim"}};
    const auto animations = system_animations::all();
    for(const auto& subject : subjects) {
        if(!only.empty() && only != subject.name) continue;
        for(const auto& s : animations) {
            if(s.file_name != subject.file) continue;
            anim::Bytes bytes;
            std::string error;
            if(!anim::encode(s.animation, s.options, &bytes, &error)) {
                std::fprintf(stderr, "%s: %s\n", s.file_name.c_str(), error.c_str());
                return 1;
            }
            const std::string path = "/ext/" + s.file_name;
            mem_storage::put(path, bytes);
            AnimFile* anim = anim_file_alloc(mem_storage::storage(), path.c_str(), AnimFileOptionNone);
            if(!anim) return 1;
            const AnimFileInfo info = anim_file_info(anim);
            std::vector<uint8_t> out(size_t(info.width) * info.height * 4);
            anim_file_set_out_buf(anim, info.width, info.height, out.data());
            anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
            const auto start = std::chrono::steady_clock::now();
            unsigned frames = 0;
            for(int r = 0; r < rounds; r++) {
                for(uint32_t f = 0; f < info.frames; f++, frames++) {
                    if(anim_file_frame(anim).flags & AnimFileFrameFlagError) return 1;
                }
            }
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-8s %s: %u frames of %ux%u, %.0f ns a frame on this host\n", subject.name,
                        s.file_name.c_str(), frames, info.width, info.height, ns / frames);
            anim_file_free(anim);
        }
    }
    return 0;
}
