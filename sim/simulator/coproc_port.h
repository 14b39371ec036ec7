// The co-processor's serial port (USART2) on a host serial device or
// pseudo-terminal, with a real co-processor - or a program standing in for
// its bootloader - at the other end instead of the board's model.
//
// What the simulator can know of a real peer is what crossed the line: it
// watches both directions, takes every Kermit transfer apart (the file the
// device sent, whether the peer acknowledged its end) and reads the
// bootloader's install verdict that follows it.
#pragma once

#include <sim/board/board.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct PortTransfer {
    char image_type = 0; // 'B' radio (after "Send NWP firmware"), '4' application ("Send MCU firmware")
    char slot = 0; // the device's answer to the image number prompt
    std::vector<uint8_t> data; // the file as the device's data packets carried it
    bool completed = false; // the peer acknowledged the break packet
    bool verdict_seen = false;
    bool install_ok = false; // "Upgradation Successful" (else "Upgradation Failed")
};

// Wires USART2 to `path` and takes the co-processor model off the line and
// its reset line. Empty string on success, else why not.
std::string attach_coproc_port(Board& board, const std::string& path);

// Every transfer seen so far, in order.
std::vector<PortTransfer> coproc_port_transfers();

// The images the peer said it installed, as (image type "/" slot, bytes),
// the last one for each key - the form the result checks take.
std::vector<std::pair<std::string, std::vector<uint8_t>>> coproc_port_installed();

// One line per transfer for the summary.
std::vector<std::string> coproc_port_summary();

} // namespace sim
