// The Kermit sender against a scripted receiver: packet format, encoding,
// negotiation, the whole transfer, NAKs, sequence wrap and every way a
// peer's bytes can go wrong. The receiver side is the co-processor model's
// own packet code, written from the wire format independently of the
// sender.
#include <device_test.h>
#include <sim/board/coproc_model.h>
#include <sl_updater/kermit.h>

#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through std::string, so a literal is taken up to its first NUL and the terminator is not
// copied.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The Send-Init answer a receiver gives: its normal and extended maxima.
Bytes init_answer(uint32_t maxl, uint32_t maxlx, size_t length = 13) {
    // The extended maximum travels as two base-95 digits, each shifted by 32 into the printable
    // range. For 1000 that is 10 and 50, sent as '*' (42) and 'R' (82); for 9024 it is 94 and 94,
    // both '~'.
    Bytes d = {(uint8_t)(maxl + 32), '%', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ', (uint8_t)(maxlx / 95 + 32),
               (uint8_t)(maxlx % 95 + 32)};
    // Lengths above 13 are padded with spaces, which is how the 22-byte answer in
    // RefusedAcknowledgements is made. The two maxima keep their places, because padding goes on
    // at the end.
    d.resize(length, ' ');
    return d;
}

// The sender's world: a file to read and everything it sent.
struct Harness {
    // The sender reads this through read() as it goes, so a test has to fill it before the
    // acknowledgement that triggers the first data packet.
    Bytes file;
    size_t pos = 0;
    bool read_fails = false;
    // Counted from zero across all send calls, so 0 hits the Send-Init. The default of -1 matches
    // no call.
    int short_send_at = -1; // this send call comes back short
    int sends = 0;
    // Raw wire bytes in sending order, retransmissions included. Tests that compare exact bytes
    // use this, while those that look at packets go through take().
    Bytes sent;
    // Index of the first byte in sent that the parser has not seen yet. It moves together with the
    // parser's own state, so sent may only grow at its end.
    size_t parsed = 0;
    sim::KermitParser parser;
    // The whole history of parsed packets, filled by take() alone. A packet that was sent but not
    // yet taken is missing here.
    std::vector<sim::KermitFrame> frames;

    // Returns what is left when less than length remains, and so 0 at the end of the file. An
    // empty file gives 0 on the first call, which makes the sender go from the name packet
    // straight to 'Z'.
    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* h = static_cast<Harness*>(context);
        if(h->read_fails) return -1;
        size_t n = std::min(length, h->file.size() - h->pos);
        std::copy(h->file.begin() + h->pos, h->file.begin() + h->pos + n, buffer);
        h->pos += n;
        return (int32_t)n;
    }
    static int32_t send(void* context, const uint8_t* bytes, size_t length) {
        auto* h = static_cast<Harness*>(context);
        // The counter moves on whether or not the call is cut short, so exactly one call fails.
        // Nothing of the short packet is recorded in sent, and take() will not see a part of it.
        if(h->sends++ == h->short_send_at) return (int32_t)length - 1;
        h->sent.insert(h->sent.end(), bytes, bytes + length);
        return (int32_t)length;
    }
    // Packets sent since the last call.
    std::vector<sim::KermitFrame> take() {
        std::vector<sim::KermitFrame> out;
        // The index and the parser both survive between calls, so each byte is parsed once and a
        // packet is returned by one call only. Bytes that complete no frame produce nothing here
        // and raise no failure.
        for(; parsed < sent.size(); parsed++) {
            sim::KermitFrame f;
            if(parser.feed(sent[parsed], f) == sim::KermitParser::Result::Frame) {
                frames.push_back(f);
                out.push_back(f);
            }
        }
        return out;
    }
};

const KermitIo kIo = {Harness::read, Harness::send};

bool feed(Kermit* k, const Bytes& b) { return kermit_feed_serial_data(k, b.data(), b.size()); }
// Goes through the model's packet builder, so the check is right and the answer is well formed.
// With no data this is the plain acknowledgement; only the reply to the Send-Init needs
// parameters.
bool ack(Kermit* k, uint8_t seq, const Bytes& data = {}) { return feed(k, sim::kermit_wire_packet(seq, 'Y', data)); }

// Runs a whole transfer, acknowledging every packet; false when the sender
// refused an acknowledgement or stalled.
bool transfer(Kermit* k, Harness& h, const Bytes& init) {
    if(!kermit_start(k, 2)) return false;
    // The guard bounds the loop should the sender stay active for ever. If it runs out, the final
    // kermit_is_active check turns that into false.
    for(int guard = 0; guard < 100000 && kermit_is_active(k); guard++) {
        auto fresh = h.take();
        // The protocol is stop-and-wait here: one packet must follow the start and each
        // acknowledgement. None means the sender stalled, and two or more that it ran ahead
        // without an answer. Since every packet is taken before it is acknowledged, h.frames ends
        // up holding the whole transfer, the closing 'B' included.
        if(fresh.size() != 1) return false;
        const sim::KermitFrame& f = fresh[0];
        if(!ack(k, f.seq, f.type == 'S' ? init : Bytes{})) return false;
    }
    return !kermit_is_active(k);
}

// One letter per packet in sending order, so a whole exchange compares as a short string: an empty
// file reads "SFZB".
std::string types_of(const std::vector<sim::KermitFrame>& frames) {
    std::string s;
    for(const auto& f : frames) s.push_back((char)f.type);
    return s;
}

// Undoes the prefixing of each 'D' packet and joins the results. The other types are skipped
// because the name packet, for one, also carries data that is not part of the file. A packet that
// does not decode is reported but does not stop the loop.
Bytes received_file(const std::vector<sim::KermitFrame>& frames) {
    Bytes out;
    for(const auto& f : frames) {
        if(f.type != 'D') continue;
        EXPECT_TRUE(sim::kermit_wire_decode(f.data, out));
    }
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    // The standard fixes this generator's output for a given seed, so each run sends the same file
    // and a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes b(n);
    for(auto& x : b) x = (uint8_t)rng();
    return b;
}

} // namespace

// A prefixed control or delete goes out as '#' and the byte with bit 0x40 flipped: 0x0D becomes
// 0x4D 'M', and 0x7F becomes 0x3F '?'. Bit 0x80 is kept, so 0x80 becomes 0xC0. The prefix doubles
// itself without the flip. 0xA0, 0xC8 and 0xFF stand for the upper half that goes out as it is.
TEST(KermitEncoding, PrefixesControlsDeleteAndThePrefixItself) {
    struct Case {
        uint8_t in;
        std::string out;
    } cases[] = {
        {0x0D, "#M"}, {0x00, "#@"}, {0x1F, "#_"}, {0x7F, "#?"}, {'#', "##"},  {0x80, "#\xC0"},
        {0x9F, "#\xDF"}, {0xC8, "\xC8"}, {0xA0, "\xA0"}, {0xFF, "\xFF"}, {'A', "A"}, {' ', " "},
    };
    for(const Case& c : cases) {
        // Two bytes are the most one input byte can take: the prefix and the character after it.
        uint8_t out[2] = {};
        size_t n = kermit_encode_data(&c.in, 1, out);
        EXPECT_EQ(std::string((const char*)out, n), c.out) << "byte 0x" << std::hex << (int)c.in;
    }
}

TEST(Kermit, SendInitPacketAndNegotiation) {
    EXPECT_ON_DEVICE(
        [] {
            Harness h;
            Kermit* k = kermit_alloc(&kIo, &h);
            EXPECT_TRUE(kermit_start(k, 2));
            // Long packets announced with 94 x 95 + 94 = 9024: both extended
            // length characters are '~'.
            EXPECT_EQ(h.sent, sim::kermit_wire_packet(0, 'S', bytes_of("~\" @-#N1 \" ~~")));
            EXPECT_TRUE(ack(k, 0, init_answer(80, 1000)));
            EXPECT_EQ(k->max_packet_length, 80u);
            EXPECT_EQ(k->max_ext_packet_length, 1000u);
            // The first take() in this test, so it returns the Send-Init as well and the name
            // packet is f[1].
            auto f = h.take();
            ASSERT_EQ(f.size(), 2u);
            EXPECT_EQ(f[1].type, 'F');
            // The short form is expected even though an extended maximum has just been agreed; the
            // extended form is checked on data packets in WholeTransfersDeliverTheFile.
            EXPECT_FALSE(f[1].extended);
            EXPECT_EQ(f[1].seq, 1);
            EXPECT_EQ(std::string(f[1].data.begin(), f[1].data.end()), "FIRMWA.RPS");
            kermit_free(k);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[I][Kermit] Established max len: 80, max ext len: 1000"));
        });
}

TEST(Kermit, PeerOfferingMoreThanItsLengthFieldsCarryIsHeldToOurMaxima) {
    EXPECT_ON_DEVICE(
        [] {
            Harness h;
            // Well over one packet's worth, so the first data packet is filled to its limit, and
            // 'A' needs no prefix, so its field length equals the file bytes in it.
            h.file = Bytes(20000, 'A');
            Kermit* k = kermit_alloc(&kIo, &h);
            ASSERT_TRUE(kermit_start(k, 2));
            // 150 and 150 x 95 + 150: characters past '~', which no length
            // field of a packet can hold.
            ASSERT_TRUE(ack(k, 0, init_answer(150, 150 * 95 + 150)));
            EXPECT_EQ(k->max_packet_length, 94u);
            EXPECT_EQ(k->max_ext_packet_length, 9024u);
            // Drops the Send-Init and the name packet, leaving the next take() with just what the
            // name packet's acknowledgement brings out.
            h.take();
            ASSERT_TRUE(ack(k, 1, {}));
            auto d = h.take();
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].type, 'D');
            EXPECT_EQ(d[0].data.size(), 4512u) << "half the extended maximum per data packet";
            kermit_free(k);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[I][Kermit] Established max len: 94, max ext len: 9024"));
        });
}

TEST(Kermit, WholeTransfersDeliverTheFile) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t maxlx;
        // Empty skips the exact comparison; such a case is still held to the "SF" start, the "ZB"
        // end and the decoded contents.
        std::string types;
        size_t first_data; // length of the first data field (0: not checked)
    };
    EXPECT_ON_DEVICE([] {
        // Prefixing can double a byte, so the sender reads at most half the extended maximum per
        // packet: 9024 / 2 = 4512. The 4513th byte therefore needs a second 'D'. 3000 carriage
        // returns fit one read and grow to 6000 characters, still under 9024. With a maximum of
        // 20, 700 bytes go out 10 at a time.
        std::vector<Case> cases = {
            {"empty file", {}, 9024, "SFZB", 0},
            // Half the extended maximum with nothing to prefix: one full packet.
            {"4512 plain bytes", Bytes(4512, 'A'), 9024, "SFDZB", 4512},
            {"4513 plain bytes", Bytes(4513, 'A'), 9024, "SFDDZB", 4512},
            {"every byte value", random_bytes(20000, 7), 9024, "", 0},
            {"all controls", Bytes(3000, 0x0D), 9024, "SFDZB", 6000},
            {"short peer maximum", random_bytes(700, 3), 20, "", 0},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Harness h;
            h.file = c.file;
            Kermit* k = kermit_alloc(&kIo, &h);
            ASSERT_TRUE(transfer(k, h, init_answer(94, c.maxlx)));
            if(!c.types.empty()) { EXPECT_EQ(types_of(h.frames), c.types); }
            std::string t = types_of(h.frames);
            EXPECT_EQ(t.substr(0, 2), "SF");
            EXPECT_EQ(t.substr(t.size() - 2), "ZB");
            for(const auto& f : h.frames) {
                if(f.type != 'D') continue;
                // Data packets use the extended form whatever the size, even those of at most 20
                // characters in the last case.
                EXPECT_TRUE(f.extended);
                EXPECT_LE(f.data.size(), c.maxlx);
            }
            // Index 2 is the first data packet, after 'S' and 'F'.
            if(c.first_data) { EXPECT_EQ(h.frames[2].data.size(), c.first_data); }
            EXPECT_EQ(received_file(h.frames), c.file);
            kermit_free(k);
        }
    });
}

TEST(Kermit, SequenceNumbersWrapAfter63) {
    EXPECT_ON_DEVICE([] {
        Harness h;
        h.file = random_bytes(1000, 11); // 10 bytes a packet: over 100 packets
        Kermit* k = kermit_alloc(&kIo, &h);
        // 1000 bytes at 10 a packet make 100 data packets, and with 'S', 'F', 'Z' and 'B' 104 in
        // all, so the number passes 63 once.
        ASSERT_TRUE(transfer(k, h, init_answer(94, 20)));
        ASSERT_GT(h.frames.size(), 70u);
        bool wrapped = false;
        for(size_t i = 1; i < h.frames.size(); i++) {
            EXPECT_EQ(h.frames[i].seq, (h.frames[i - 1].seq + 1) % 64) << "packet " << i;
            if(h.frames[i - 1].seq == 63 && h.frames[i].seq == 0) wrapped = true;
        }
        // Without this the test could pass on a transfer too short to reach the wrap.
        EXPECT_TRUE(wrapped);
        EXPECT_EQ(received_file(h.frames), h.file);
        kermit_free(k);
    });
}

TEST(Kermit, NakRepeatsTheLastPacketUntilTheRetryLimit) {
    EXPECT_ON_DEVICE(
        [] {
            Harness h;
            h.file = random_bytes(100, 5);
            Kermit* k = kermit_alloc(&kIo, &h);
            ASSERT_TRUE(kermit_start(k, 2));
            ASSERT_TRUE(ack(k, 0, init_answer(94, 9024)));
            h.take();
            // The name packet is the last thing sent, since its acknowledgement is still to come.
            // It takes 16 bytes: mark, length, sequence, type, check and CR around the ten
            // characters of the name.
            Bytes file_packet(h.sent.end() - (6 + 10), h.sent.end());
            size_t before = h.sent.size();
            ASSERT_TRUE(feed(k, sim::kermit_wire_packet(1, 'N', {})));
            EXPECT_EQ(Bytes(h.sent.begin() + before, h.sent.end()), file_packet) << "same bytes, same sequence";
            // With the NAK above, this makes KERMIT_MAX_RETRANSMISSIONS accepted repeats. The one
            // after the loop is the first to be refused.
            for(unsigned i = 1; i < KERMIT_MAX_RETRANSMISSIONS; i++) ASSERT_TRUE(feed(k, sim::kermit_wire_packet(1, 'N', {})));
            EXPECT_FALSE(feed(k, sim::kermit_wire_packet(1, 'N', {}))) << "a receiver that never takes it";
            kermit_free(k);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[W][Kermit] NAK received, retransmitting last packet"));
            EXPECT_THAT(log, HasSubstr("[E][Kermit] Too many retransmissions"));
        });
}

TEST(Kermit, RefusedAcknowledgements) {
    struct Case {
        const char* name;
        std::function<bool(Kermit*, Harness&)> step; // result of the offending feed
        bool expected;
        const char* log;
        // Judged apart from the result of the feed: a refused answer may still be followed by the
        // name packet, as the 22-byte case shows.
        bool still_sends_file_packet;
    };
    // Each case starts a transfer and answers its Send-Init its own way.
    std::vector<Case> cases = {
        {"wrong sequence", [](Kermit* k, Harness&) { return ack(k, 5, init_answer(94, 9024)); }, false,
         "[E][Kermit] Broken sequencing", false},
        {"22-byte parameter answer", [](Kermit* k, Harness&) { return ack(k, 0, init_answer(94, 9000, 22)); }, false,
         "[E][Kermit] Invalid ACK packet size: 22", true},
        {"limits too small to send with", [](Kermit* k, Harness&) { return ack(k, 0, init_answer(5, 9024)); }, false,
         "[E][Kermit] Unusable peer limits: max len 5, max ext len 9024", false},
        // The name packet's length field would be 13: beyond what the peer takes.
        {"limits too small for the name packet", [](Kermit* k, Harness&) { return ack(k, 0, init_answer(12, 9024)); },
         false, "[E][Kermit] Unusable peer limits: max len 12, max ext len 9024", false},
        {"error packet", [](Kermit* k, Harness&) { return feed(k, sim::kermit_wire_packet(0, 'E', bytes_of("no"))); },
         false, "[E][Kermit] Unsupported packet type: 'E' (45h)", false},
        {"bad check is ignored",
         [](Kermit* k, Harness&) {
             Bytes p = sim::kermit_wire_packet(0, 'Y', init_answer(94, 9024));
             // The check sits just before the closing CR. Flipping its lowest bit leaves the
             // framing intact, so only the check comparison can reject the packet. It is dropped
             // without an error, and the receiver side waits for the next mark.
             p[p.size() - 2] ^= 1;
             return feed(k, p) && k->rx.state == KermitPacketStateWaitMark;
         },
         true, "[E][Kermit] Checksum mismatch", false},
        {"noise before the mark", [](Kermit* k, Harness&) { return feed(k, bytes_of("\r\nxyz\x7f")) && ack(k, 0, init_answer(94, 9024)); },
         true, "[I][Kermit] Established max len: 94", true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE(
            [&c] {
                Harness h;
                Kermit* k = kermit_alloc(&kIo, &h);
                ASSERT_TRUE(kermit_start(k, 2));
                // Takes the Send-Init away, so that the packets looked at after the step are those
                // the step caused.
                h.take();
                EXPECT_EQ(c.step(k, h), c.expected);
                auto after = h.take();
                // The emptiness test comes first because most refusals send nothing, and after[0]
                // would then not exist.
                EXPECT_EQ(!after.empty() && after[0].type == 'F', c.still_sends_file_packet);
                kermit_free(k);
            },
            [&c](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr(c.log)); });
    }
}

TEST(Kermit, NegotiatedMaximumBoundsWhatIsAccepted) {
    EXPECT_ON_DEVICE(
        [] {
            Harness h;
            Kermit* k = kermit_alloc(&kIo, &h);
            ASSERT_TRUE(kermit_start(k, 2));
            ASSERT_TRUE(ack(k, 0, init_answer(40, 9024)));
            // 37 data bytes: LEN 40 is still within the peer's maximum.
            ASSERT_TRUE(ack(k, 1, Bytes(37, 'x')));
            EXPECT_FALSE(ack(k, 2, Bytes(38, 'x')));
            EXPECT_EQ(k->rx.state, KermitPacketStateError);
            // This packet is well formed and short, so the refusal comes from the state left by
            // the one before.
            EXPECT_FALSE(ack(k, 2)) << "only a reset leaves the error state";
            kermit_free(k);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[E][Kermit] Invalid packet length: 41 > 40"));
            EXPECT_THAT(log, HasSubstr("[E][Kermit] Error state"));
            EXPECT_THAT(log, HasSubstr("[E][Kermit] Invalid state: 0"));
        });
}

TEST(Kermit, MalformedPacketsFromThePeer) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* log; // null: no log line of its own
    };
    Bytes good = sim::kermit_wire_packet(0, 'Y', init_answer(94, 9024));
    // Keeps the index used for early_cr inside the packet and clear of the final CR.
    ASSERT_GT(good.size(), 7u);
    Bytes bad_end = good;
    bad_end[good.size() - 1] = 'X';
    Bytes early_cr = good;
    // Index 4 is the first data byte, so this replaces the third parameter.
    early_cr[6] = 0x0D; // inside the data field
    // The length byte is the count plus 32. A space gives 0, below the 3 that sequence, type and
    // check need, so the extended form is refused at its length byte. 0x7F gives 95, one past the
    // limit of 94. 0x05 gives -27, which wraps to 229 in eight bits and so fails the same upper
    // limit.
    std::vector<Case> cases = {
        {"extended form", {0x01, ' ', ' ', 'Y', '!', '!', '#', 'x', '\r'}, "[E][Kermit] Invalid packet length: 0 < 3"},
        {"length past 94", {0x01, 0x7F}, "[E][Kermit] Invalid packet length: 95 > 94"},
        {"length byte below space", {0x01, 0x05}, "[E][Kermit] Invalid packet length: 229 > 94"},
        {"end is not CR", bad_end, "[E][Kermit] Invalid end of packet"},
        {"CR inside the data", early_cr, nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE(
            [&c] {
                Harness h;
                Kermit* k = kermit_alloc(&kIo, &h);
                ASSERT_TRUE(kermit_start(k, 2));
                EXPECT_FALSE(feed(k, c.bytes));
                EXPECT_EQ(k->rx.state, KermitPacketStateError);
                // The error state lasts until this call, which also returns the file transfer to
                // idle, so the object is ready for a new start.
                kermit_reset_state(k);
                EXPECT_EQ(k->rx.state, KermitPacketStateWaitMark);
                EXPECT_EQ(k->file_transfer_state, KermitFileTransferStateIdle);
                kermit_free(k);
            },
            [&c](const Outcome& o) {
                if(c.log) { EXPECT_THAT(plain(o.log), HasSubstr(c.log)); }
                // None of these packets may have been taken as the parameter answer, not even
                // those built from a good one.
                EXPECT_THAT(plain(o.log), Not(HasSubstr("Established")));
            });
    }
}

TEST(Kermit, SenderSideFailures) {
    EXPECT_ON_DEVICE(
        [] {
            // The Send-Init did not go out whole: nothing is kept, a NAK has
            // nothing to repeat.
            Harness h;
            // The Send-Init is the first send call.
            h.short_send_at = 0;
            Kermit* k = kermit_alloc(&kIo, &h);
            EXPECT_FALSE(kermit_start(k, 2));
            EXPECT_EQ(k->last_packet, nullptr);
            EXPECT_FALSE(feed(k, sim::kermit_wire_packet(0, 'N', {})));
            kermit_free(k);

            // A file that cannot be read ends the transfer instead of
            // announcing its end.
            Harness r;
            r.file = Bytes(100, 'a');
            r.read_fails = true;
            k = kermit_alloc(&kIo, &r);
            ASSERT_TRUE(kermit_start(k, 2));
            // Succeeds although reading is set to fail: the answer to the Send-Init brings out
            // only the name packet, and the file is first read when that one is acknowledged.
            ASSERT_TRUE(ack(k, 0, init_answer(94, 9024)));
            EXPECT_FALSE(ack(k, 1));
            // The end-of-file packet must be absent, or the receiver would keep an incomplete file
            // as a finished one.
            EXPECT_EQ(types_of(r.take()), "SF");
            kermit_free(k);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[E][Kermit] NAK received with no packet to retransmit"));
            EXPECT_THAT(log, HasSubstr("[E][Kermit] File read error: -1"));
            EXPECT_THAT(log, Not(HasSubstr("EOF packet")));
        });
}

TEST(Kermit, StartingTwiceIsAProgrammingError) {
    EXPECT_ON_DEVICE(
        [] {
            Harness h;
            Kermit* k = kermit_alloc(&kIo, &h);
            kermit_start(k, 2);
            // Ends the device run in a crash, so nothing after it executes, and that is why k is
            // not freed here. The failure below is reached only if the call comes back.
            kermit_start(k, 2);
            ADD_FAILURE() << "the second start returned";
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
        device_test::expecting(device_test::Ending::CrashReset));
}
