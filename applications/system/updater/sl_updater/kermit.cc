/*
 * Sends one file to a peer in Kermit packets, with one packet outstanding at a time. kermit_start
 * sends the parameter packet; after that, packets go out only in reply to bytes given to
 * kermit_feed_serial_data. Those bytes run through a receive state machine, and a complete ACK
 * moves file_transfer_state on and sends the next packet: file name, data, end of file, break. A
 * NAK sends last_packet again. Another transfer, or a new try after an error, needs
 * kermit_reset_state first.
 */
#include "kermit.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>

#include <cstring>

#define TAG "Kermit"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kControlPrefix = '#';
constexpr size_t kNormalOverhead = 6; // MARK LEN SEQ TYPE ... CHECK CR
constexpr size_t kExtendedOverhead = 9; // MARK LEN SEQ TYPE LENX1 LENX2 HCHECK ... CHECK CR
// The shortest normal maximum that still carries the file-name packet: the
// limit is on the length field, which counts sequence, type and check too.
constexpr uint32_t kMinNegotiatedLength = sizeof(KERMIT_FILE_NAME) - 1 + 3;

// Shifts a value of 0 to 94 into the printable range 32 to 126, so that header fields cannot look
// like kMark or kEnd.
constexpr uint8_t tochar(uint32_t x) { return (uint8_t)(x + 32U); }
// A raw byte below 32 wraps to 224 or more: 0x0D gives 237.
constexpr uint32_t unchar(uint8_t y) { return (uint8_t)(y - 32U); }

// Callers start at the LEN byte, because MARK is not part of the sum.
uint8_t check_over(const uint8_t* bytes, size_t count) {
    uint32_t s = 0;
    for(size_t i = 0; i < count; i++) s += bytes[i];
    return kermit_checksum(s);
}

KermitPacket* packet_alloc(size_t size) {
    auto* p = static_cast<KermitPacket*>(quor_malloc(sizeof(KermitPacket)));
    // A zero-length data field still gets a valid buffer.
    p->data = static_cast<uint8_t*>(quor_malloc(size ? size : 1));
    // For a packet to send, sz is the whole frame; for a received one it is the data field alone.
    p->sz = (int32_t)size;
    return p;
}

// Clears the caller's pointer, so a second call on the same one does nothing.
void packet_free(KermitPacket*& p) {
    if(!p) return;
    quor_free(p->data);
    quor_free(p);
    p = nullptr;
}

// Leaves the counter one past the number just used, which is what kermit_process_packet compares
// replies against. 63 is followed by 0.
uint8_t next_seq(Kermit* kermit) {
    uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = (uint8_t)((kermit->seq_counter + 1U) % 64U);
    return seq;
}

KermitPacket* build_normal(Kermit* kermit, uint8_t type, const uint8_t* data, size_t length) {
    quor_check(length <= kermit->max_packet_length);
    quor_check(length == 0 || data);
    KermitPacket* p = packet_alloc(length + kNormalOverhead);
    uint8_t* b = p->data;
    b[0] = kMark;
    // LEN counts sequence, type and check besides the data, so an empty packet carries 3, sent as
    // '#'.
    b[1] = tochar((uint32_t)length + 3U);
    b[2] = tochar(next_seq(kermit));
    b[3] = type;
    if(length) std::memcpy(b + 4, data, length);
    b[4 + length] = check_over(b + 1, 3 + length);
    b[5 + length] = kEnd;
    return p;
}

// Long form: LEN is 0 and the real length follows as two base-95 digits, counting the data and the
// final check. For 500 data bytes that is 501 = 5 * 95 + 26, sent as '%' and ':'.
KermitPacket* build_extended(Kermit* kermit, uint8_t type, const uint8_t* data, size_t length) {
    quor_check(length <= kermit->max_ext_packet_length);
    quor_check(length == 0 || data);
    KermitPacket* p = packet_alloc(length + kExtendedOverhead);
    uint8_t* b = p->data;
    b[0] = kMark;
    b[1] = tochar(0);
    b[2] = tochar(next_seq(kermit));
    b[3] = type;
    b[4] = tochar(((uint32_t)length + 1U) / 95U);
    b[5] = tochar(((uint32_t)length + 1U) % 95U);
    // The header has its own check over LEN to LENX2. The final check below covers those bytes
    // again, this one and the data.
    b[6] = check_over(b + 1, 5);
    if(length) std::memcpy(b + 7, data, length);
    b[7 + length] = check_over(b + 1, 6 + length);
    b[8 + length] = kEnd;
    return p;
}

bool send_packet(Kermit* kermit, const KermitPacket* p) {
    int32_t sent = kermit->io->comms_send(kermit->io_context, p->data, (size_t)p->sz);
    // A short write counts as a failure.
    return sent == p->sz;
}

// Sends `p` and keeps it for a retransmission when it went out whole.
bool send_and_keep(Kermit* kermit, KermitPacket* p) {
    bool sent = send_packet(kermit, p);
    // The old packet goes whether or not the send worked. After a failed send last_packet stays
    // null, so there is nothing left for a NAK to repeat.
    packet_free(kermit->last_packet);
    kermit->retransmissions = 0;
    if(sent)
        kermit->last_packet = p;
    else
        packet_free(p);
    return sent;
}

// The next data packet, or the end-of-file packet once the file is
// exhausted; null when the file cannot be read.
KermitPacket* kermit_encode_file_data_packet(Kermit* kermit) {
    quor_check(kermit->file_transfer_state == KermitFileTransferStateSendFileData);
    // With less than 2 the read below would ask for 0 bytes, and its result of 0 would pass for
    // the end of the file.
    quor_check(kermit->max_ext_packet_length >= 2);
    // Encoding can double a byte, so half the limit is read: 1000 encoded bytes allow for 500 raw
    // ones.
    size_t want = kermit->max_ext_packet_length / 2;
    auto* raw = static_cast<uint8_t*>(quor_malloc(want));
    auto* encoded = static_cast<uint8_t*>(quor_malloc(kermit->max_ext_packet_length));
    int32_t got = kermit->io->src_file_read(kermit->io_context, raw, want);
    KermitPacket* p = nullptr;
    if(got < 0 || (size_t)got > want) {
        // Sending the end-of-file packet here would hand the peer a cut image.
        QUOR_LOG_E(TAG, "File read error: %ld", (long)got);
    } else if(got == 0) {
        QUOR_LOG_I(TAG, "EOF packet");
        p = build_normal(kermit, KermitPacketTypeEof, nullptr, 0);
        // Changed as the packet is built, so that the ACK for it leads to the break packet instead
        // of another read.
        kermit->file_transfer_state = KermitFileTransferStateSendFileEof;
    } else {
        size_t n = kermit_encode_data(raw, (size_t)got, encoded);
        p = build_extended(kermit, KermitPacketTypeData, encoded, n);
    }
    quor_free(encoded);
    quor_free(raw);
    return p;
}

// One complete, checksum-correct packet from the peer.
bool kermit_process_packet(Kermit* kermit) {
    KermitRx& rx = kermit->rx;
    // A reply, ACK or NAK, must carry the number of the packet sent last. After sending 63 the
    // counter is 0, and (63 + 1) % 64 matches it.
    if((uint8_t)((rx.seq + 1U) % 64U) != kermit->seq_counter) {
        QUOR_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    if(rx.type == KermitPacketTypeNak) {
        QUOR_LOG_W(TAG, "NAK received, retransmitting last packet");
        if(!kermit->last_packet) {
            QUOR_LOG_E(TAG, "NAK received with no packet to retransmit");
            return false;
        }
        // send_and_keep zeroes this count, so the limit applies to one packet, not to the whole
        // transfer. A resend keeps its old sequence number, and the counter does not move.
        if(++kermit->retransmissions > KERMIT_MAX_RETRANSMISSIONS) {
            QUOR_LOG_E(TAG, "Too many retransmissions");
            return false;
        }
        return send_packet(kermit, kermit->last_packet);
    }
    if(rx.type != KermitPacketTypeAck) {
        QUOR_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx.type, rx.type);
        return false;
    }

    // The peer has this packet now, so it is no longer needed for a resend.
    packet_free(kermit->last_packet);
    bool ok = true;
    KermitPacket* response = nullptr;
    switch(kermit->file_transfer_state) {
    case KermitFileTransferStateSyncParams: {
        kermit->file_transfer_state = KermitFileTransferStateSendFileData;
        const KermitPacket* c = rx.contents;
        // The ACK must answer with the same 13-byte layout that kermit_start sends.
        if(!c || c->sz != (int32_t)sizeof(KermitInitPacket)) {
            QUOR_LOG_E(TAG, "Invalid ACK packet size: %ld", (long)(c ? c->sz : 0));
            ok = false;
        } else {
            uint32_t maxl = unchar(c->data[0]);
            // Bytes 11 and 12 are the base-95 digits of the long limit: '%' and ':' give 5 * 95 +
            // 26 = 501.
            uint32_t maxlx = unchar(c->data[11]) * 95U + unchar(c->data[12]);
            // Never more than we announced ourselves, and never so little
            // that the next packets could not be built at all.
            if(maxl > KERMIT_DEFAULT_MAX_PACKET_LENGTH) maxl = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
            if(maxlx > KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH) maxlx = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
            if(maxl < kMinNegotiatedLength || maxlx < 2) {
                QUOR_LOG_E(TAG, "Unusable peer limits: max len %ld, max ext len %ld", (long)maxl, (long)maxlx);
                return false;
            }
            kermit->max_packet_length = maxl;
            kermit->max_ext_packet_length = maxlx;
            QUOR_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
                       (long)kermit->max_ext_packet_length);
        }
        static const char name[] = KERMIT_FILE_NAME;
        response = build_normal(kermit, KermitPacketTypeFile, reinterpret_cast<const uint8_t*>(name),
                                sizeof(name) - 1);
        break;
    }
    // The ACK of the file name arrives here too and fetches the first chunk. An empty file
    // therefore goes straight from its name to the end-of-file packet.
    case KermitFileTransferStateSendFileData:
        response = kermit_encode_file_data_packet(kermit);
        if(!response) return false;
        break;
    case KermitFileTransferStateSendFileEof:
        kermit->file_transfer_state = KermitFileTransferStateSendBreak;
        response = build_normal(kermit, KermitPacketTypeBreak, nullptr, 0);
        break;
    // This ACK answers the break packet, so nothing more is sent.
    case KermitFileTransferStateSendBreak:
        kermit->file_transfer_state = KermitFileTransferStateDone;
        QUOR_LOG_I(TAG, "File transfer done");
        packet_free(rx.contents);
        return true;
    default:
        QUOR_LOG_E(TAG, "Invalid state for ACK packet: %d", (int)kermit->file_transfer_state);
        return false;
    }

    bool sent = send_and_keep(kermit, response);
    packet_free(rx.contents);
    return ok && sent;
}

// Further bytes are refused in this state until kermit_reset_state, which also frees a
// half-received packet.
void enter_error(KermitRx& rx) { rx.state = KermitPacketStateError; }

bool kermit_feed_byte(Kermit* kermit, uint8_t b) {
    KermitRx& rx = kermit->rx;
    switch(rx.state) {
    // Bytes between packets are skipped until a mark turns up.
    case KermitPacketStateWaitMark:
        if(b == kMark) rx.state = KermitPacketStateWaitLen;
        return true;
    case KermitPacketStateWaitLen: {
        uint32_t len = unchar(b);
        if(len > kermit->max_packet_length) {
            QUOR_LOG_E(TAG, "Invalid packet length: %u > %lu", (unsigned)len,
                       (unsigned long)kermit->max_packet_length);
            enter_error(rx);
            return false;
        }
        if(rx.contents) {
            QUOR_LOG_E(TAG, "Packet already allocated but not processed");
            enter_error(rx);
            return false;
        }
        if(len < 3) {
            // Covers the extended form (LEN 0): the peer's packets are short.
            QUOR_LOG_E(TAG, "Invalid packet length: %u < 3", (unsigned)len);
            enter_error(rx);
            return false;
        }
        // From here rx.len is the number of data bytes still to come: LEN 16 leaves 13, LEN 3
        // leaves none.
        rx.len = len - 3;
        rx.sum = b;
        rx.contents = packet_alloc(rx.len);
        rx.state = KermitPacketStateWaitSeq;
        return true;
    }
    case KermitPacketStateWaitSeq:
        rx.seq = (uint8_t)unchar(b);
        rx.sum += b;
        rx.state = KermitPacketStateWaitType;
        return true;
    case KermitPacketStateWaitType:
        rx.type = b;
        rx.sum += b;
        // An empty packet has to skip the contents state, which would store the check byte as
        // data.
        rx.state = rx.len ? KermitPacketStateWaitContents : KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitContents: {
        KermitPacket* c = rx.contents;
        // The size minus what is left gives the index: with 13 bytes, the first goes to 0 and the
        // last to 12.
        c->data[(uint32_t)c->sz - rx.len] = b;
        rx.sum += b;
        rx.len--;
        // Tested before kEnd, so a 0x0D as the last data byte is accepted while an earlier one is
        // an error.
        if(rx.len == 0) {
            rx.state = KermitPacketStateWaitChecksum;
        } else if(b == kEnd) {
            // The peer ended its packet early: what follows is no longer
            // this packet.
            enter_error(rx);
            return false;
        }
        return true;
    }
    case KermitPacketStateWaitChecksum:
        rx.checksum = b;
        rx.state = KermitPacketStateWaitEnd;
        return true;
    case KermitPacketStateWaitEnd: {
        if(b != kEnd) {
            QUOR_LOG_E(TAG, "Invalid end of packet");
            enter_error(rx);
            return false;
        }
        bool result = true;
        if(kermit_checksum(rx.sum) != rx.checksum) {
            // Ignored rather than refused: the peer repeats after its timeout.
            QUOR_LOG_E(TAG, "Checksum mismatch");
        } else {
            result = kermit_process_packet(kermit);
        }
        // Some paths of kermit_process_packet return without freeing the contents, and the next
        // LEN byte is refused while they are set.
        packet_free(rx.contents);
        // A refused packet does not lead to the error state; the next mark starts a new one.
        rx.state = KermitPacketStateWaitMark;
        return result;
    }
    case KermitPacketStateError:
    default:
        QUOR_LOG_E(TAG, "Error state");
        QUOR_LOG_E(TAG, "Invalid state: %d", (int)rx.state);
        return false;
    }
}

} // namespace

extern "C" {

// Folds bits 6 and 7 of the sum into the low six bits and makes the result printable. A sum of 200
// gives (200 + 3) & 63 = 11, sent as '+'.
uint8_t kermit_checksum(uint32_t sum) { return tochar((sum + ((sum >> 6) & 3U)) & 0x3FU); }

// Returns the encoded length; `out` needs room for twice `length`.
size_t kermit_encode_data(const uint8_t* data, size_t length, uint8_t* out) {
    size_t n = 0;
    for(size_t i = 0; i < length; i++) {
        uint8_t b = data[i];
        // True for 0x00 to 0x1F, 0x80 to 0x9F and 0x7F. 0x0D becomes "#M", so file data cannot put
        // a kMark or kEnd on the line.
        if((b & 0x60U) == 0 || b == 0x7F) {
            out[n++] = kControlPrefix;
            out[n++] = (uint8_t)(b ^ 0x40U);
        } else if(b == kControlPrefix) {
            out[n++] = kControlPrefix;
            out[n++] = kControlPrefix;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

Kermit* kermit_alloc(const KermitIo* io, void* context) {
    quor_check(io);
    auto* kermit = static_cast<Kermit*>(quor_malloc(sizeof(Kermit)));
    // The pointer is kept and used for each send and read, so `io` must outlive the Kermit.
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(Kermit* kermit) {
    quor_check(kermit);
    // Frees the packets still held, before the struct that points to them goes.
    kermit_reset_state(kermit);
    quor_free(kermit);
}

void kermit_reset_state(Kermit* kermit) {
    quor_check(kermit);
    kermit->seq_counter = 0;
    // Limits agreed with an earlier peer must not carry over: kermit_start announces these values.
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    packet_free(kermit->rx.contents);
    packet_free(kermit->last_packet);
    kermit->rx.type = 0;
    kermit->rx.seq = 0;
    kermit->rx.len = 0;
    kermit->rx.sum = 0;
    kermit->rx.checksum = 0;
    kermit->rx.state = KermitPacketStateWaitMark;
    kermit->file_transfer_state = KermitFileTransferStateIdle;
    kermit->retransmissions = 0;
}

bool kermit_start(Kermit* kermit, uint8_t timeout_seconds) {
    quor_check(kermit);
    quor_check(kermit->file_transfer_state == KermitFileTransferStateIdle);
    // Stays set when the send fails, so a second start needs a reset first.
    kermit->file_transfer_state = KermitFileTransferStateSyncParams;
    KermitInitPacket init = {
        .maxl = tochar(kermit->max_packet_length),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = 0x40,
        .eol = tochar(kEnd),
        .qctl = kControlPrefix,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = tochar(2),
        .wslots = tochar(0),
        .maxlx1 = tochar(kermit->max_ext_packet_length / 95U),
        .maxlx2 = tochar(kermit->max_ext_packet_length % 95U),
    };
    // The struct goes out as raw bytes, and the ACK is read by index in the same layout, so
    // padding would break both.
    static_assert(sizeof(KermitInitPacket) == 13);
    KermitPacket* p = build_normal(kermit, KermitPacketTypeInit, reinterpret_cast<const uint8_t*>(&init),
                                   sizeof(init));
    return send_and_keep(kermit, p);
}

bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length) {
    quor_check(kermit);
    quor_check(data);
    quor_check(length);
    // Stops at the first refused byte and drops the rest of the buffer. A packet may be split over
    // several calls, since its progress is kept in rx.
    for(size_t i = 0; i < length; i++)
        if(!kermit_feed_byte(kermit, data[i])) return false;
    return true;
}

bool kermit_is_active(const Kermit* kermit) {
    quor_check(kermit);
    // Also true before the start and after a failure, so a caller has to notice errors from the
    // results of the start and feed calls.
    return kermit->file_transfer_state != KermitFileTransferStateDone;
}
}
