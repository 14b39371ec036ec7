// The system's own animations, drawn here in code rather than kept as
// pictures: each frame is computed from a small formula, so the files can
// be made again, changed and reviewed like any other source.
//
//   spinner_front_8x8.anim    BGR888, the LED matrix: a comet circling
//   spinner_back_16x16.anim   Gray4, the OLED: eight dots fading round
//   wave_invitation_72x16.anim BGR888, the LED matrix: gentle glowing waves
//
// Every one loops seamlessly: its last frame leads into its first.
// `vantrel-anim system DIR` writes them; the demo package carries them in
// apps_assets/shared/animations/.
#pragma once

#include <anim_encoder.h>

#include <string>
#include <vector>

namespace system_animations {

struct SystemAnimation {
    std::string file_name;
    anim::Animation animation;
    anim::EncodeOptions options;
};

std::vector<SystemAnimation> all();

// Encodes every animation into `folder` (made if missing).
bool write_all(const std::string& folder, std::string* error);

} // namespace system_animations
