// The texts a display shows, read from the graphics toolkit's object tree
// after the run (the device's threads have stopped, so nothing changes it).
#pragma once

#include <string>
#include <vector>

namespace sim {

// Every visible label's text on the display `width` pixels wide, in tree
// order; none when no such display exists.
std::vector<std::string> display_texts(int width);

} // namespace sim
