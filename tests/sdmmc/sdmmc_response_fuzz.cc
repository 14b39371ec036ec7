// Fuzz target: the SD/MMC host driver against a card that lies. The first
// input byte picks the card (eMMC, SD version 1, SD standard or high
// capacity); the rest rewrites the card's answers as they cross the bus:
// for every answered command one control byte, then (when it says so) the
// response words - OCR, interface condition, relative address, card status,
// CID and CSD - and for every register on the data lines (SCR, SD status,
// switch status, EXT_CSD) one control byte and the bytes put over it.
//
// Each input runs a full card initialisation, then (when the driver takes
// the card) its information, reads and writes at both ends of the
// capacity it announced and just past it. The driver must refuse what it
// cannot use with an error result: no crash, no hang, no access outside a
// buffer, and never a transfer the card did not acknowledge as a success.
#include <device_fuzz.h>
#include <quor_hal/quor_hal_sdmmc.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_image;

// The input bytes the filters have not used yet.
struct Script {
    const uint8_t* p = nullptr;
    size_t left = 0;
    bool take(uint8_t* b) {
        if(left == 0) return false;
        *b = *p++;
        left--;
        return true;
    }
} g_script;

enum : uint8_t {
    kReplace = 1, // the response words come from the input
    kXor = 2, // ... are xor-ed with the input instead
    kCrc = 4, // the response arrives with a bad CRC
    kDrop = 8, // no response at all
};

void rewrite_response(uint8_t, bool, sim::SdCardResponse& r) {
    uint8_t c;
    if(!g_script.take(&c)) return;
    if(c & kDrop) {
        r.answered = false;
        return;
    }
    if(c & kCrc) r.crc_error = true;
    if(c & (kReplace | kXor)) {
        const int words = r.long_response ? 4 : 1;
        for(int w = 0; w < words; w++) {
            uint32_t v = 0;
            for(int i = 0; i < 4; i++) {
                uint8_t b = 0;
                g_script.take(&b);
                v = v << 8 | b;
            }
            r.words[w] = (c & kReplace) ? v : r.words[w] ^ v;
        }
    }
}

void rewrite_register(uint8_t, std::vector<uint8_t>& data) {
    uint8_t c;
    if(!g_script.take(&c) || !(c & (kReplace | kXor))) return;
    // A run of bytes at an offset the control byte gives (EXT_CSD is 512).
    uint8_t at = 0, n = 0;
    g_script.take(&at);
    g_script.take(&n);
    size_t pos = (size_t(at) * 2) % data.size();
    for(unsigned i = 0; i < n && pos < data.size(); i++, pos++) {
        uint8_t b = 0;
        if(!g_script.take(&b)) break;
        data[pos] = (c & kReplace) ? b : uint8_t(data[pos] ^ b);
    }
}

sim::SdCardConfig card_of(uint8_t pick) {
    switch(pick % 4) {
    case 0: return sim::SdCardConfig::emmc(0);
    case 1: return sim::SdCardConfig::sd_v1(0);
    case 2: return sim::SdCardConfig::sd_v2_sc(0);
    default: return sim::SdCardConfig::sd_v2_hc(0);
    }
}

void exercise_card() {
    if(quor_hal_sdmmc_init_card() != QuorHalSdErrorNone) return;
    QuorHalSdInfo info;
    if(quor_hal_sdmmc_get_card_info(&info) != QuorHalSdErrorNone) return;
    if(info.logical_block_size != 512) device_fuzz::fail("a card taken with blocks other than 512 bytes");
    alignas(4) static uint8_t buf[4 * 512];
    const uint32_t last = info.logical_block_count ? info.logical_block_count - 1 : 0;
    const uint32_t at[] = {0, last, info.logical_block_count};
    sim::SdCardModel& card = sim::Board::get().sd_card;
    // A transfer reported done moved every block through the card.
    auto read = [&](uint8_t* to, uint32_t block, uint32_t count) {
        const uint64_t before = card.blocks_read();
        if(quor_hal_sdmmc_read_blocks(to, block, count, 100) == QuorHalSdErrorNone &&
           card.blocks_read() - before < count)
            device_fuzz::fail("a read reported done that the card did not send");
    };
    for(uint32_t block : at) {
        read(buf, block, 2);
        const uint64_t before = card.blocks_written();
        if(quor_hal_sdmmc_write_blocks(buf, block, 1, 100) == QuorHalSdErrorNone && card.blocks_written() == before)
            device_fuzz::fail("a write reported done that the card did not take");
        read(buf + 1, block, 1); // through the bounce buffer
    }
    quor_hal_sdmmc_get_card_info(&info);
}

const device_fuzz::Device kDevice = {
    .prepare =
        [](sim::Board&) {
            g_image = "/dev/shm/vantrel-sdmmc-fuzz-" + std::to_string(getpid()) + ".img";
            std::string error = sim::SdCardModel::create_image(g_image, 8ULL << 20);
            if(!error.empty()) device_fuzz::fail(error.c_str());
        },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    device_fuzz::run(kDevice, [data, size] {
        sim::SdCardModel& card = sim::Board::get().sd_card;
        card.eject();
        std::string error = card.insert(card_of(data[0]), g_image);
        if(!error.empty()) device_fuzz::fail(error.c_str());
        g_script = Script{data + 1, size - 1};
        card.response_filter = rewrite_response;
        card.register_filter = rewrite_register;
        exercise_card();
        card.response_filter = nullptr;
        card.register_filter = nullptr;
    });
    return 0;
}
