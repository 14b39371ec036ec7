// Fuzz target: the Kermit sender's acknowledgement path, fed by a peer the
// fuzzer plays. The input is a script of peer actions, each an action byte
// and its operands:
//   raw bytes          - anything on the line (checks and all up to the fuzzer)
//   a packet           - MARK, LEN, SEQ, TYPE, data, CHECK, CR built here with
//                        a good check, for the sequence number the sender is at
//                        or one the fuzzer picks, of any type and data (the
//                        Send-Init answer's limits included)
//   a corrupted packet - the same with its check spoiled
// The sender starts a transfer of a small file and gets every action's bytes
// until it stops taking them.
//
// Checked after every action: everything the sender sent parses as Kermit
// packets with good checks, no packet is longer than the limits it
// negotiated (never above its own; the extended limit counts the data
// field), the file's data packets, each counted
// once, carry a prefix of the file in order, and a transfer it calls done
// carried the whole file. After it is freed the Core heap is back where it
// was.
#include "in_process.h"

#include <quor/core/memmgr.h>
#include <sim/board/coproc_model.h>
#include <sl_updater/kermit.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kermit_ack_fuzz: %s\n", what);
    std::abort();
}

struct Peer {
    Bytes file;
    size_t file_pos = 0;
    Bytes sent;
    size_t parsed = 0;
    sim::KermitParser parser;
    std::vector<sim::KermitFrame> frames;
    // What the sender's packets carried of the file, each packet once.
    Bytes received;
    int last_data_seq = -1;
    uint32_t maxl = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    uint32_t maxlx = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* p = static_cast<Peer*>(context);
        size_t n = std::min(length, p->file.size() - p->file_pos);
        std::copy(p->file.begin() + long(p->file_pos), p->file.begin() + long(p->file_pos + n), buffer);
        p->file_pos += n;
        return int32_t(n);
    }
    static int32_t send(void* context, const uint8_t* bytes, size_t length) {
        auto* p = static_cast<Peer*>(context);
        p->sent.insert(p->sent.end(), bytes, bytes + length);
        return int32_t(length);
    }

    // Takes in what the sender sent since the last look.
    void check_sent() {
        for(; parsed < sent.size(); parsed++) {
            sim::KermitFrame f;
            switch(parser.feed(sent[parsed], f)) {
            case sim::KermitParser::Result::None: break;
            case sim::KermitParser::Result::BadCheck: fail("the sender sent a packet with a bad check");
            case sim::KermitParser::Result::TooLong: fail("the sender sent an overlong packet");
            case sim::KermitParser::Result::Frame: take(f); break;
            }
        }
    }

    void take(const sim::KermitFrame& f) {
        // The normal limit is on the length field, the extended one on the
        // data field alone (as the peer's Send-Init answer is read).
        if(f.extended ? f.data.size() > maxlx : f.data.size() + 3 > maxl)
            fail("a packet beyond the negotiated length");
        if(f.type == 'D' && f.seq != last_data_seq) {
            Bytes plain;
            if(!sim::kermit_wire_decode(f.data, plain)) fail("a data packet that does not decode");
            received.insert(received.end(), plain.begin(), plain.end());
            if(received.size() > file.size() || !std::equal(received.begin(), received.end(), file.begin()))
                fail("the data packets do not carry the file in order");
            last_data_seq = f.seq;
        }
        frames.push_back(f);
    }
};

Bytes packet(uint8_t seq, uint8_t type, const Bytes& data, bool spoil) {
    Bytes p = sim::kermit_wire_packet(seq, type, data);
    if(spoil) p[p.size() - 2] ^= 0x01;
    return p;
}

struct Script {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if(left == 0) return 0;
        left--;
        return *p++;
    }
    Bytes bytes(size_t n) {
        n = std::min(n, left);
        Bytes b(p, p + n);
        p += n;
        left -= n;
        return b;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    if(size < 2) return 0;
    Script script{data, size};
    Peer peer;
    // A file of 0 to 25500 bytes of every value.
    peer.file.resize(size_t(script.byte()) * 100);
    for(size_t i = 0; i < peer.file.size(); i++) peer.file[i] = uint8_t(i * 31 + i / 256);

    const size_t heap_before = memmgr_get_free_heap();
    static const KermitIo io = {Peer::read, Peer::send};
    Kermit* kermit = kermit_alloc(&io, &peer);
    bool alive = kermit_start(kermit, 5);
    peer.check_sent();
    while(alive && script.left > 0) {
        const uint8_t action = script.byte();
        Bytes line;
        const uint8_t at = peer.frames.empty() ? 0 : peer.frames.back().seq;
        switch(action % 4) {
        case 0: line = script.bytes(script.byte() % 64 + 1); break;
        case 1: // an answer to the packet the sender sent last
        case 2: { // ... for a sequence number the script gives
            const uint8_t seq = action % 4 == 1 ? at : script.byte() % 64;
            const uint8_t type = (action & 0x10) ? script.byte() : ((action & 0x20) ? 'N' : 'Y');
            Bytes body = script.bytes(script.byte() % 100);
            line = packet(seq, type, body, action & 0x40);
            break;
        }
        default: { // the Send-Init answer with the limits the script gives
            Bytes body = {uint8_t(script.byte() % 95 + 32), '%', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ',
                          uint8_t(script.byte() % 95 + 32), uint8_t(script.byte() % 95 + 32)};
            body.resize(script.byte() % 16, ' ');
            line = packet(at, 'Y', body, action & 0x40);
            break;
        }
        }
        if(line.empty()) continue;
        const KermitFileTransferState before = kermit->file_transfer_state;
        alive = kermit_feed_serial_data(kermit, line.data(), line.size());
        if(before == KermitFileTransferStateSyncParams &&
           kermit->file_transfer_state != KermitFileTransferStateSyncParams) {
            if(kermit->max_packet_length > KERMIT_DEFAULT_MAX_PACKET_LENGTH ||
               kermit->max_ext_packet_length > KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH)
                fail("limits above the sender's own");
            peer.maxl = kermit->max_packet_length;
            peer.maxlx = kermit->max_ext_packet_length;
        }
        peer.check_sent();
        if(!kermit_is_active(kermit) && peer.received.size() != peer.file.size())
            fail("a transfer called done without the whole file");
    }
    kermit_free(kermit);
    if(memmgr_get_free_heap() != heap_before) fail("Core heap left allocated");
    return 0;
}
