// File transfers on every volume type: data integrity across chunkings,
// open modes, seeking past the end, truncation, efficiency of whole-sector
// transfers, a full volume and disk faults.
#include "fatfs_fixture.h"

namespace fatfs_test {
namespace {

// Runs each file test once per volume type, on paths of drive 0:, and compares what comes back
// with a pattern() buffer held in memory. Many sizes and offsets are built from cluster_bytes(),
// so one test body meets the cluster edges of whichever volume it runs on. Space is checked as a
// difference of free_clusters() before and after a step. Tests of cost or failure reach under the
// file calls to disk_: they reset its counters just before the measured transfer, or set a fault
// and lift it again before the last comparison.
class FileTest : public VolumeTest {};

// Write and read chunk sizes are chosen independently, so a position error in one direction is not
// mirrored by the other. For example, one cluster written 3 bytes at a time is read back in a
// single call.
TEST_P(FileTest, DataSurvivesAnyChunking) {
    struct Case {
        size_t size, wchunk, rchunk;
    };
    // Sizes around sector and cluster edges; chunks that split sectors and
    // chunks of many sectors.
    const size_t cb = cluster_bytes();
    // A chunk of 4096 + 3 is eight sectors and three bytes: the second write starts 3 bytes into a
    // sector, the third 6 bytes, so a single call has to join a partial head, whole sectors and a
    // partial tail.
    const Case cases[] = {
        {0, 1, 1},          {1, 1, 1},           {511, 7, 13},       {512, 512, 512},
        {513, 100, 512},    {cb, 3, cb},         {cb + 1, cb, 1},    {5 * cb + 77, 4096 + 3, 700},
        {200000, 65536, 4099}, {200000, 1000, 65536}, {131072, 131072, 131072},
    };
    int i = 0;
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " wchunk " << c.wchunk << " rchunk " << c.rchunk);
        std::string path = "0:/f" + std::to_string(i++) + ".bin";
        // The chunk size is part of the seed, so the two 200000-byte files differ (seeds 265536
        // and 201000). The files all stay on the volume, and data taken from the wrong one would
        // show.
        auto data = pattern(c.size, static_cast<uint32_t>(c.size + c.wchunk));
        FIL f;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
        // For size 0 this loop does not run: the file is created and closed without a write, and
        // the first read must then report 0 bytes.
        for(size_t o = 0; o < c.size; o += c.wchunk) {
            // The last piece is cut to what is left: 513 bytes in chunks of 100 go out as five
            // full writes and one of 13.
            UINT n = static_cast<UINT>(std::min(c.wchunk, c.size - o)), bw = 0;
            ASSERT_EQ(f_write(&f, data.data() + o, n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
        }
        EXPECT_EQ(f_size(&f), c.size);
        ASSERT_EQ(f_close(&f), FR_OK);

        ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
        std::vector<uint8_t> back;
        std::vector<uint8_t> chunk(c.rchunk);
        // The loop ends on a read of 0 bytes, not on a short one, so reading at the end of the
        // file must itself succeed.
        for(;;) {
            UINT br = 0;
            ASSERT_EQ(f_read(&f, chunk.data(), static_cast<UINT>(c.rchunk), &br), FR_OK);
            if(br == 0) break;
            // Just the first br bytes are new; after a short read the rest of chunk still holds
            // the previous round.
            back.insert(back.end(), chunk.begin(), chunk.begin() + br);
        }
        EXPECT_TRUE(f_eof(&f));
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(back, data);
    }
}

// Each case starts with either no file or the 1000 old bytes, opens it, writes 300 bytes where the
// open left the pointer, and compares the entire file.
TEST_P(FileTest, OpenModes) {
    const auto old = pattern(1000, 1);
    const auto add = pattern(300, 2);
    struct Case {
        const char* name;
        bool exists;
        BYTE mode;
        FRESULT open;
        // Both are checked after a successful open; in rows that expect an error the zeros are
        // placeholders.
        FSIZE_t pos, size_after_open;
    };
    const Case cases[] = {
        {"read missing", false, FA_READ, FR_NO_FILE, 0, 0},
        {"write open-existing missing", false, FA_WRITE, FR_NO_FILE, 0, 0},
        {"create-new missing", false, FA_WRITE | FA_CREATE_NEW, FR_OK, 0, 0},
        {"create-new existing", true, FA_WRITE | FA_CREATE_NEW, FR_EXIST, 0, 0},
        {"create-always existing", true, FA_WRITE | FA_CREATE_ALWAYS, FR_OK, 0, 0},
        {"open-always existing", true, FA_READ | FA_WRITE | FA_OPEN_ALWAYS, FR_OK, 0, 1000},
        {"open-always missing", false, FA_WRITE | FA_OPEN_ALWAYS, FR_OK, 0, 0},
        {"append existing", true, FA_WRITE | FA_OPEN_APPEND, FR_OK, 1000, 1000},
        {"append missing", false, FA_WRITE | FA_OPEN_APPEND, FR_OK, 0, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is ignored because the file may not exist, as in the first round. Without
        // this, a "missing" case would find the file of an earlier one.
        f_unlink("0:/m.bin");
        if(c.exists) { ASSERT_EQ(write_file("0:/m.bin", old), FR_OK); }
        FIL f;
        ASSERT_EQ(f_open(&f, "0:/m.bin", c.mode), c.open);
        if(c.open != FR_OK) {
            FILINFO fi;
            // A refused open must leave the volume as it was: a missing file is not created and an
            // existing one is not removed.
            EXPECT_EQ(f_stat("0:/m.bin", &fi), c.exists ? FR_OK : FR_NO_FILE);
            continue;
        }
        EXPECT_EQ(f_tell(&f), c.pos);
        EXPECT_EQ(f_size(&f), c.size_after_open);
        UINT bw = 0;
        ASSERT_EQ(f_write(&f, add.data(), static_cast<UINT>(add.size()), &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        // A size of 1000 after the open means the old bytes were kept; 0 means the file is new or
        // was emptied.
        std::vector<uint8_t> expect = c.size_after_open == 1000 ? old : std::vector<uint8_t>{};
        // Grow but do not shrink: open-always writes bytes 0 to 299 and keeps the 700 old ones
        // behind them, append grows to 1300, and create-always ends at 300.
        if(expect.size() < c.pos + add.size()) expect.resize(c.pos + add.size());
        std::copy(add.begin(), add.end(), expect.begin() + static_cast<long>(c.pos));
        EXPECT_EQ(read_file("0:/m.bin"), expect);
    }
}

TEST_P(FileTest, AccessIsCheckedAgainstTheMode) {
    ASSERT_EQ(write_file("0:/a.bin", pattern(10, 3)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    FIL f;
    BYTE b[4];
    UINT n;
    ASSERT_EQ(f_open(&f, "0:/a.bin", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, b, 4, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_read(&f, b, 4, &n), FR_INVALID_OBJECT);  // closed
    ASSERT_EQ(f_open(&f, "0:/a.bin", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, b, 4, &n), FR_DENIED);
    EXPECT_EQ(f_close(&f), FR_OK);
    // The same directory gives two errors: a plain read open finds no file of that name, while
    // open-always is denied because the name is already taken by a directory.
    EXPECT_EQ(f_open(&f, "0:/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/d", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, "0:/nodir/x", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    // A file used as a folder in the middle of a path is a path error, not a missing file.
    EXPECT_EQ(f_open(&f, "0:/a.bin/x", FA_READ), FR_NO_PATH);
}

TEST_P(FileTest, SeekPastEndExtendsWithZeros) {
    const DWORD cb = cluster_bytes();
    const auto head = pattern(100, 4), tail = pattern(5, 5);
    // The end falls 17 bytes into the fourth cluster, so the gap covers the rest of the first, two
    // whole clusters and the start of another.
    const FSIZE_t gap_end = 3 * cb + 17;
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/s.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, head.data(), 100, &n), FR_OK);
    // Taken after the first write, so the cluster holding the 100 head bytes is not part of the
    // difference below.
    DWORD free_before = free_clusters();
    ASSERT_EQ(f_lseek(&f, gap_end), FR_OK);
    EXPECT_EQ(f_tell(&f), gap_end);
    EXPECT_EQ(f_size(&f), gap_end);
    EXPECT_EQ(free_before - free_clusters(), 3u);  // clusters 2..4 allocated at the seek
    ASSERT_EQ(f_write(&f, tail.data(), 5, &n), FR_OK);
    // Reading back inside the gap, before any sync, gives zeros too.
    ASSERT_EQ(f_lseek(&f, 2 * cb), FR_OK);
    // Filled with a non-zero value so that a read that leaves the buffer untouched cannot pass for
    // zeros.
    std::vector<uint8_t> mid(64, 0xAA);
    ASSERT_EQ(f_read(&f, mid.data(), 64, &n), FR_OK);
    EXPECT_EQ(mid, std::vector<uint8_t>(64, 0));
    ASSERT_EQ(f_close(&f), FR_OK);

    auto back = read_file("0:/s.bin");
    ASSERT_EQ(back.size(), gap_end + 5);
    std::vector<uint8_t> want(gap_end + 5, 0);
    std::copy(head.begin(), head.end(), want.begin());
    std::copy(tail.begin(), tail.end(), want.begin() + static_cast<long>(gap_end));
    EXPECT_EQ(back, want);

    // Extended and closed without writing: still zeros to the new end.
    ASSERT_EQ(f_open(&f, "0:/t.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, cb + 3), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file("0:/t.bin"), std::vector<uint8_t>(cb + 3, 0));

    // Read-only: the pointer stops at the end.
    ASSERT_EQ(f_open(&f, "0:/t.bin", FA_READ), FR_OK);
    // Seeking beyond the end without write access still returns FR_OK, so a caller has to look at
    // f_tell to notice that the pointer stopped short.
    ASSERT_EQ(f_lseek(&f, 10 * cb), FR_OK);
    EXPECT_EQ(f_tell(&f), cb + 3);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_P(FileTest, SeekBackAndOverwriteInPlace) {
    const DWORD cb = cluster_bytes();
    auto data = pattern(4 * cb + 300, 6);
    ASSERT_EQ(write_file("0:/o.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/o.bin", FA_READ | FA_WRITE), FR_OK);
    // The order jumps back and forth between clusters and includes both extremes: with 4 * cb +
    // 300 bytes, offset 4 * cb + 299 is the last byte.
    const FSIZE_t spots[] = {cb * 3 + 5, 1, cb - 2, 4 * cb + 299, 0};
    for(FSIZE_t at : spots) {
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        BYTE v = static_cast<BYTE>(at * 7 + 1);
        UINT n;
        ASSERT_EQ(f_write(&f, &v, 1, &n), FR_OK);
        data[at] = v;
        // The write moved the pointer on by one. Reading the byte back here, with no sync in
        // between, must already give the new value.
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        BYTE r = 0;
        ASSERT_EQ(f_read(&f, &r, 1, &n), FR_OK);
        EXPECT_EQ(r, v);
    }
    // Overwriting the last byte must not lengthen the file.
    EXPECT_EQ(f_size(&f), data.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file("0:/o.bin"), data);
}

TEST_P(FileTest, TruncateFreesTheTail) {
    const DWORD cb = cluster_bytes();
    auto data = pattern(6 * cb, 7);
    // Taken before the file exists; the test ends by expecting this same count, so an emptied file
    // may not keep a cluster.
    DWORD free0 = free_clusters();
    ASSERT_EQ(write_file("0:/t.bin", data), FR_OK);
    EXPECT_EQ(free0 - free_clusters(), 6u);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/t.bin", FA_READ | FA_WRITE), FR_OK);
    // f_truncate cuts at the current pointer, hence the seek. The 2 * cb + 1 bytes left need three
    // clusters, so three of the six come back.
    ASSERT_EQ(f_lseek(&f, 2 * cb + 1), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 2 * cb + 1);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free0 - free_clusters(), 3u);
    EXPECT_EQ(read_file("0:/t.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 2 * cb + 1));
    // Growing again after a truncation reuses the freed space.
    ASSERT_EQ(f_open(&f, "0:/t.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT n;
    // Appends from 2 * cb + 1 to 4 * cb + 1, so the file occupies five clusters when it is cut to
    // nothing below.
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(2 * cb), &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), free0);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/t.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
}

TEST_P(FileTest, InterleavedFilesStayIntact) {
    // Two files growing in turn fragment each other (on exFAT this turns
    // contiguous files into FAT chains).
    const DWORD cb = cluster_bytes();
    auto a = pattern(9 * cb + 11, 8), b = pattern(7 * cb + 5, 9);
    FIL fa, fb;
    ASSERT_EQ(f_open(&fa, "0:/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&fb, "0:/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    size_t oa = 0, ob = 0;
    while(oa < a.size() || ob < b.size()) {
        UINT n;
        // File a takes a full cluster per round and b a little over half of one, so their
        // allocations alternate. The file that finishes first gets a count of 0 and is skipped
        // while the other goes on.
        UINT ka = static_cast<UINT>(std::min<size_t>(cb, a.size() - oa));
        UINT kb = static_cast<UINT>(std::min<size_t>(cb / 2 + 1, b.size() - ob));
        if(ka) { ASSERT_EQ(f_write(&fa, a.data() + oa, ka, &n), FR_OK); }
        if(kb) { ASSERT_EQ(f_write(&fb, b.data() + ob, kb, &n), FR_OK); }
        oa += ka;
        ob += kb;
    }
    ASSERT_EQ(f_close(&fa), FR_OK);
    ASSERT_EQ(f_close(&fb), FR_OK);
    EXPECT_EQ(read_file("0:/a"), a);
    EXPECT_EQ(read_file("0:/b"), b);
    // Random-access reads across fragment boundaries.
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/a", FA_READ), FR_OK);
    // Each read is cb + 2 bytes long. From cb - 1 it takes the last byte of one cluster, all of
    // the next and the first byte of a third.
    for(FSIZE_t at : {FSIZE_t(8 * cb + 3), FSIZE_t(cb - 1), FSIZE_t(5 * cb), FSIZE_t(0)}) {
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        std::vector<uint8_t> chunk(cb + 2);
        UINT n;
        ASSERT_EQ(f_read(&f, chunk.data(), static_cast<UINT>(chunk.size()), &n), FR_OK);
        size_t want = std::min<size_t>(chunk.size(), a.size() - at);
        ASSERT_EQ(n, want);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + n, a.begin() + static_cast<long>(at)));
    }
    f_close(&f);
    // Removing a must free its own clusters and leave b's chain, which lies between them, intact.
    EXPECT_EQ(f_unlink("0:/a"), FR_OK);
    EXPECT_EQ(read_file("0:/b"), b);
}

TEST_P(FileTest, WholeSectorsMoveInFewDiskCalls) {
    // A contiguous 1 MiB file: one f_write / f_read of it must not go
    // sector by sector.
    auto data = pattern(1 << 20, 10);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Reset after the open, so that creating the entry is not counted.
    disk_->reset_counters();
    UINT n;
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
    ASSERT_EQ(n, data.size());
    // Saved before the close, so the call limit covers f_write alone; the sector limit below is
    // read afterwards and includes what the close writes.
    uint64_t data_writes = disk_->write_calls;
    ASSERT_EQ(f_close(&f), FR_OK);
    // FAT sectors that fill up are written as the window moves on: one per
    // FAT sector the file's chain covers, plus the data itself; where the
    // chain crosses into the next FAT sector, the new end mark is written
    // before the link to it (two writes more).
    const uint64_t fat_sectors = (1u << 20) / cluster_bytes() * 4 / 512 + 2;
    // With 4096-byte clusters the file has 256 of them, fat_sectors is 4 and the limit is 17
    // calls, against 2048 if each sector went by itself.
    EXPECT_LE(data_writes, 1 + fat_sectors * 4);
    EXPECT_LE(disk_->sectors_written, (1u << 20) / 512 + 4 * fat_sectors);

    ASSERT_EQ(f_open(&f, "0:/big", FA_READ), FR_OK);
    std::vector<uint8_t> back(data.size());
    disk_->reset_counters();
    ASSERT_EQ(f_read(&f, back.data(), static_cast<UINT>(back.size()), &n), FR_OK);
    EXPECT_LE(disk_->read_calls, 1 + fat_sectors);
    EXPECT_LE(disk_->sectors_read, (1u << 20) / 512 + fat_sectors);
    f_close(&f);
    EXPECT_EQ(back, data);
}

TEST_P(FileTest, ReadsAfterAnOddOffsetStayFewDiskCalls) {
    // After a 293-byte header the whole sectors land at an odd address of
    // the caller's buffer, where the card's DMA cannot write: still two
    // disk calls for them, not one per sector.
    auto data = pattern(64 * 1024, 12);
    ASSERT_EQ(write_file("0:/odd", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/odd", FA_READ), FR_OK);
    // Aligned on purpose, so that the odd address comes from the file offset: 219 bytes finish the
    // first sector, 31 whole sectors follow from buf + 219, and 293 bytes of the next one remain.
    alignas(4) static uint8_t buf[40 * 512];
    UINT n;
    ASSERT_EQ(f_read(&f, buf, 293, &n), FR_OK);
    disk_->reset_counters();
    disk_->split_unaligned = true;
    ASSERT_EQ(f_read(&f, buf, 32 * 512, &n), FR_OK);
    ASSERT_EQ(n, 32u * 512);
    EXPECT_TRUE(std::equal(buf, buf + n, data.begin() + 293));
    // Small clusters split the run; each piece costs at most two calls more.
    uint64_t pieces = (32 * 512 + cluster_bytes() - 1) / cluster_bytes() + 1;
    // With 4096-byte clusters pieces is 5, which allows 15 calls and 39 sectors. The extra piece
    // is there because a read that starts inside a cluster can touch one more.
    EXPECT_LE(disk_->read_calls, 3 * pieces);
    EXPECT_LE(disk_->sectors_read, 34u + pieces);
    f_close(&f);
}

TEST_P(FileTest, SmallSequentialReadsAreReadAheadAndStayCoherent) {
    // 512 bytes at a time (a CRC over a file): the volume reads ahead, up
    // to the end of the cluster (of the run, for exFAT's contiguous files).
    auto data = pattern(64 * 1024, 13);
    ASSERT_EQ(write_file("0:/seq", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/seq", FA_READ), FR_OK);
    disk_->reset_counters();
    std::vector<uint8_t> back;
    uint8_t chunk[512];
    UINT n;
    // The file is exactly 128 chunks long, so the loop ends on a 129th read that returns 0 bytes.
    do {
        ASSERT_EQ(f_read(&f, chunk, sizeof(chunk), &n), FR_OK);
        back.insert(back.end(), chunk, chunk + n);
    } while(n == sizeof(chunk));
    EXPECT_EQ(back, data);
    // 128 is the whole file in sectors, the longest run a contiguous exFAT file can offer here;
    // elsewhere a cluster is the limit.
    uint64_t per_call = std::min<uint64_t>(FF_READAHEAD_SECTORS, GetParam().fs_type == FS_EXFAT ? 128 : fs_.csize);
    // If per_call is 8, this allows 16 + 2 + 1 = 19 calls for the 128 reads.
    EXPECT_LE(disk_->read_calls, 128 / per_call + 2 + 128 * 4 / 512);  // (and a FAT sector now and then)
    // What was read ahead never hides a later write of the same sectors.
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    // Gives the volume a chance to read ahead past sector 0 before w changes the sectors that
    // follow.
    ASSERT_EQ(f_read(&f, chunk, 100, &n), FR_OK);
    FIL w;
    ASSERT_EQ(f_open(&w, "0:/seq", FA_WRITE), FR_OK);
    auto fresh = pattern(2048, 14);
    ASSERT_EQ(f_lseek(&w, 512), FR_OK);
    ASSERT_EQ(f_write(&w, fresh.data(), static_cast<UINT>(fresh.size()), &n), FR_OK);
    // The close has to come before f reads again, since it writes out what w still holds.
    ASSERT_EQ(f_close(&w), FR_OK);
    ASSERT_EQ(f_lseek(&f, 512), FR_OK);
    std::vector<uint8_t> got(2048);
    // The first read stays inside a sector; the second takes the 212 bytes left in it and then
    // three whole sectors, so both ways of reading are checked against the new data.
    ASSERT_EQ(f_read(&f, got.data(), 300, &n), FR_OK);
    ASSERT_EQ(f_read(&f, got.data() + 300, 1748, &n), FR_OK);
    EXPECT_EQ(got, fresh);
    f_close(&f);
    // Nor a change still in the file's own buffer.
    ASSERT_EQ(f_open(&f, "0:/seq", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_read(&f, chunk, 100, &n), FR_OK);
    // Offset 600 is byte 88 of the second sector, which is where the text is looked for below.
    ASSERT_EQ(f_lseek(&f, 600), FR_OK);
    ASSERT_EQ(f_write(&f, "changed", 7, &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 512), FR_OK);
    ASSERT_EQ(f_read(&f, chunk, 512, &n), FR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk) + 88, 7), "changed");
    f_close(&f);
}

TEST_P(FileTest, FullVolumeGivesShortWrites) {
    DWORD fr = free_clusters();
    const DWORD cb = cluster_bytes();
    // Leave two clusters, then write more than that.
    ASSERT_EQ(write_file("0:/fill", std::vector<uint8_t>(static_cast<size_t>(fr - 2) * cb, 0x5A)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto data = pattern(5 * cb, 11);
    UINT n;
    // Running out of space is not an error code: the call returns FR_OK and the shortfall shows in
    // n alone, so callers must compare it with what they asked for.
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
    EXPECT_EQ(n, 2 * cb);
    ASSERT_EQ(f_write(&f, data.data(), 10, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(read_file("0:/more"), std::vector<uint8_t>(data.begin(), data.begin() + 2 * cb));
    // A new directory needs a cluster of its own, so it is refused until the big file is gone.
    EXPECT_EQ(f_mkdir("0:/nodir"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/fill"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/nodir"), FR_OK);
}

TEST_P(FileTest, DiskFaultsAreReportedAndSticky) {
    FIL f;
    auto data = pattern(8192, 12);
    ASSERT_EQ(write_file("0:/e.bin", data), FR_OK);
    UINT n;

    disk_->write_protected = true;
    EXPECT_EQ(f_open(&f, "0:/w.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/x"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_file("0:/e.bin"), data);  // reading still works
    disk_->write_protected = false;

    ASSERT_EQ(f_open(&f, "0:/e.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // 0 makes the very next disk write fail; -1 turns the fault off.
    disk_->fail_writes_after = 0;
    // The append starts on a sector boundary and is 16 whole sectors long.
    EXPECT_EQ(f_write(&f, data.data(), 8192, &n), FR_DISK_ERR);
    disk_->fail_writes_after = -1;
    EXPECT_EQ(f_write(&f, data.data(), 10, &n), FR_DISK_ERR);  // the object stays in error
    EXPECT_EQ(f_sync(&f), FR_DISK_ERR);

    disk_->not_ready = true;
    // The failed object is rejected before the drive's state matters. The read must also store
    // nothing, because data is still the reference for the last comparison.
    EXPECT_EQ(f_read(&f, data.data(), 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_open(&f, "0:/e.bin", FA_READ), FR_NOT_READY);
    disk_->not_ready = false;
    // Mounts again by itself; the failed append never reached the disk.
    EXPECT_EQ(read_file("0:/e.bin"), data);
}

TEST_P(FileTest, ObjectsOfAnEarlierMountAreInvalid) {
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/k.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Mounts the same fs_ again while the file is open, which must cut the old object off even
    // though the volume itself works.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    UINT n;
    BYTE b = 0;
    EXPECT_EQ(f_write(&f, &b, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    // With no volume mounted, a path gives FR_NOT_ENABLED, unlike the stale object above.
    EXPECT_EQ(f_open(&f, "0:/k.bin", FA_READ), FR_NOT_ENABLED);
}

// A TEST_P body runs just for the parameters given here, so a volume type added to kFormats is
// covered by all the tests above. format_name supplies the suffix of each test's name, which must
// be unique.
INSTANTIATE_TEST_SUITE_P(AllTypes, FileTest, ::testing::ValuesIn(kFormats), format_name);

}  // namespace
}  // namespace fatfs_test
