// Tar kit: our writer through our reader, malformed and truncated headers,
// meta entries (long names, pax headers) and sparse files, refused entry
// types, failing streams and the forward-only walk.
#include <test_data.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "mem_stream.h"
#include "microtar.h"

using Bytes = std::vector<uint8_t>;

// The tests rely on these values: success is zero, errors are negative, and the two entry types
// are the characters '0' and '5' that stand in the header's type byte.
static_assert(MTAR_ESUCCESS == 0 && MTAR_EREADFAIL == -3 && MTAR_EWRITEFAIL == -4 && MTAR_ESEEKFAIL == -5 &&
              MTAR_ENULLRECORD == -8 && MTAR_TREG == 48 && MTAR_TDIR == 53);

namespace {

// Serves both as input for write_archive and as what collect gathers, so a round trip is checked
// by comparing two vectors. The defaults match a plain file, which keeps the initializer lists
// short; mtime is written but not kept here.
struct Entry {
    std::string name;
    uint32_t type = MTAR_TREG;
    Bytes data;
    std::string linkname;
    uint32_t mode = 0644;
    bool operator==(const Entry& o) const {
        return name == o.name && type == o.type && data == o.data && linkname == o.linkname && mode == o.mode;
    }
};

// Used by gtest when a comparison fails. Data is shown by its length only, since an entry can hold
// 70001 bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.name << " type " << char(e.type) << " " << e.data.size() << " bytes}";
}

using test_data::pattern;

// Runs the writer in the order it demands: header, all announced data, next header, and finalize
// only after the last entry is complete. Failures are recorded with EXPECT, so the caller gets an
// archive back even after one.
Bytes write_archive(const std::vector<Entry>& entries) {
    MemStream s;
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, 'w', &kMemOps, &s), MTAR_ESUCCESS);
    for(const Entry& e : entries) {
        // The zero fill is what terminates the names: strncpy copies at most one byte less than
        // the field and adds no NUL to a string it cuts.
        mtar_header_t h{};
        strncpy(h.name, e.name.c_str(), sizeof h.name - 1);
        strncpy(h.linkname, e.linkname.c_str(), sizeof h.linkname - 1);
        h.type = e.type;
        h.mode = e.mode;
        h.size = static_cast<uint32_t>(e.data.size());
        h.mtime = 1700000000;
        EXPECT_EQ(mtar_write_header(&tar, &h), MTAR_ESUCCESS) << e.name;
        // Odd pieces, so that the padding logic sees partial writes.
        for(size_t done = 0; done < e.data.size();) {
            // For 70001 bytes this gives 210 pieces of 333 and a last one of 71; for 512 bytes it
            // gives 333 and 179, so pieces do not line up with the 512-byte records.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(333, e.data.size() - done));
            EXPECT_EQ(mtar_write_data(&tar, e.data.data() + done, n), MTAR_ESUCCESS);
            done += n;
        }
    }
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    return s.data;
}

struct Walk {
    // What mtar_foreach returned: a reader code, or 1000 when collect itself gave up.
    int result = 0;
    std::vector<Entry> entries;
};

// Copies the names out of the header and reads the entry to its end in pieces of 100 bytes. An
// entry is stored only when its data is complete, so a walk that breaks off in the data leaves no
// trace of that entry.
int collect(mtar_t* tar, const mtar_header_t* h, void* arg) {
    auto* w = static_cast<Walk*>(arg);
    Entry e{h->name, h->type, {}, h->linkname, h->mode};
    uint8_t buf[100];
    while(!mtar_eof_data(tar)) {
        const int n = mtar_read_data(tar, buf, sizeof buf);
        // Zero bytes before the end of the data means the stream ran out. Read errors take the
        // same way out, and 1000 cannot be mistaken for one of the reader's codes, which are zero
        // or negative.
        if(n <= 0) return 1000;  // reported as the walk's result
        e.data.insert(e.data.end(), buf, buf + n);
    }
    EXPECT_EQ(e.data.size(), h->size);
    w->entries.push_back(e);
    return 0;
}

// Works on the caller's stream, so that failure switches set on it stay in force and its counters
// can be looked at afterwards. The same stream may be walked repeatedly.
Walk walk(MemStream& s) {
    mtar_t tar;
    Walk w;
    EXPECT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
    w.result = mtar_foreach(&tar, collect, &w);
    EXPECT_FALSE(s.seeked_backwards);
    return w;
}

// Walks a copy of the archive in a fresh stream with no failure switched on.
Walk walk(const Bytes& archive) {
    MemStream s;
    s.data = archive;
    return walk(s);
}

// Header field offsets.
constexpr size_t kName = 0, kMode = 100, kSize = 124, kChksum = 148, kType = 156, kLink = 157, kMagic = 257,
                 kPrefix = 345;

// The checksum counts its own eight bytes as spaces, so they must be blanked before summing. The
// largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits the six digits; a NUL
// follows them and the eighth byte stays a space.
void fix_checksum(uint8_t* rec) {
    memset(rec + kChksum, ' ', 8);
    unsigned sum = 0;
    for(int i = 0; i < 512; i++) sum += rec[i];
    snprintf(reinterpret_cast<char*>(rec + kChksum), 8, "%06o", sum);
}

// Pads a short value with NULs, while a value that fills the field leaves it without a terminator.
// The checksum is stale afterwards, so callers run fix_checksum unless the bad sum is what they
// want.
void set_field(uint8_t* rec, size_t off, size_t len, const std::string& v) {
    memset(rec + off, 0, len);
    memcpy(rec + off, v.data(), std::min(len, v.size()));
}

// The sizes cover no data, exactly one and two records, and 70001 bytes, which is 136 records and
// 369 bytes and so needs 143 bytes of padding. The last name has 221 characters and fits only when
// split at its slash into 120 and 100. Other tests use index 5, so keep the order.
const std::vector<Entry> kSampleEntries = {
    {"data/", MTAR_TDIR, {}, "", 0755},
    {"data/hello.txt", MTAR_TREG, {'h', 'e', 'l', 'l', 'o', '\n'}},
    {"data/empty", MTAR_TREG, {}},
    {"data/one_block.bin", MTAR_TREG, pattern(512, 1)},
    {"data/two_blocks.bin", MTAR_TREG, pattern(1024, 2)},
    {"data/odd.bin", MTAR_TREG, pattern(70001, 3)},
    {"link", MTAR_TSYM, {}, "data/hello.txt", 0777},
    {std::string(120, 'p') + "/" + std::string(100, 'n'), MTAR_TREG, pattern(10, 4)},
};

TEST(MicrotarTest, WriterOutputReadsBack) {
    const Bytes archive = write_archive(kSampleEntries);
    EXPECT_EQ(archive.size() % 512, 0u);
    // The end mark is two whole records of zeros.
    EXPECT_EQ(Bytes(archive.end() - 1024, archive.end()), Bytes(1024, 0));
    const Walk w = walk(archive);
    EXPECT_EQ(w.result, MTAR_ESUCCESS);
    EXPECT_EQ(w.entries, kSampleEntries);
}

TEST(MicrotarTest, WalksForwardOnlyAndFindsEntries) {
    MemStream s;
    s.data = write_archive(kSampleEntries);
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
    // Read part of an entry's data, then move on: the rest is skipped forward.
    mtar_header_t h;
    ASSERT_EQ(mtar_find(&tar, "data/odd.bin", &h), MTAR_ESUCCESS);
    EXPECT_EQ(h.size, 70001u);
    uint8_t buf[1000];
    // This leaves 69001 bytes and the padding unread, which mtar_next has to pass to land on the
    // next header.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 1000);
    EXPECT_EQ(Bytes(buf, buf + 1000), Bytes(kSampleEntries[5].data.begin(), kSampleEntries[5].data.begin() + 1000));
    EXPECT_FALSE(mtar_eof_data(&tar));
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "link");
    EXPECT_STREQ(h.linkname, "data/hello.txt");
    // Reading the header again does not go back to the stream.
    const int seeks = s.seeks;
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "link");
    EXPECT_EQ(s.seeks, seeks);
    // find rewinds.
    EXPECT_EQ(mtar_find(&tar, "data/hello.txt", nullptr), MTAR_ESUCCESS);
    // The read is limited by the entry's size and not by the buffer, so neither padding nor the
    // next header comes through. At the end of the data a read gives 0, not an error.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 6);
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 0);
    EXPECT_TRUE(mtar_eof_data(&tar));
    EXPECT_EQ(mtar_find(&tar, "data/missing", nullptr), MTAR_ENOTFOUND);
    EXPECT_FALSE(s.seeked_backwards);

    // A walk whose callback reads nothing still lands on every header.
    int count = 0;
    auto skip_all = [](mtar_t*, const mtar_header_t*, void* arg) {
        ++*static_cast<int*>(arg);
        return 0;
    };
    // The failed find before this left the reader at the end of the archive, so the full count
    // also shows that a walk starts from the beginning.
    EXPECT_EQ(mtar_foreach(&tar, skip_all, &count), MTAR_ESUCCESS);
    EXPECT_EQ(count, static_cast<int>(kSampleEntries.size()));
    // The first non-zero callback result ends the walk.
    auto stop_at_third = [](mtar_t*, const mtar_header_t*, void* arg) { return ++*static_cast<int*>(arg) == 3 ? 42 : 0; };
    count = 0;
    EXPECT_EQ(mtar_foreach(&tar, stop_at_third, &count), 42);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(s.seeked_backwards);
}

// One regular file, "file.txt" with 1000 bytes, as the base of the
// corruption cases; mutate() works on its header record.
struct Corruption {
    const char* what;
    // Gets the whole archive and not just the header, because some cases shorten, empty or replace
    // it.
    void (*mutate)(Bytes& archive);
    int walk_result;
    uint32_t size_seen;  // when the walk gets as far as the callback
};

// The layout explains the cut points below: header up to 512, data padded to 1536, then two zero
// records up to 2560. Cutting at 300 splits the header, at 1536 removes the end mark, and at 2048
// leaves one zero record.
Bytes one_file() {
    return write_archive({{"file.txt", MTAR_TREG, pattern(1000, 9)}});
}

TEST(MicrotarTest, MalformedAndTruncatedArchivesGiveErrors) {
    // Cases that damage a field repair the checksum afterwards, or the walk would stop at the sum
    // and never reach the field. Octal 37777777777 is 4294967295, which still fits 32 bits, but
    // the header behind that much data would not have a 32-bit offset.
    const Corruption cases[] = {
        {"byte changed, checksum not", [](Bytes& a) { a[3] ^= 1; }, MTAR_EBADCHKSUM, 0},
        {"checksum field not a number", [](Bytes& a) { set_field(a.data(), kChksum, 8, "zzzzzz"); }, MTAR_EBADCHKSUM, 0},
        {"non-octal digit in size",
         [](Bytes& a) { set_field(a.data(), kSize, 12, "00000001790"); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"size without terminator",
         [](Bytes& a) { memcpy(a.data() + kSize, "000000001750", 12); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"empty size", [](Bytes& a) { set_field(a.data(), kSize, 12, ""); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"garbage after mode digits",
         [](Bytes& a) { set_field(a.data(), kMode, 8, "0644 x"); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"size over 32 bits",
         [](Bytes& a) { set_field(a.data(), kSize, 12, "77777777777"); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"next header beyond 4 GiB",
         [](Bytes& a) { set_field(a.data(), kSize, 12, "37777777777"); fix_checksum(a.data()); }, MTAR_EBADHEADER, 0},
        {"base-256 size over 32 bits",
         [](Bytes& a) {
             // The top bit of the first byte marks a binary big-endian number. The 2 stands four
             // bytes before the last one, so the value is 2 * 2^32.
             uint8_t f[12] = {0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
             memcpy(a.data() + kSize, f, 12);
             fix_checksum(a.data());
         },
         MTAR_EBADHEADER, 0},
        {"negative base-256 size",
         [](Bytes& a) {
             // All ones is -1 in two's complement and must not be taken for a huge or a truncated
             // size.
             memset(a.data() + kSize, 0xFF, 12);
             fix_checksum(a.data());
         },
         MTAR_EBADHEADER, 0},
        {"base-256 size that fits",
         [](Bytes& a) {
             // 0x03E8 is 1000, the file's true size, so the walk must go on as if nothing had
             // changed.
             uint8_t f[12] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8};
             memcpy(a.data() + kSize, f, 12);
             fix_checksum(a.data());
         },
         MTAR_ESUCCESS, 1000},
        {"header cut short", [](Bytes& a) { a.resize(300); }, MTAR_EREADFAIL, 0},
        {"size larger than the file",
         [](Bytes& a) { set_field(a.data(), kSize, 12, "00000177777"); fix_checksum(a.data()); a.resize(2048); },
         1000, 0},
        {"no end record", [](Bytes& a) { a.resize(1536); }, MTAR_EREADFAIL, 1000},
        {"lone zero record", [](Bytes& a) { a.resize(2048); }, MTAR_ESUCCESS, 1000},
        {"empty archive", [](Bytes& a) { a.clear(); }, MTAR_EREADFAIL, 0},
        {"garbage", [](Bytes& a) { a = pattern(4096, 5); }, MTAR_EBADCHKSUM, 0},
        {"signed checksum accepted",
         [](Bytes& a) {
             // Only a byte above 127 makes the two sums differ: 0xE9 counts as 233 unsigned and as
             // -23 signed, so the sums are 256 apart.
             a[kName + 1] = 0xE9;
             int sum = 0;
             for(int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : int8_t(a[i]);
             set_field(a.data(), kChksum, 8, "");
             snprintf(reinterpret_cast<char*>(a.data() + kChksum), 8, "%06o", sum);
         },
         MTAR_ESUCCESS, 1000},
    };
    for(const Corruption& c : cases) {
        Bytes archive = one_file();
        c.mutate(archive);
        const Walk w = walk(archive);
        EXPECT_EQ(w.result, c.walk_result) << c.what;
        // Zero means that no entry may have been stored, either because the header was refused or
        // because collect ran out of data, as with the size of 65535 in a file of 2048 bytes.
        if(c.size_seen != 0) {
            ASSERT_EQ(w.entries.size(), 1u) << c.what;
            EXPECT_EQ(w.entries[0].data.size(), c.size_seen) << c.what;
        } else {
            EXPECT_TRUE(w.entries.empty()) << c.what;
        }
    }
}

TEST(MicrotarTest, NameFieldsAreBoundedAndPrefixJoinedOnlyForUstar) {
    Bytes archive = one_file();
    // Points into the vector's buffer, so the archive must not be resized while rec is in use.
    uint8_t* rec = archive.data();
    const std::string name100(100, 'n'), link100(100, 'l');
    memcpy(rec + kName, name100.data(), 100);  // fills the field: no NUL
    memcpy(rec + kLink, link100.data(), 100);
    memset(rec + kMagic + 8, 'u', kPrefix - kMagic - 8);  // uname..devminor without NULs
    // The prefix is full as well and has no NUL. Joined with the slash and the name it gives 155 +
    // 1 + 100 = 256 characters.
    set_field(rec, kPrefix, 155, std::string(155, 'p'));
    fix_checksum(rec);
    mtar_header_t h;
    // Copies the archive at each call, so it sees the edits made through rec since the last one.
    // The header lands in the outer h, which outlives the stream and the reader.
    auto first_header = [&] {
        MemStream s;
        s.data = archive;
        mtar_t tar;
        EXPECT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
        return mtar_read_header(&tar, &h);
    };
    ASSERT_EQ(first_header(), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(h.name), std::string(155, 'p') + "/" + name100);
    EXPECT_EQ(std::string(h.linkname), link100);

    // GNU's magic: the prefix area holds other fields and is not a name.
    memcpy(rec + kMagic, "ustar  ", 8);
    // The 155 'p' bytes are still in the record; the magic alone must keep them out of the name.
    fix_checksum(rec);
    ASSERT_EQ(first_header(), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(h.name), name100);

    // v7: no magic, type NUL for a regular file.
    memset(rec + kMagic, 0, 512 - kMagic);
    rec[kType] = 0;
    fix_checksum(rec);
    ASSERT_EQ(first_header(), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(h.name), name100);
    EXPECT_EQ(h.type, uint32_t{MTAR_TREG});
}

// pax records as GNU tar writes them: "<length> <key>=<value>\n", the
// length counting the whole record.
Bytes pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string out;
    for(const auto& [key, value] : records) {
        const std::string body = " " + key + "=" + value + "\n";
        // The length includes its own digits, so it is searched for from the smallest candidate
        // up. For size=700 the body has 10 bytes: 11 fails because two digits make 12, and 12
        // fits, giving "12 size=700". Steps of one cannot jump over the answer.
        size_t len = body.size() + 1;
        while(std::to_string(len).size() + body.size() != len) len++;
        out += std::to_string(len) + body;
    }
    return Bytes(out.begin(), out.end());
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A GNU long name is stored with its terminator, which counts in the entry's size.
Bytes with_nul(const std::string& s) {
    Bytes b = text(s);
    b.push_back(0);
    return b;
}

// Meta entries never reach the caller; what they say lands on the entry
// they describe, and the walk goes on behind it.
TEST(MicrotarTest, MetaEntriesNameTheEntriesAfterThem) {
    // At 505 characters this is beyond what the name and prefix fields hold together, so it can
    // only come from the meta entry's data.
    const std::string long_name = std::string(300, 'd') + "/" + std::string(200, 'f') + ".txt";
    const std::string long_link = "target/" + std::string(400, 't');
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it, and "\x9Fe" would be one escape.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";
    const Bytes data = pattern(1500, 7);
    // The comment value holds both "=" and a line end, so records must be separated by their
    // length and the key must end at the first "=".
    const Bytes archive = write_archive({
        {"././@LongLink", MTAR_TGNU_LONGNAME, with_nul(long_name)},
        {"cut_name", MTAR_TREG, data},
        {"././@LongLink", MTAR_TGNU_LONGLINK, with_nul(long_link)},
        {"sym", MTAR_TSYM, {}, "cut"},
        {"PaxHeaders/x", MTAR_TPAX_EXTENDED,
         pax({{"mtime", "1700000000.5"}, {"path", utf8}, {"comment", "a=b\nc"}, {"size", "1500"}})},
        {"short", MTAR_TREG, data},
        {"after.txt", MTAR_TREG, pattern(10, 8)},
        // A global header names every entry after it, until an extended
        // header or another global header says otherwise.
        {"PaxHeaders/g", MTAR_TPAX_GLOBAL, pax({{"linkpath", "global/link"}})},
        {"hard", MTAR_TLNK, {}, "local"},
        {"PaxHeaders/x", MTAR_TPAX_EXTENDED, pax({{"linkpath", "own/link"}})},
        {"hard2", MTAR_TLNK, {}, "local"},
        {"PaxHeaders/g", MTAR_TPAX_GLOBAL, pax({{"linkpath", ""}})},
        {"hard3", MTAR_TLNK, {}, "local"},
    });
    const Walk w = walk(archive);
    ASSERT_EQ(w.result, MTAR_ESUCCESS);
    // Thirteen entries were written and the six meta entries are gone. "after.txt" keeps its name
    // because an extended header counts for one entry only, and "hard3" has its own link again
    // because the empty global linkpath cancels the earlier one.
    const std::vector<Entry> want = {
        {long_name, MTAR_TREG, data},
        {"sym", MTAR_TSYM, {}, long_link},
        {utf8, MTAR_TREG, data},
        {"after.txt", MTAR_TREG, pattern(10, 8)},
        {"hard", MTAR_TLNK, {}, "global/link"},
        {"hard2", MTAR_TLNK, {}, "own/link"},
        {"hard3", MTAR_TLNK, {}, "local"},
    };
    EXPECT_EQ(w.entries, want);

    // The size record wins over the header's own size field.
    Bytes sized = write_archive({{"PaxHeaders/x", MTAR_TPAX_EXTENDED, pax({{"size", "700"}})},
                                 {"f", MTAR_TREG, pattern(700, 3)},
                                 {"g", MTAR_TREG, pattern(5, 4)}});
    // The header of "f" comes after the pax header and its one data record.
    set_field(sized.data() + 1024, kSize, 12, "00000000000");
    fix_checksum(sized.data() + 1024);
    // The header of "f" now claims no data while its 700 bytes are still there. A reader that
    // trusted it would take the file's contents for the next header, so finding "g" shows that the
    // record governs the skip too.
    const Walk s = walk(sized);
    ASSERT_EQ(s.result, MTAR_ESUCCESS);
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].data, pattern(700, 3));
    EXPECT_EQ(s.entries[1].name, "g");
}

TEST(MicrotarTest, MalformedMetaEntriesFailTheWalk) {
    const std::string too_long(MTAR_NAME_MAX + 1, 'n');
    struct Case {
        const char* what;
        Entry meta;
        int result;
    };
    // The true length of "path=abc" as a record is 12: a 5 ends inside the key, and a 30 runs past
    // the data. In "11 path=abcd" the eleventh byte is "c" where the line end belongs. The records
    // starting with 9 have the right length but no "=".
    const std::vector<Case> cases = {
        {"long name over the limit", {"L", MTAR_TGNU_LONGNAME, with_nul(too_long)}, MTAR_ETOOLONG},
        {"pax path over the limit", {"x", MTAR_TPAX_EXTENDED, pax({{"path", too_long}})}, MTAR_ETOOLONG},
        {"record length too short", {"x", MTAR_TPAX_EXTENDED, text("5 path=abc\n")}, MTAR_EBADHEADER},
        {"record length too long", {"x", MTAR_TPAX_EXTENDED, text("30 path=abc\n")}, MTAR_EBADHEADER},
        {"no line end", {"x", MTAR_TPAX_EXTENDED, text("11 path=abcd")}, MTAR_EBADHEADER},
        {"no length", {"x", MTAR_TPAX_EXTENDED, text(" path=abc\n")}, MTAR_EBADHEADER},
        {"no key", {"x", MTAR_TPAX_EXTENDED, text("9 abcdef\n")}, MTAR_EBADHEADER},
        {"size not a number", {"x", MTAR_TPAX_EXTENDED, pax({{"size", "12a"}})}, MTAR_EBADHEADER},
        {"size over 32 bits", {"x", MTAR_TPAX_EXTENDED, pax({{"size", "4294967296"}})}, MTAR_EBADHEADER},
        {"NUL inside a path", {"x", MTAR_TPAX_EXTENDED, pax({{"path", std::string("a\0b", 3)}})}, MTAR_EBADHEADER},
        {"global header too", {"g", MTAR_TPAX_GLOBAL, text("9 pathab\n")}, MTAR_EBADHEADER},
    };
    for(const Case& c : cases) {
        // The good entry in front shows that the walk fails at the meta entry and not earlier; the
        // one behind must not be delivered under a wrong name or size.
        const Walk w = walk(write_archive({{"first", MTAR_TREG, pattern(10, 1)}, c.meta, {"after", MTAR_TREG, {}}}));
        EXPECT_EQ(w.result, c.result) << c.what;
        ASSERT_EQ(w.entries.size(), 1u) << c.what;
        EXPECT_EQ(w.entries[0].name, "first") << c.what;
    }
    // A meta entry whose data the archive does not hold, or one right
    // before the end.
    Bytes cut = write_archive({{"x", MTAR_TPAX_EXTENDED, pax({{"path", std::string(900, 'p')}})}});
    // The path record is 910 bytes long and the cut keeps only its first 512.
    EXPECT_EQ(walk(Bytes(cut.begin(), cut.begin() + 1024)).result, MTAR_EREADFAIL);
    const Walk end = walk(cut);
    EXPECT_EQ(end.result, MTAR_ESUCCESS);
    EXPECT_TRUE(end.entries.empty());
}

// Sparse files are delivered as their own type, with the stream placed so
// that the entries after them read correctly; links, devices and FIFOs are
// plain entries the caller may skip.
TEST(MicrotarTest, SparseFilesAndOtherTypesAreEntriesToSkip) {
    // Old GNU sparse header with one extension record before its data.
    Bytes old = write_archive({{"sparse", MTAR_TGNU_SPARSE, pattern(600, 1)}, {"next", MTAR_TREG, pattern(30, 2)}});
    Bytes ext(512, 0);
    // The extension record stands between header and data and is not counted in the header's size
    // of 600.
    old.insert(old.begin() + 512, ext.begin(), ext.end());
    // Announces the extension record. Without it the zeros would count as file data, and the
    // reader would look for "next" at 1536, inside the pattern, and not at 2048.
    old[482] = 1;
    fix_checksum(old.data());
    const Walk w = walk(old);
    ASSERT_EQ(w.result, MTAR_ESUCCESS);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].type, uint32_t{MTAR_TGNU_SPARSE});
    EXPECT_EQ(w.entries[1], (Entry{"next", MTAR_TREG, pattern(30, 2)}));

    // pax's sparse records mark the entry whatever its header says.
    const Walk p = walk(write_archive({{"x", MTAR_TPAX_EXTENDED, pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.name", "f"}})},
                                       {"GNUSparseFile.0/f", MTAR_TREG, pattern(100, 3)},
                                       {"next", MTAR_TREG, {}}}));
    ASSERT_EQ(p.result, MTAR_ESUCCESS);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].type, uint32_t{MTAR_TGNU_SPARSE});
    // The sparse mark belongs to one entry and must not carry over to the next.
    EXPECT_EQ(p.entries[1].type, uint32_t{MTAR_TREG});

    std::vector<Entry> others;
    // Each type must come back unchanged, the unassigned 'Z' included, and not be turned into a
    // regular file or an error.
    for(const char type : {'1', '2', '3', '4', '6', '7', 'V', 'D', 'M', 'N', 'Z'})
        others.push_back({std::string("e") + type, uint32_t(type)});
    const Walk o = walk(write_archive(others));
    EXPECT_EQ(o.result, MTAR_ESUCCESS);
    EXPECT_EQ(o.entries, others);
}

TEST(MicrotarTest, StreamFailuresAreReportedAndSticky) {
    const Bytes archive = write_archive(kSampleEntries);
    {
        MemStream s;
        s.data = archive;
        s.reads_before_failure = 3;
        mtar_t tar;
        ASSERT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
        Walk w;
        EXPECT_EQ(mtar_foreach(&tar, collect, &w), MTAR_EREADFAIL);
        // After a failure the position is unknown: no seek but the rewind.
        const int seeks = s.seeks;
        // The earlier error is given again without touching the stream.
        EXPECT_EQ(mtar_next(&tar), MTAR_EREADFAIL);
        EXPECT_EQ(s.seeks, seeks);
        s.reads_before_failure = -1;
        w = Walk{};
        // The walk's rewind puts the position back to a known place, which clears the error. The
        // result was reset first, since the broken walk may have stored entries.
        EXPECT_EQ(mtar_foreach(&tar, collect, &w), MTAR_ESUCCESS);
        EXPECT_EQ(w.entries, kSampleEntries);
    }
    {
        MemStream s;
        s.data = archive;
        s.report_count = true;  // full counts are success
        EXPECT_EQ(walk(s).entries, kSampleEntries);
        // Counts are still being reported, so a read that delivers less than was asked shows up as
        // a failure.
        s.short_reads = true;
        EXPECT_EQ(walk(s).result, MTAR_EREADFAIL);
        s.short_reads = false;
        s.fail_seek = true;
        EXPECT_EQ(walk(s).result, MTAR_ESEEKFAIL);
    }
    {
        MemStream s;
        s.fail_write = true;
        mtar_t tar;
        ASSERT_EQ(mtar_init(&tar, 'w', &kMemOps, &s), MTAR_ESUCCESS);
        EXPECT_EQ(mtar_write_file_header(&tar, "a", 1), MTAR_EWRITEFAIL);
    }
}

TEST(MicrotarTest, MisuseIsRefused) {
    MemStream s;
    mtar_t tar;
    const mtar_ops_t no_seek = {mem_read, mem_write, nullptr, mem_close};
    const mtar_ops_t no_write = {mem_read, nullptr, mem_seek, mem_close};
    EXPECT_EQ(mtar_init(&tar, 'a', &kMemOps, &s), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(&tar, 'r', &no_seek, &s), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(&tar, 'w', &no_write, &s), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(&tar, 'r', nullptr, &s), MTAR_EFAILURE);
    // The handle was never set up before the refused calls, so a refusal has to leave it in a
    // defined, closed state.
    EXPECT_FALSE(mtar_is_open(&tar));

    ASSERT_EQ(mtar_init(&tar, 'w', &kMemOps, &s), MTAR_ESUCCESS);
    EXPECT_TRUE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), 'w');
    mtar_header_t h;
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_file_header(&tar, std::string(101, 'x').c_str(), 0), MTAR_ETOOLONG);  // no "/" to split at
    // The only slash would put 156 characters into the prefix, one too many; in the next case 101
    // are left for the name.
    EXPECT_EQ(mtar_write_file_header(&tar, (std::string(156, 'x') + "/f").c_str(), 0), MTAR_ETOOLONG);
    EXPECT_EQ(mtar_write_file_header(&tar, ("d/" + std::string(101, 'x')).c_str(), 0), MTAR_ETOOLONG);
    EXPECT_EQ(mtar_write_file_header(&tar, "", 0), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_file_header(&tar, "huge", UINT32_MAX), MTAR_ETOOLONG);  // reader could not pass it
    // Succeeds only if the refused headers above left the writer ready for a new entry.
    ASSERT_EQ(mtar_write_file_header(&tar, "f", 3), MTAR_ESUCCESS);
    // Refused as a whole: none of the four bytes may count, or the three written below would no
    // longer fit.
    EXPECT_EQ(mtar_write_data(&tar, "abcd", 4), MTAR_EFAILURE);  // more than announced
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EFAILURE);               // entry incomplete
    EXPECT_EQ(mtar_write_dir_header(&tar, "d"), MTAR_EFAILURE);
    ASSERT_EQ(mtar_write_data(&tar, "abc", 3), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EFAILURE);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(s.closes, 1);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), 0);
    EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE);
    // The refused second close must not reach the stream's close callback again.
    EXPECT_EQ(s.closes, 1);

    // The stream outlives the handle, so the finished archive can be opened again from its start
    // with the same mtar_t.
    s.pos = 0;
    ASSERT_EQ(mtar_init(&tar, 'r', &kMemOps, &s), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_access_mode(&tar), 'r');
    EXPECT_EQ(mtar_write_file_header(&tar, "g", 0), MTAR_EFAILURE);
    EXPECT_EQ(mtar_foreach(&tar, nullptr, nullptr), MTAR_EFAILURE);
}

TEST(MicrotarTest, EveryResultHasItsOwnText) {
    std::set<std::string> texts;
    // The codes have no gaps between the lowest and zero. The set drops equal texts, so its size
    // matches the number of codes only when all differ; a code outside the range must get a text
    // that none of them uses.
    for(int code = MTAR_ETOOLONG; code <= MTAR_ESUCCESS; code++) texts.insert(mtar_strerror(code));
    EXPECT_EQ(texts.size(), size_t(MTAR_ESUCCESS - MTAR_ETOOLONG + 1));
    EXPECT_EQ(texts.count(mtar_strerror(1)), 0u);
}

}  // namespace
