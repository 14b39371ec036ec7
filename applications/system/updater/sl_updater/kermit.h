// Kermit sender: the sending half of the Kermit file-transfer protocol, as
// far as the co-processor's bootloader needs it. One file, sent under the
// fixed name "FIRMWA.RPS", type-1 checks, control prefixing, extended-length
// data packets, stop and wait.
//
// The engine is passive: it never touches the serial port and has no timers.
// Its owner feeds it every byte the peer sends; each acknowledgement makes it
// build and send the next packet through `comms_send`, pulling file contents
// through `src_file_read`. Retransmission on silence is the owner's business.
// Not thread-safe: one owner thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct {
    // Reads up to `length` file bytes into `buffer`: the count read, 0 at the
    // end of the file, negative on a read failure.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    // Sends `length` bytes to the peer: the count sent.
    int32_t (*comms_send)(void* context, const uint8_t* bytes, size_t length);
} KermitIo;

typedef struct {
    uint8_t* data;
    int32_t sz;
} KermitPacket;

typedef enum {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeFile = 'F',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
} KermitPacketType;

typedef enum {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

typedef enum {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2, // not entered: the name goes out with the parameters' ACK
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

// The Send-Init data field, one character per parameter.
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} KermitInitPacket;

typedef struct {
    KermitPacket* contents; // packet being received (data field only)
    uint8_t type;
    KermitPacketState state;
    uint8_t seq;
    uint32_t len; // data bytes still expected
    uint32_t sum;
    uint8_t checksum;
} KermitRx;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    const KermitIo* io;
    void* io_context;
    KermitRx rx;
    KermitPacket* last_packet;
    KermitFileTransferState file_transfer_state;
    // NAKs answered for the last packet: a peer that refuses the same packet
    // for ever must not keep the transfer alive for ever.
    uint8_t retransmissions;
} Kermit;

#define KERMIT_FILE_NAME "FIRMWA.RPS"
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94U
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024U
#define KERMIT_MAX_RETRANSMISSIONS 10U

Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
void kermit_reset_state(Kermit* kermit);
// Sends the Send-Init packet; true when it went out whole.
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
// Feeds received bytes one by one; false at the first byte that breaks the
// transfer (the rest of the buffer is not looked at).
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);
// True until the peer has acknowledged the break packet.
bool kermit_is_active(const Kermit* kermit);

// Building blocks, exposed for tests.
uint8_t kermit_checksum(uint32_t sum);
// Encodes `length` file bytes into `out` (room for 2 x length); returns the
// encoded length.
size_t kermit_encode_data(const uint8_t* data, size_t length, uint8_t* out);
}
