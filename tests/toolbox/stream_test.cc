// Streams over files of the storage service on the simulated card: both
// kinds (file and buffered) against a plain in-memory model under random
// operations, line reading, character search, copy, clean and
// delete-and-insert; the buffered stream's cache; the CRC of a file.
#include "test_data.h"

#include <storage_test_support.h>
#include <toolbox/crc32_calc_file.h>
#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/stream/file_stream.h>
#include <toolbox/stream/stream.h>

#include <gmock/gmock.h>
#include <zlib.h>

#include <random>

using device_test::Outcome;
using device_test::plain;
using storage_test::get_file;
using storage_test::put_file;
using storage_test::start_services;
using storage_test::with_card;
using ::testing::HasSubstr;
using test_data::Bytes;

namespace {

// The calls that differ between the two kinds of stream. All else goes through the common stream_
// functions, so one test body serves both.
struct Kind {
    const char* name;
    Stream* (*alloc)(Storage*);
    bool (*open)(Stream*, const char*, FS_AccessMode, FS_OpenMode);
    bool (*close)(Stream*);
};

// Lets gtest name the parameter in a failure message, where it would otherwise dump the pointers.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kFile{"file", file_stream_alloc, file_stream_open, file_stream_close};
const Kind kBuffered{"buffered", buffered_file_stream_alloc, buffered_file_stream_open, buffered_file_stream_close};

// A fresh card for each test: what a run writes stays on its image.
std::string card() {
    // Asks gtest for the running test, so this has to be called from within a test body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterised names contain slashes, which would be read as directories. Kinds/Streams and
    // CopyCleanAndRewind/file become Kinds_Streams_CopyCleanAndRewind_file.
    std::replace(name.begin(), name.end(), '/', '_');
    return storage_test::make_card(name);
}

// Writes the content to the path first and then opens it, so a file of that name is replaced. The
// stream starts at position 0 and belongs to the caller, who must free it. A failed step is
// recorded but the stream is still returned.
Stream* open_stream(const Kind& kind, Storage* storage, const char* path, const Bytes& content,
                    FS_AccessMode access = FSAM_READ_WRITE) {
    EXPECT_TRUE(put_file(storage, path, content));
    Stream* s = kind.alloc(storage);
    EXPECT_TRUE(kind.open(s, path, access, FSOM_OPEN_EXISTING)) << path;
    return s;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Copies the text, so the result stays as it is when the next line is read into the same string.
std::string text_of(const QuorString* s) { return quor_string_get_cstr(s); }

class Streams : public ::testing::TestWithParam<Kind> {};

} // namespace

// Random reads, writes and seeks, each checked against a vector and a
// position that behave as the stream promises: a seek outside the data
// fails and leaves the position at the nearer end.
TEST_P(Streams, BehaveLikeTheModelUnderRandomOperations) {
    const Kind kind = GetParam();
    EXPECT_ON_DEVICE(
        [kind] {
            Storage* storage = start_services();
            // Fixed seeds make a failure repeatable, and the text in `at` tells which step of
            // which run to look at.
            for(uint32_t seed : {1u, 2u, 3u}) {
                std::mt19937 rng(seed);
                Bytes model = test_data::sample("random", 3000 + rng() % 3000, seed);
                size_t pos = 0;
                Stream* s = open_stream(kind, storage, "/ext/model.bin", model);
                for(int step = 0; step < 300; step++) {
                    const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
                    // Of six values two read, one writes and three seek, so the position jumps
                    // often and a buffered stream has to leave its block again and again.
                    switch(rng() % 6) {
                    case 0:
                    case 1: { // read
                        // Half of the reads are below 40 bytes and half go up to 2499, so some
                        // stay within a cached block and others cannot. A length of 0 is possible
                        // and must return 0.
                        const size_t n = rng() % 2 ? rng() % 40 : rng() % 2500;
                        Bytes got(n);
                        // A read near the end is short: with 10 bytes left a request for 40 must
                        // return 10.
                        const size_t want = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                        ASSERT_EQ(stream_read(s, got.data(), n), want) << at;
                        ASSERT_TRUE(std::equal(got.begin(), got.begin() + want, model.begin() + pos)) << at;
                        pos += want;
                        break;
                    }
                    case 2: { // write
                        const Bytes data = test_data::sample("text", rng() % 1500, step);
                        ASSERT_EQ(stream_write(s, data.data(), data.size()), data.size()) << at;
                        // A write may begin inside the data and run past the end. It overwrites
                        // what is there and extends the file by the rest; since pos never exceeds
                        // the size, no hole can appear.
                        if(model.size() < pos + data.size()) model.resize(pos + data.size());
                        std::copy(data.begin(), data.end(), model.begin() + pos);
                        pos += data.size();
                        break;
                    }
                    default: { // seek
                        // Relies on the three StreamOffset values being 0, 1 and 2. The offsets
                        // run from -4500 to 4499, far enough to miss the data at both ends.
                        const StreamOffset type = StreamOffset(rng() % 3);
                        const int32_t offset = int32_t(rng() % 9000) - 4500;
                        const int64_t base = type == StreamOffsetFromStart ? 0
                                             : type == StreamOffsetFromCurrent ? int64_t(pos)
                                                                               : int64_t(model.size());
                        // Signed 64-bit arithmetic lets the target go below zero without wrapping
                        // round.
                        const int64_t target = base + offset;
                        // The position just after the last byte is still a valid target.
                        const bool inside = target >= 0 && target <= int64_t(model.size());
                        ASSERT_EQ(stream_seek(s, offset, type), inside) << at << " type " << type << " offset " << offset;
                        // A refused seek moves as well: from position 100 an offset of -300 gives
                        // target -200, so the call returns false and the stream stands at 0.
                        pos = size_t(std::clamp<int64_t>(target, 0, int64_t(model.size())));
                    }
                    }
                    ASSERT_EQ(stream_tell(s), pos) << at;
                    ASSERT_EQ(stream_size(s), model.size()) << at;
                    // End of file is a matter of position alone; it holds as soon as the last byte
                    // is consumed, with no further read needed.
                    ASSERT_EQ(stream_eof(s), pos == model.size()) << at;
                }
                // The file is compared after closing, because a buffered stream may hold written
                // bytes back until then.
                EXPECT_TRUE(kind.close(s));
                stream_free(s);
                EXPECT_EQ(get_file(storage, "/ext/model.bin"), model) << "seed " << seed;
            }
        },
        {}, with_card(card()));
}

TEST_P(Streams, ReadLineKeepsTheLineFeedAndDropsCarriageReturns) {
    const Kind kind = GetParam();
    EXPECT_ON_DEVICE(
        [kind] {
            Storage* storage = start_services();
            const std::string long_line(100, 'x');
            // Covers a CR LF pair, a plain LF, an empty line, a long line, and a last line with a
            // stray CR in front and no line feed behind.
            const std::string text = "ab\r\ncd\n\n" + long_line + "\r\n\rlast";
            Stream* s = open_stream(kind, storage, "/ext/lines.txt", bytes_of(text));
            QuorString* line = quor_string_alloc();
            // A null line stands for the long one. Positions count the dropped carriage returns
            // too: "ab" with CR and LF ends at 4, and the long line starts at 8 and takes 102
            // bytes, hence 110.
            const struct {
                const char* line;
                size_t position_after;
            } expected[] = {
                {"ab\n", 4}, {"cd\n", 7}, {"\n", 8}, {nullptr, 110}, {"last", text.size()},
            };
            for(auto& e : expected) {
                // The last line also counts as a success although no line feed ends it.
                EXPECT_TRUE(stream_read_line(s, line));
                EXPECT_EQ(text_of(line), e.line ? e.line : long_line + "\n");
                EXPECT_EQ(stream_tell(s), e.position_after);
            }
            // With nothing left the call returns false and empties the string, so the previous
            // line does not linger in it.
            EXPECT_FALSE(stream_read_line(s, line));
            EXPECT_EQ(text_of(line), "");
            stream_free(s);
            quor_string_free(line);
        },
        {}, with_card(card()));
}

TEST_P(Streams, SeekToCharSkipsTheCurrentByteAndRestoresOnFailure) {
    const Kind kind = GetParam();
    EXPECT_ON_DEVICE(
        [kind] {
            Storage* storage = start_services();
            // Line feeds at 3, 40 and 95; 'q' only at 60.
            Bytes data(100, '.');
            data[3] = data[40] = data[95] = '\n';
            data[60] = 'q';
            Stream* s = open_stream(kind, storage, "/ext/chars.txt", data);
            // Where to start, what to look for and where the stream must stand afterwards. When
            // nothing is found, `at` equals `from`. The last entry passes a direction that is
            // neither forward nor backward, which must fail without moving.
            const struct {
                size_t from;
                char c;
                StreamDirection direction;
                bool found;
                size_t at;
            } cases[] = {
                {0, '\n', StreamDirectionForward, true, 3},
                {3, '\n', StreamDirectionForward, true, 40}, // the current byte is not examined
                {41, '\n', StreamDirectionForward, true, 95}, // more than one 32-byte chunk away
                {96, '\n', StreamDirectionForward, false, 96},
                {60, 'q', StreamDirectionForward, false, 60}, // only at the current position
                {99, '\n', StreamDirectionBackward, true, 95},
                {95, '\n', StreamDirectionBackward, true, 40},
                {39, '\n', StreamDirectionBackward, true, 3},
                {3, '\n', StreamDirectionBackward, false, 3},
                {0, '.', StreamDirectionBackward, false, 0},
                {60, 'q', StreamDirectionBackward, false, 60},
                {61, 'q', StreamDirectionBackward, true, 60},
                {100, '\n', StreamDirectionBackward, true, 95}, // from the end
                {100, '.', StreamDirectionForward, false, 100},
                {10, '.', StreamDirection(7), false, 10},
            };
            for(auto& c : cases) {
                // Each case sets its own start, so the entries do not depend on their order.
                // Position 100 is the end of the data and still a valid place to start from.
                ASSERT_TRUE(stream_seek(s, int32_t(c.from), StreamOffsetFromStart));
                EXPECT_EQ(stream_seek_to_char(s, c.c, c.direction), c.found) << c.from << " " << int(c.c);
                // After a hit the stream stands on the character itself, not behind it, so a
                // following read returns that character.
                EXPECT_EQ(stream_tell(s), c.at) << c.from << " " << int(c.c);
            }
            stream_free(s);
        },
        {}, with_card(card()));
}

TEST_P(Streams, DeleteAndInsertThroughAScratchFileThatIsAlwaysRemoved) {
    const Kind kind = GetParam();
    EXPECT_ON_DEVICE(
        [kind] {
            Storage* storage = start_services();
            struct Insert {
                // What the callback writes, and the result it then reports to the stream.
                const char* text;
                bool ok;
            };
            // Each case starts again from "0123456789". In the first one, position 3 with 2 bytes
            // deleted keeps "012", drops "34", puts in "abc" and continues with "56789". The
            // position afterwards is 6, just behind the inserted text.
            const struct Case {
                size_t position;
                size_t delete_size;
                const Insert* insert; // null: no callback
                bool result;
                const char* after;
                size_t position_after;
            } cases[] = {
                {3, 2, new Insert{"abc", true}, true, "012abc56789", 6},
                {3, 0, new Insert{"X", true}, true, "012X3456789", 4},
                {3, 4, nullptr, true, "012789", 3},
                {7, 100, new Insert{"end", true}, true, "0123456end", 10}, // deletes only to the end
                {10, 5, new Insert{"+", true}, true, "0123456789+", 11},
                {0, 10, new Insert{"", true}, true, "", 0},
                {5, 1, new Insert{"zz", false}, false, "0123456789", 0}, // refused: file untouched
            };
            for(const Case& c : cases) {
                Stream* s = open_stream(kind, storage, "/ext/edit.txt", bytes_of("0123456789"));
                ASSERT_TRUE(stream_seek(s, int32_t(c.position), StreamOffsetFromStart));
                StreamWriteCB cb = nullptr;
                if(c.insert) {
                    // Captures nothing, since it has to convert to a plain function pointer; the
                    // text arrives through the context.
                    cb = [](Stream* scratch, const void* ctx) {
                        auto* in = static_cast<const Insert*>(ctx);
                        const size_t n = std::strlen(in->text);
                        // The refusing case writes its "zz" first and then returns false. So there
                        // is something in the scratch file that must not find its way into the
                        // edited one.
                        return stream_write(scratch, reinterpret_cast<const uint8_t*>(in->text), n) == n && in->ok;
                    };
                }
                EXPECT_EQ(stream_delete_and_insert(s, c.delete_size, cb, c.insert), c.result) << c.after;
                // After a refusal the position is not checked.
                if(c.result) {
                    EXPECT_EQ(stream_tell(s), c.position_after) << c.after;
                }
                EXPECT_TRUE(kind.close(s));
                stream_free(s);
                const Bytes got = get_file(storage, "/ext/edit.txt");
                EXPECT_EQ(std::string(got.begin(), got.end()), c.after);
                // Holds after a success and after a refusal alike, so a failed edit leaves no
                // scratch file behind either.
                EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch.pad", nullptr), FSE_NOT_EXIST) << c.after;
                // The table allocates a separate Insert for each case that has one; deleting null
                // in the other case does nothing.
                delete c.insert;
            }

            // A scratch name already taken is left alone; the next free one is used.
            ASSERT_TRUE(put_file(storage, "/ext/.scratch.pad", bytes_of("keep")));
            Stream* s = open_stream(kind, storage, "/ext/edit.txt", bytes_of("abc"));
            // The stream was just opened and stands at 0, so the deleted byte is the "a".
            EXPECT_TRUE(stream_delete_and_insert(s, 1, nullptr, nullptr));
            stream_free(s);
            EXPECT_EQ(get_file(storage, "/ext/edit.txt"), bytes_of("bc"));
            EXPECT_EQ(get_file(storage, "/ext/.scratch.pad"), bytes_of("keep"));
            // The second scratch name must be gone again, while the file that held the first one
            // keeps its content.
            EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch1.pad", nullptr), FSE_NOT_EXIST);
        },
        {}, with_card(card()));
}

TEST_P(Streams, CopyCleanAndRewind) {
    const Kind kind = GetParam();
    EXPECT_ON_DEVICE(
        [kind] {
            Storage* storage = start_services();
            const Bytes data = test_data::sample("mixed", 5000);
            Stream* src = open_stream(kind, storage, "/ext/copy_src.bin", data);
            Stream* dst = open_stream(kind, storage, "/ext/copy_dst.bin", {});
            ASSERT_TRUE(stream_seek(src, 1000, StreamOffsetFromStart));
            // 3000 bytes are five chunks of 512 and one of 440. Here the last chunk arrives in
            // full, so all of it counts.
            EXPECT_EQ(stream_copy(src, dst, 3000), 3000u);
            EXPECT_EQ(stream_tell(src), 4000u);
            // Only whole chunks count: 1000 bytes remain, the second
            // 512-byte chunk comes back short.
            EXPECT_EQ(stream_copy(src, dst, 2000), 512u);
            EXPECT_TRUE(stream_rewind(dst));
            EXPECT_EQ(stream_tell(dst), 0u);
            EXPECT_TRUE(kind.close(dst));
            // The file holds 3000 bytes from the first copy and 512 from the second, that is
            // source bytes 1000 to 4511. The short chunk of 488 was not written.
            EXPECT_EQ(get_file(storage, "/ext/copy_dst.bin"), Bytes(data.begin() + 1000, data.begin() + 4512));

            // Cleaning cuts the data off and does not just move the position: size and position
            // are both 0, and the file on the card is empty after the close.
            stream_clean(src);
            EXPECT_EQ(stream_size(src), 0u);
            EXPECT_EQ(stream_tell(src), 0u);
            EXPECT_TRUE(stream_eof(src));
            EXPECT_TRUE(kind.close(src));
            EXPECT_TRUE(get_file(storage, "/ext/copy_src.bin").empty());
            stream_free(src);
            stream_free(dst);
        },
        {}, with_card(card()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Streams, ::testing::Values(kFile, kBuffered),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

TEST(BufferedStream, ReadsTheSameBytesAsTheFileStreamAndSkipsTheStorageWhenItCan) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            const Bytes data = test_data::sample("random", 5000);
            Stream* plain_stream = open_stream(kFile, storage, "/ext/buffered.bin", data, FSAM_READ);
            Stream* buffered = kBuffered.alloc(storage);
            // Opened directly and not through open_stream, which would write the file again while
            // the first stream has it open.
            ASSERT_TRUE(kBuffered.open(buffered, "/ext/buffered.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            size_t consumed = 0;
            // The sizes fall below, on and above 1024. The first six add up to 4179, so the last
            // request for 3000 gets the remaining 821.
            for(size_t n : {100, 1000, 7, 1024, 1, 2047, 3000}) {
                Bytes a(n), b(n);
                const size_t got = stream_read(buffered, b.data(), n);
                EXPECT_EQ(stream_read(plain_stream, a.data(), n), got);
                // Compares whole buffers. The part behind a short read is still zero in both, so a
                // stray write there would show up too.
                EXPECT_EQ(a, b) << "after " << consumed;
                consumed += got;
                EXPECT_EQ(stream_tell(buffered), consumed);
            }
            EXPECT_EQ(consumed, data.size());

            // Moves inside the cached block are served from the cache: no
            // request reaches the storage thread (no scheduling point).
            ASSERT_TRUE(stream_seek(buffered, 2000, StreamOffsetFromStart));
            uint8_t one;
            ASSERT_EQ(stream_read(buffered, &one, 1), 1u);
            // Taken after the one-byte read at 2000, which loads the block and may well go to the
            // storage.
            const uint64_t before = host_kernel::progress_counter();
            EXPECT_TRUE(stream_seek(buffered, 0, StreamOffsetFromCurrent));
            EXPECT_TRUE(stream_seek(buffered, -1, StreamOffsetFromCurrent));
            // From 2001 the three moves lead to 2001, 2000 and 2500, so the read that follows
            // returns byte 2500.
            EXPECT_TRUE(stream_seek(buffered, 500, StreamOffsetFromCurrent));
            EXPECT_EQ(stream_read(buffered, &one, 1), 1u);
            EXPECT_EQ(host_kernel::progress_counter(), before);
            EXPECT_EQ(one, data[2500]);
            stream_free(buffered);
            stream_free(plain_stream);
        },
        {}, with_card(card()));
}

TEST(BufferedStream, PendingWritesReachTheFileAtSyncCloseAndFree) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            const Bytes head = test_data::sample("text", 300);
            // Round 0 syncs and then closes, round 1 closes, and round 2 goes straight to
            // stream_free, which must write the pending data by itself.
            for(int how = 0; how < 3; how++) {
                Stream* s = kBuffered.alloc(storage);
                // Creating the file anew empties it, so bytes from the previous round cannot make
                // a lost write look right.
                ASSERT_TRUE(kBuffered.open(s, "/ext/pending.txt", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
                EXPECT_EQ(stream_write(s, head.data(), head.size()), head.size());
                EXPECT_EQ(stream_size(s), head.size()) << "the pending block counts";
                EXPECT_TRUE(stream_eof(s));
                // A backward move inside the pending block, then an overwrite.
                EXPECT_TRUE(stream_seek(s, -100, StreamOffsetFromCurrent));
                // 100 back from 300 is 200, so the two letters replace bytes 200 and 201 and the
                // size stays 300.
                EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>("XY"), 2), 2u);
                EXPECT_FALSE(stream_eof(s));
                Bytes want = head;
                want[200] = 'X';
                want[201] = 'Y';
                if(how == 0) {
                    EXPECT_TRUE(buffered_file_stream_sync(s));
                    // A sync writes the block out but must not move the caller's position, which
                    // is 202 after the overwrite.
                    EXPECT_EQ(stream_tell(s), 202u);
                    EXPECT_TRUE(kBuffered.close(s));
                } else if(how == 1) {
                    EXPECT_TRUE(kBuffered.close(s));
                }
                stream_free(s);
                EXPECT_EQ(get_file(storage, "/ext/pending.txt"), want) << how;
            }
        },
        {}, with_card(card()));
}

TEST(Crc32File, MatchesZlibAndReportsProgressEvery512Bytes) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // Two full blocks of 512 and a rest of 276, so the last block is a partial one.
            const Bytes data = test_data::sample("mixed", 1300);
            ASSERT_TRUE(put_file(storage, "/ext/crc.bin", data));
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            uint8_t skip[100];
            // Moves the file position to 100. A CRC that started from there would differ from the
            // one zlib computes over all the data.
            storage_file_read(f, skip, sizeof skip); // the CRC starts from the beginning anyway
            std::vector<int> progress;
            const uint32_t crc = crc32_calc_file(
                f, [](uint8_t p, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(p); }, &progress);
            EXPECT_EQ(crc, uint32_t(crc32(0, data.data(), uInt(data.size()))));
            // In whole percent these are 39 and 78. The partial block at the end gives no report,
            // so 100 is not reached here.
            EXPECT_EQ(progress, (std::vector<int>{512 * 100 / 1300, 1024 * 100 / 1300}));
            // The first pass left the file read through, so an equal result shows that a second
            // call starts over. The callback may be null.
            EXPECT_EQ(crc32_calc_file(f, nullptr, nullptr), crc);
            storage_file_free(f);
        },
        {}, with_card(card()));
}

TEST(StreamMisuse, AFileStreamCallOnAnotherKindIsAFatalCheck) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            Stream* s = buffered_file_stream_alloc(storage);
            // The stream is of the buffered kind, so the file stream's open must stop at its type
            // check. The failure after it is recorded only if the call returns.
            file_stream_open(s, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING);
            ADD_FAILURE() << "returned";
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
        device_test::expecting(device_test::Ending::CrashReset, with_card(card())));
}
