// The SD backend on the simulated card, without the service: error and
// mode tables, file and directory edge cases, card information, format,
// partitioning, the disk driver record and the kit's clock.
#include "storage_test_support.h"

#include <fatfs/fatfs.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>
#include <quor_hal/quor_hal_rtc.h>
#include <quor_hal/quor_hal_sdmmc.h>
#include <storage/storage_glue.h>
#include <storage/storages/storage_ext.h>

#include <gmock/gmock.h>

#include <cstring>
#include <string>

using device_test::Outcome;
using device_test::plain;
using namespace storage_test;
using ::testing::HasSubstr;

namespace {

// Both storages as the service sets them up: backup first ("0:/"), then
// external ("1:/"), then the card.
struct Backend {
    StorageData bkp{};
    StorageData ext{};
    Storage* owner = nullptr;

    // Pass false for a card that carries no file system yet, where the two mounts would fail. The
    // checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor, so a failed
    // step here is recorded but the test body still runs.
    explicit Backend(bool mount = true) {
        storage_data_init(&bkp);
        storage_data_init(&ext);
        // The second argument is the volume number, which shows up again as the "0:/" and "1:/"
        // prefixes. Both records have to be initialised before anything mounts them.
        storage_ext_init(&bkp, 0);
        storage_ext_init(&ext, 1);
        // Brings the card up. It must run before the mounts, because until then the disk driver
        // reports STA_NOINIT and refuses requests.
        EXPECT_EQ(storage_ext_init_bsp(), 0);
        if(mount) {
            EXPECT_EQ(storage_ext_mount(&bkp), FSE_OK);
            EXPECT_EQ(storage_ext_mount(&ext), FSE_OK);
        }
    }
    // The table is taken from `ext` but also serves calls on `bkp`: the StorageData passed as
    // first argument selects the volume, not the table.
    const FS_Api& api() const { return *ext.fs_api; }
};

// A File registered on `storage` the way the service registers it.
struct Handle {
    File file{};
    StorageData* storage;
    // The path given here is the registered name in "/ext/..." form, while the backend calls take
    // their own "1:/..." path. FSAM_READ is just what gets registered, and tests still open the
    // same handle for writing.
    Handle(StorageData* s, const char* path) : storage(s) {
        QuorString* p = quor_string_alloc_set_str(path);
        storage_push_storage_file(&file, p, FSAM_READ, storage);
        quor_string_free(p);
    }
    // Drops the registration but does not call the backend's close, so a test must close what it
    // opened. A Handle has to be declared after its Backend, so that it is destroyed while
    // `storage` still exists.
    ~Handle() { storage_pop_storage_file(&file, storage); }
};

// Works on the external volume, so `h` must be registered on `b.ext` and `path` should start with
// "1:".
bool open_file(Backend& b, Handle& h, const char* path, FS_AccessMode am, FS_OpenMode om) {
    return b.api().file.open(&b.ext, &h.file, path, am, om);
}

} // namespace

TEST(StorageExtTables, ErrorTranslation) {
    // Many FatFs codes fold into FSE_INTERNAL, so the translated error alone does not identify the
    // cause. The value 77 is outside the FRESULT codes listed here and checks the fallback for an
    // unknown result.
    const std::pair<FRESULT, FS_Error> table[] = {
        {FR_OK, FSE_OK},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_INT_ERR, FSE_INTERNAL},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_INVALID_DRIVE, FSE_INTERNAL},
        {FR_NOT_ENABLED, FSE_INTERNAL},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_MKFS_ABORTED, FSE_INTERNAL},
        {FR_TIMEOUT, FSE_INTERNAL},
        {FR_LOCKED, FSE_INTERNAL},
        {FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        {static_cast<FRESULT>(77), FSE_INTERNAL},
    };
    for(const auto& [fr, fse] : table) EXPECT_EQ(storage_ext_parse_error(fr), fse) << int(fr);
}

TEST(StorageExtTables, OpenModeTranslation) {
    struct Case {
        FS_AccessMode am;
        FS_OpenMode om;
        BYTE mode;
    };
    // FSOM_OPEN_EXISTING adds no bits, since FatFs defines FA_OPEN_EXISTING as 0. The last two
    // cases require the FSOM_NONBLOCKING bit to be ignored: with it set, CREATE_ALWAYS must still
    // give FA_WRITE | FA_CREATE_ALWAYS rather than fall through to plain FA_WRITE.
    const Case cases[] = {
        {FSAM_READ, FSOM_OPEN_EXISTING, FA_READ},
        {FSAM_WRITE, FSOM_OPEN_EXISTING, FA_WRITE},
        {FSAM_READ_WRITE, FSOM_OPEN_ALWAYS, FA_READ | FA_WRITE | FA_OPEN_ALWAYS},
        {FSAM_WRITE, FSOM_OPEN_APPEND, FA_WRITE | FA_OPEN_APPEND},
        {FSAM_WRITE, FSOM_CREATE_NEW, FA_WRITE | FA_CREATE_NEW},
        {FSAM_WRITE, FSOM_CREATE_ALWAYS, FA_WRITE | FA_CREATE_ALWAYS},
        {FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING, FA_READ},
        {FSAM_WRITE, FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING, FA_WRITE | FA_CREATE_ALWAYS},
    };
    for(const Case& c : cases)
        EXPECT_EQ(storage_ext_translate_open_mode(c.am, c.om), c.mode) << int(c.am) << "/" << int(c.om);
}

TEST(StorageExtTables, PartitionTable) {
    // One entry per primary slot of an MBR, holding sizes in sectors. Unused slots must come back
    // as 0.
    LBA_t t[4];
    EXPECT_TRUE(storage_ext_partition_table(2000000, t));
    // The first partition is fixed at 524288 sectors, which is 256 MiB at 512 bytes each, and the
    // second takes the rest: 2000000 - 524288 = 1475712.
    EXPECT_THAT(t, testing::ElementsAre(524288u, 1475712u, 0u, 0u));
    // This is the boundary: the first partition would fit exactly and leave 0 sectors for the
    // second, so an equal size must be refused as well as a smaller one.
    EXPECT_FALSE(storage_ext_partition_table(524288, t)) << "no room for the data partition";
    EXPECT_FALSE(storage_ext_partition_table(1000, t));
}

TEST(StorageExt, FileOpenModesAndTransfers) {
    EXPECT_ON_DEVICE(
        [] {
            Backend b;
            {
                Handle h(&b.ext, "/ext/app.log");
                // Append on a missing file creates it, positioned at its end.
                ASSERT_TRUE(open_file(b, h, "1://app.log", FSAM_WRITE, FSOM_OPEN_APPEND));
                EXPECT_EQ(b.api().file.write(&b.ext, &h.file, "abc", 3), 3);
                EXPECT_TRUE(b.api().file.close(&b.ext, &h.file));
                ASSERT_TRUE(open_file(b, h, "1:/app.log", FSAM_WRITE, FSOM_OPEN_APPEND));
                // Append starts at offset 3, so two more bytes give a size of 5 and leave the
                // position at the end, which is what eof reports.
                EXPECT_EQ(b.api().file.tell(&b.ext, &h.file), 3u);
                EXPECT_EQ(b.api().file.write(&b.ext, &h.file, "de", 2), 2);
                EXPECT_EQ(b.api().file.size(&b.ext, &h.file), 5u);
                EXPECT_TRUE(b.api().file.eof(&b.ext, &h.file));
                EXPECT_TRUE(b.api().file.close(&b.ext, &h.file));
            }
            {
                Handle h(&b.ext, "/ext/app.log");
                EXPECT_FALSE(open_file(b, h, "1:/app.log", FSAM_WRITE, FSOM_CREATE_NEW));
                // `error_id` holds the translated error and `internal_error_id` the raw FatFs
                // result, which keeps the detail the translation loses.
                EXPECT_EQ(h.file.error_id, FSE_EXIST);
                EXPECT_EQ(h.file.internal_error_id, FR_EXIST);
                // Close returns false after a failed open, yet the call is still needed: it
                // releases the per-file data, as the null lookup on the next line shows.
                EXPECT_FALSE(b.api().file.close(&b.ext, &h.file)) << "the failed open left nothing to close";
                EXPECT_EQ(storage_get_storage_file_data(&h.file, &b.ext), nullptr) << "freed at close";
            }
            {
                Handle h(&b.ext, "/ext/none");
                EXPECT_FALSE(open_file(b, h, "1:/none", FSAM_READ, FSOM_OPEN_EXISTING));
                EXPECT_EQ(h.file.error_id, FSE_NOT_EXIST);
                EXPECT_EQ(h.file.internal_error_id, FR_NO_FILE);
                // The result is not checked because the open failed. The call is there to release
                // the per-file data.
                b.api().file.close(&b.ext, &h.file);
            }
            {
                // Reading: the count moved, seek forward from the position,
                // a write to a read-only open is denied.
                Handle h(&b.ext, "/ext/app.log");
                ASSERT_TRUE(open_file(b, h, "1:/app.log", FSAM_READ, FSOM_OPEN_EXISTING));
                // Zero-filled so that the two bytes read below form a terminated string for
                // EXPECT_STREQ.
                char buf[16] = {};
                // The last argument chooses the origin: true counts from the start, false moves on
                // from the current position. So 1, then 1 + 2 = 3, and of the 16 bytes asked for,
                // the 5-byte file has 5 - 3 = 2 left.
                EXPECT_TRUE(b.api().file.seek(&b.ext, &h.file, 1, true));
                EXPECT_TRUE(b.api().file.seek(&b.ext, &h.file, 2, false));
                EXPECT_EQ(b.api().file.read(&b.ext, &h.file, buf, sizeof(buf)), 2);
                EXPECT_STREQ(buf, "de");
                // A refused write shows up as a count of 0, and `error_id` tells the reason.
                EXPECT_EQ(b.api().file.write(&b.ext, &h.file, "x", 1), 0);
                EXPECT_EQ(h.file.error_id, FSE_DENIED);
                EXPECT_TRUE(b.api().file.close(&b.ext, &h.file));
            }
            {
                // Seeking past the end of a file opened for writing extends it.
                Handle h(&b.ext, "/ext/app.log");
                ASSERT_TRUE(open_file(b, h, "1:/app.log", FSAM_WRITE, FSOM_OPEN_EXISTING));
                EXPECT_TRUE(b.api().file.seek(&b.ext, &h.file, 4096, true));
                EXPECT_EQ(b.api().file.size(&b.ext, &h.file), 4096u);
                // Truncate cuts at the current position, so the seek back to 10 has to come first.
                // The file goes from 5 to 4096 to 10 bytes. FatFs leaves the content of an
                // extended area undefined, so the test checks sizes and not bytes 5 to 9.
                EXPECT_TRUE(b.api().file.seek(&b.ext, &h.file, 10, true));
                EXPECT_TRUE(b.api().file.truncate(&b.ext, &h.file));
                EXPECT_TRUE(b.api().file.sync(&b.ext, &h.file));
                EXPECT_TRUE(b.api().file.close(&b.ext, &h.file));
            }
            // The size is looked up by path after the handle is closed, because FatFs writes the
            // new size to the directory entry at sync or close.
            FileInfo info{};
            EXPECT_EQ(b.api().common.stat(&b.ext, "1:/app.log", &info), FSE_OK);
            EXPECT_EQ(info.size, 10u);
            EXPECT_EQ(info.flags, 0);
            // A null info pointer is accepted and turns stat into a plain test for existence.
            EXPECT_EQ(b.api().common.stat(&b.ext, "1:/app.log", nullptr), FSE_OK);
            EXPECT_EQ(b.api().common.remove(&b.ext, "1:/app.log"), FSE_OK);
            EXPECT_EQ(b.api().common.stat(&b.ext, "1:/app.log", nullptr), FSE_NOT_EXIST);
        },
        {}, with_card(make_card("file_modes")));
}

TEST(StorageExt, DirectoryReadsRewindAndNameCuts) {
    EXPECT_ON_DEVICE(
        [] {
            Backend b;
            const FS_Common_Api& common = b.api().common;
            EXPECT_EQ(common.mkdir(&b.ext, "1://d"), FSE_OK);
            // The same directory with a single slash already exists, so the doubled slash above
            // was not taken as part of the name.
            EXPECT_EQ(common.mkdir(&b.ext, "1:/d"), FSE_EXIST);
            EXPECT_EQ(common.mkdir(&b.ext, "1:/"), FSE_EXIST) << "the root exists";
            // Parents are not created on the way. FatFs answers FR_NO_PATH, which translates to
            // FSE_NOT_EXIST.
            EXPECT_EQ(common.mkdir(&b.ext, "1:/no/such"), FSE_NOT_EXIST);
            EXPECT_EQ(common.mkdir(&b.ext, "1:/d/sub"), FSE_OK);
            const std::string long_name = "a_rather_long_file_name_that_will_not_fit.bin";
            {
                // The registered name differs from the file opened below on purpose or not, it has
                // no effect: the file is created under the path given to open, as the directory
                // listing shows.
                Handle h(&b.ext, "/ext/d/x");
                ASSERT_TRUE(open_file(b, h, ("1:/d/" + long_name).c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
                EXPECT_EQ(b.api().file.write(&b.ext, &h.file, "12345", 5), 5);
                b.api().file.close(&b.ext, &h.file);
            }
            FileInfo info{};
            EXPECT_EQ(common.stat(&b.ext, "1:/d/sub", &info), FSE_OK);
            EXPECT_EQ(info.flags, FSF_DIRECTORY);

            Handle h(&b.ext, "/ext/d");
            const FS_Dir_Api& dir = b.api().dir;
            ASSERT_TRUE(dir.open(&b.ext, &h.file, "1:/d"));
            std::vector<std::string> names;
            char name[256];
            // Read returns false both at the end and on an error, so the loop alone cannot tell
            // them apart. The `error_id` check after it confirms that the listing ended normally.
            while(dir.read(&b.ext, &h.file, &info, name, sizeof(name))) {
                names.push_back(name);
                if(names.back() == long_name) {
                    EXPECT_EQ(info.size, 5u);
                    EXPECT_EQ(info.flags, 0);
                } else {
                    EXPECT_EQ(info.flags, FSF_DIRECTORY);
                }
            }
            EXPECT_EQ(h.file.error_id, FSE_NOT_EXIST) << "end of the directory";
            // The match is exact, so "." and ".." must not appear. It ignores order because the
            // test does not rely on the order in which entries are stored.
            EXPECT_THAT(names, testing::UnorderedElementsAre("sub", long_name));

            ASSERT_TRUE(dir.rewind(&b.ext, &h.file));
            // The info pointer may be null when the caller wants just the name.
            ASSERT_TRUE(dir.read(&b.ext, &h.file, nullptr, name, sizeof(name)));
            EXPECT_EQ(name, names[0]) << "rewound to the first entry";
            // A short buffer gets the start of the name, terminated.
            ASSERT_TRUE(dir.rewind(&b.ext, &h.file));
            std::vector<std::string> cut;
            // Eight bytes hold seven characters and the terminator, so the long name comes back as
            // "a_rathe" while "sub" fits whole. A name that is cut is not an error, and reading
            // goes on to the next entry.
            char small[8];
            while(dir.read(&b.ext, &h.file, nullptr, small, sizeof(small))) cut.push_back(small);
            EXPECT_THAT(cut, testing::UnorderedElementsAre("sub", long_name.substr(0, 7)));
            EXPECT_TRUE(dir.close(&b.ext, &h.file));

            // The directory still holds "sub" and the long-named file. Remove does not delete
            // recursively.
            EXPECT_EQ(common.remove(&b.ext, "1:/d"), FSE_DENIED) << "not empty";
        },
        {}, with_card(make_card("dirs")));
}

TEST(StorageExt, FsInfoArithmeticAndCardInformation) {
    EXPECT_ON_DEVICE(
        [] {
            Backend b;
            uint64_t total = 0, free_before = 0, free_after = 0;
            // The path does not choose the volume, which is why any text will do. The StorageData
            // argument does.
            EXPECT_EQ(b.api().common.fs_info(&b.ext, "ignored", &total, &free_before), FSE_OK);
            EXPECT_EQ(b.api().common.fs_info(&b.ext, "ignored", nullptr, nullptr), FSE_OK);
            SDInfo info;
            // A non-zero fill makes a field that info leaves unwritten stand out, where a zeroed
            // struct could pass by accident.
            std::memset(&info, 0xA5, sizeof(info));
            EXPECT_EQ(b.api().storage.info(&b.ext, &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_EXFAT);
            EXPECT_EQ(info.sector_size, 512);
            // `cluster_size` counts sectors, so it is multiplied by 512 to get bytes.
            const uint64_t cluster = uint64_t(info.cluster_size) * 512;
            EXPECT_EQ(total % cluster, 0u);
            EXPECT_EQ(info.kb_total % 512, 0u);
            // The KB figures are rounded down to whole units of 512. Bytes become sectors, then
            // groups of 1024 sectors, then KB: 1000000 bytes give 1953 sectors, 1 group and 512
            // KB. The order of the integer divisions matters, since regrouping them would lose the
            // rounding.
            EXPECT_EQ(info.kb_total, total / 512 / 1024 * 512);
            EXPECT_EQ(info.kb_free, free_before / 512 / 1024 * 512);
            EXPECT_STREQ(info.label, "") << "cards from the card tool carry no label";

            // The HAL's own reading serves as the reference, so the checks do not depend on which
            // identity the simulated card reports.
            QuorHalSdInfo card;
            ASSERT_EQ(quor_hal_sdmmc_get_card_info(&card), QuorHalSdErrorNone);
            EXPECT_EQ(info.manufacturer_id, card.manufacturer_id);
            EXPECT_EQ(std::memcmp(info.oem_id, card.oem_id, 3), 0);
            EXPECT_EQ(std::memcmp(info.product_name, card.product_name, 6), 0);
            EXPECT_EQ(info.product_serial_number, card.product_serial_number);
            EXPECT_EQ(info.manufacturing_month, card.manufacturing_month);
            EXPECT_EQ(info.manufacturing_year, card.manufacturing_year);
            EXPECT_EQ(info.product_revision_major, card.product_revision_major);
            EXPECT_EQ(info.product_revision_minor, card.product_revision_minor);

            // One small file takes one cluster.
            Handle h(&b.ext, "/ext/one");
            ASSERT_TRUE(open_file(b, h, "1:/one", FSAM_WRITE, FSOM_CREATE_NEW));
            b.api().file.write(&b.ext, &h.file, "1", 1);
            // Closing first makes sure the allocation is finished before free space is measured
            // again.
            b.api().file.close(&b.ext, &h.file);
            EXPECT_EQ(b.api().common.fs_info(&b.ext, "", nullptr, &free_after), FSE_OK);
            EXPECT_EQ(free_before - free_after, cluster);

            // The backup volume is the 256 MiB first partition.
            uint64_t bkp_total = 0;
            EXPECT_EQ(b.api().common.fs_info(&b.bkp, "", &bkp_total, nullptr), FSE_OK);
            // The file system's own structures use some of the partition, so the total is checked
            // against a range of 250 to 256 MiB instead of an exact figure.
            EXPECT_LE(bkp_total, 256ULL << 20);
            EXPECT_GT(bkp_total, 250ULL << 20);
            EXPECT_STREQ(b.api().storage.prefix(&b.bkp), "0:/");
            EXPECT_STREQ(b.api().storage.prefix(&b.ext), "1:/");
            // Case is ignored, but the whole path has to match: a shared beginning, as in "/ext/a"
            // and "/ext/ab", is not enough.
            EXPECT_TRUE(b.api().common.equivalent_path("/ext/Some/Path", "/EXT/some/path"));
            EXPECT_FALSE(b.api().common.equivalent_path("/ext/a", "/ext/ab"));
        },
        {}, with_card(make_card("info")));
}

TEST(StorageExt, CardInformationWithoutReadableLabel) {
    // No partition table: the label cannot be read, the card still answers.
    EXPECT_ON_DEVICE(
        [] {
            Backend b(false);
            EXPECT_EQ(storage_ext_mount(&b.ext), FSE_NOT_EXIST) << "no file system";
            SDInfo info;
            std::memset(&info, 0xA5, sizeof(info));
            // An error result does not mean that `info` is empty. The card fields below are filled
            // in all the same, so a caller can still show them.
            EXPECT_EQ(b.api().storage.info(&b.ext, &info), FSE_NOT_EXIST) << "the label's error";
            // The struct was filled with 0xA5, so these zeros prove that the volume fields are
            // reset when no file system can be read.
            EXPECT_EQ(info.kb_total, 0u);
            EXPECT_EQ(info.kb_free, 0u);
            EXPECT_EQ(info.fs_type, FST_UNKNOWN);
            EXPECT_STREQ(info.label, "");
            QuorHalSdInfo card;
            ASSERT_EQ(quor_hal_sdmmc_get_card_info(&card), QuorHalSdErrorNone);
            EXPECT_EQ(info.manufacturer_id, card.manufacturer_id);
            EXPECT_EQ(info.product_serial_number, card.product_serial_number);
            EXPECT_EQ(std::memcmp(info.product_name, card.product_name, 6), 0);
            EXPECT_EQ(info.manufacturing_year, card.manufacturing_year);
            // Guards the comparison above, which would also hold if both years were 0.
            EXPECT_NE(info.manufacturing_year, 0);
        },
        {}, with_card(make_blank_card("nolabel", 1ULL << 30)));
}

TEST(StorageExt, PartitionFreshCardThenFormatAndMount) {
    const std::string card = make_blank_card("fresh", 2000000ULL * 512);
    // Static, so that the device body can store the value and the host check can read it without
    // either lambda capturing it.
    static uint32_t card_blocks;
    EXPECT_ON_DEVICE(
        [] {
            Backend b(false);
            QuorHalSdInfo hal;
            ASSERT_EQ(quor_hal_sdmmc_get_card_info(&hal), QuorHalSdErrorNone);
            card_blocks = hal.logical_block_count; // the card's CSD rounds the image size down
            EXPECT_NE(storage_ext_mount(&b.bkp), FSE_OK);
            EXPECT_EQ(storage_data_status(&b.bkp), StorageStatusNotReady);
            // Nothing formats the volumes between this call and the successful mounts below, so it
            // has to create the file systems as well as the partitions.
            ASSERT_EQ(storage_ext_mk_partititons(), FSE_OK);
            // Neither mounted nor labelled by the partitioning.
            EXPECT_EQ(storage_data_status(&b.bkp), StorageStatusNotReady);
            ASSERT_EQ(storage_ext_mount(&b.bkp), FSE_OK);
            ASSERT_EQ(storage_ext_mount(&b.ext), FSE_OK);
            EXPECT_EQ(storage_data_status(&b.ext), StorageStatusOK);
            SDInfo info;
            EXPECT_EQ(b.api().storage.info(&b.bkp, &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_EXFAT);
            EXPECT_STREQ(info.label, "");
            EXPECT_EQ(b.api().storage.info(&b.ext, &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_EXFAT);

            // Format lets the kit pick the type by size (a FAT type at this
            // size) and labels the volume (FAT keeps labels in capitals).
            EXPECT_EQ(b.api().storage.format(&b.ext), FSE_OK);
            // No mount call follows the format, so format itself must leave the volume mounted and
            // ready.
            EXPECT_EQ(storage_data_status(&b.ext), StorageStatusOK);
            EXPECT_EQ(b.api().storage.info(&b.ext, &info), FSE_OK);
            EXPECT_STRCASEEQ(info.label, "Vantrel SD");
            // Which FAT type is picked is left open. The test requires a recognised type other
            // than exFAT.
            EXPECT_NE(info.fs_type, FST_EXFAT);
            EXPECT_NE(info.fs_type, FST_UNKNOWN);

            // Unmounting and mounting through the API table must move the status both ways, and
            // the freshly formatted volume must mount again.
            EXPECT_EQ(b.api().storage.unmount(&b.ext), FSE_OK);
            EXPECT_EQ(storage_data_status(&b.ext), StorageStatusNotReady);
            EXPECT_EQ(b.api().storage.mount(&b.ext), FSE_OK);
            EXPECT_EQ(storage_data_status(&b.ext), StorageStatusOK);
        },
        [&card](const Outcome&) {
            // Reads the partition table back from the card image after the device run,
            // independently of the code that wrote it.
            auto mbr = mbr_entries(card);
            EXPECT_EQ(mbr[0].sectors, 524288u);
            EXPECT_EQ(mbr[0].type, 0x07) << "exFAT";
            EXPECT_EQ(mbr[1].first, mbr[0].first + 524288u);
            // The end is compared with the block count the card reported, not with 2000000,
            // because the reported capacity can be smaller than the image.
            EXPECT_EQ(mbr[1].first + mbr[1].sectors, card_blocks) << "the data partition runs to the end";
            EXPECT_NE(mbr[1].type, 0x07) << "the format wrote a FAT type";
            EXPECT_EQ(mbr[2].sectors, 0u);
            EXPECT_EQ(mbr[3].sectors, 0u);
        },
        with_card(card));
}

TEST(StorageExt, PartitioningASmallCardIsRefused) {
    // Exactly the size of the first partition, the same boundary as in the PartitionTable test,
    // here taken through the whole call.
    const std::string card = make_blank_card("small", 524288ULL * 512);
    EXPECT_ON_DEVICE(
        [] {
            Backend b(false);
            EXPECT_EQ(storage_ext_mk_partititons(), FSE_INTERNAL);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[E][StorageExt] Card too small for the partition table: 524288 sectors"));
        },
        with_card(card));
    // Sector 0 is where the partition table would go. Finding it still zero shows that the size
    // check comes before that write.
    EXPECT_EQ(read_sectors(card, 0, 1), std::vector<uint8_t>(512, 0)) << "the card is untouched";
}

TEST(StorageExt, DiskDriverRecord) {
    EXPECT_ON_DEVICE(
        [] {
            // Calls the driver's functions directly. No Backend is built, because its constructor
            // would bring the card up and the not-ready answers could not be seen.
            const Diskio_drvTypeDef& d = sd_fatfs_driver;
            // The ioctl calls write through an untyped pointer, so each variable needs the width
            // FatFs uses for that command: WORD for the sector size, DWORD for the block size. A
            // narrower one would be overrun.
            DWORD count = 0;
            WORD size = 0;
            DWORD block = 0;
            // Before the card is up: not ready.
            EXPECT_EQ(d.disk_status(0), STA_NOINIT);
            EXPECT_EQ(d.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);
            EXPECT_EQ(d.disk_initialize(0), 0);
            ASSERT_EQ(storage_ext_init_bsp(), 0);
            EXPECT_EQ(d.disk_status(7), 0) << "the unit is ignored";
            EXPECT_EQ(d.disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
            EXPECT_EQ(d.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
            // 2097152 sectors of 512 bytes are 1 GiB.
            EXPECT_EQ(count, 2097152u);
            EXPECT_EQ(d.disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
            EXPECT_EQ(size, 512);
            EXPECT_EQ(d.disk_ioctl(0, GET_BLOCK_SIZE, &block), RES_OK);
            EXPECT_EQ(block, 512u);
            // A command the driver does not support is answered with RES_PARERR.
            EXPECT_EQ(d.disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);

            // Room for the two sectors read next. Bytes 510 and 511 end sector 0 and hold the MBR
            // signature 0x55 0xAA.
            std::vector<uint8_t> sector(1024);
            EXPECT_EQ(d.disk_read(0, sector.data(), 0, 2), RES_OK);
            EXPECT_EQ(sector[510], 0x55);
            EXPECT_EQ(sector[511], 0xAA);
            EXPECT_EQ(d.disk_write(1, sector.data(), 100, 1), RES_OK);
            // Sectors count from 0, so the last valid one is 2097151 and this is the first beyond
            // it.
            EXPECT_EQ(d.disk_read(0, sector.data(), 2097152, 1), RES_ERROR) << "past the end";

            // Two slots; a third link is refused.
            char p0[4], p1[4], p2[4] = "x";
            // Returns 0 on success and 1 on refusal. The path it writes, such as "0:/", takes four
            // bytes with the terminator, which is the full size of the buffers. The numbers
            // expected here need both slots to be free at the start.
            EXPECT_EQ(FATFS_LinkDriverEx(&d, p0, 0), 0);
            EXPECT_STREQ(p0, "0:/");
            EXPECT_EQ(FATFS_LinkDriverEx(&d, p1, 1), 0);
            EXPECT_STREQ(p1, "1:/");
            EXPECT_EQ(FATFS_LinkDriverEx(&d, p2, 2), 1);
        },
        {}, with_card(make_card("driver")));
}

TEST(StorageExt, KitClockFollowsTheRtc) {
    EXPECT_ON_DEVICE([] {
        struct Case {
            DateTime dt;
            DWORD expect;
        };
        // The expected value is the packed FAT timestamp: years since 1980 from bit 25, month from
        // 21, day from 16, hour from 11, minute from 5, and seconds halved in the low bits. So
        // 2024 gives 44, and 31 seconds give 15, losing the odd second. The fourth DateTime value,
        // the weekday, has no place in it.
        const Case cases[] = {
            {{2024, 5, 17, 5, 10, 20, 31}, (44u << 25) | (5u << 21) | (17u << 16) | (10u << 11) | (20u << 5) | 15u},
            {{2000, 1, 1, 6, 0, 0, 0}, (20u << 25) | (1u << 21) | (1u << 16)},
            {{2099, 12, 31, 4, 23, 59, 59}, (119u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
        };
        for(const Case& c : cases) {
            DateTimeMs now = {c.dt, 0};
            // The clock is set right before each reading, so get_fattime must take the time from
            // the RTC on every call and not keep an earlier one.
            quor_hal_rtc_set_datetime(&now);
            EXPECT_EQ(get_fattime(), c.expect) << c.dt.year;
        }
    });
}
