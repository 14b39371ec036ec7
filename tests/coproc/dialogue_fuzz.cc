// Fuzz target: the co-processor update's bootloader dialogue and Kermit
// transfer against a peer whose words are spoilt. The co-processor model
// plays the bootloader; every piece of text or packet it says passes
// through the script first, which may keep it, flip bytes in it, cut it,
// add bytes after it, put its own bytes in its place or drop it. The first
// bytes pick the image (radio or application), the speed row to start at
// and some of the model's own habits (prompts in pieces, noise before
// texts, a NAK or a bad check now and then, a refused install).
//
// Each input is one sl_updater_run on the device with the storage service
// up. Whatever the peer says, the run must end (no hang), without a crash,
// give the serial port back and leave no Core heap allocated.
#include <device_fuzz.h>
#include <quor_hal/quor_hal_serial_control.h>
#include <sl_updater/sl_updater.h>

#include "coproc_support.h"

namespace {

using namespace coproc_test;
using Behaviour = sim::CoprocModel::Behaviour;

const Bytes kRadio = image_bytes(700, 1);
const Bytes kApp = image_bytes(300, 2);

struct Script {
    const uint8_t* p = nullptr;
    size_t left = 0;
    uint8_t byte() {
        if(left == 0) return 0;
        left--;
        return *p++;
    }
} g_script;

void spoil(std::string& text) {
    if(g_script.left == 0) return;
    const uint8_t c = g_script.byte();
    switch(c % 8) {
    case 0: // as said
    case 1: break;
    case 2: // a byte flipped
        if(!text.empty()) text[g_script.byte() % text.size()] ^= char(g_script.byte() | 1);
        break;
    case 3: // cut short
        text.resize(g_script.byte() % (text.size() + 1));
        break;
    case 4: // more after it
        for(unsigned n = g_script.byte() % 32; n > 0 && g_script.left > 0; n--) text.push_back(char(g_script.byte()));
        break;
    case 5: // something else instead
        text.clear();
        for(unsigned n = g_script.byte() % 64; n > 0 && g_script.left > 0; n--) text.push_back(char(g_script.byte()));
        break;
    case 6: // nothing
        text.clear();
        break;
    default: // twice
        text += text;
        break;
    }
}

const device_fuzz::Device kDevice = {
    .prepare =
        [](sim::Board& board) {
            std::string card = card_with({{kRadioPath, kRadio}, {kAppPath, kApp}});
            std::string error = board.sd_card.insert(sim::SdCardConfig{}, card);
            if(!error.empty()) device_fuzz::fail(error.c_str());
        },
    .setup = [] { start_services(); },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    device_fuzz::run(kDevice, [data, size] {
        g_script = Script{data, size};
        const uint8_t pick = g_script.byte();
        const uint8_t habits = g_script.byte();
        Behaviour b;
        b.split_prompts = habits & 1;
        b.noise_before_text = (habits & 2) ? 3 : 0;
        b.nak_data_packets = (habits & 4) ? 1 : 0;
        b.bad_check_ack = (habits & 8) ? 1 : -1;
        b.install_ok = !(habits & 16);
        b.install_ms = (habits & 32) ? 2500 : 300;
        sim::CoprocModel& coproc = sim::Board::get().coproc;
        coproc.set_behaviour(b);
        coproc.output_filter = spoil;

        const bool radio = pick & 1;
        SlUpdater* u = sl_updater_alloc();
        sl_updater_run(u, radio ? kRadioPath : kAppPath, radio, 2, uint8_t((pick >> 1) % SL_UPDATER_BAUDRATE_COUNT));
        sl_updater_free(u);
        coproc.output_filter = nullptr;

        QuorHalSerialHandle* h = quor_hal_serial_control_acquire(QuorHalSerialIdUsart2);
        if(!h) device_fuzz::fail("the run kept the co-processor's serial port");
        quor_hal_serial_init(h, 115200);
        quor_hal_serial_control_release(h);
    });
    return 0;
}
