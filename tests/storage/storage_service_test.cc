// The storage service on the simulated device with real card images: path
// rules, the already-open rule, read-only backup, start-up outcomes, File
// states, equivalent paths, waiting opens, split transfers, conveniences
// and shutdown.
#include "storage_test_support.h"

#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/quor_string.h>
#include <quor/core/thread.h>
#include <storage/storage_i.h>
#include <storage/storages/storage_ext.h>

#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using namespace storage_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One card per test: tests change what is on it.
std::string card_for(const ::testing::TestInfo* info) {
    // Suite and test name together give the card name, so two tests do not share an image:
    // StoragePaths_SelectionAliasesAndFolderCreation is one such name.
    return make_card(std::string(info->test_suite_name()) + "_" + info->name());
}

// Call it from a running test's body: gtest returns null from current_test_info() outside a test,
// and card_for dereferences the pointer.
std::string this_card() { return card_for(::testing::UnitTest::GetInstance()->current_test_info()); }

// Tries one open and reports its error through a throwaway handle. FSOM_NONBLOCKING is added so
// that a path held by another handle answers FSE_ALREADY_OPEN at once instead of waiting for the
// close. The handle is freed again, so nothing stays open, but a successful create mode leaves the
// new file on the card, which later checks in the same test must allow for.
FS_Error open_error(Storage* storage, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    File* f = storage_file_alloc(storage);
    storage_file_open(f, path, access, mode | FSOM_NONBLOCKING);
    // The error is stored in the handle, so it has to be read before the free.
    FS_Error e = storage_file_get_error(f);
    storage_file_free(f);
    return e;
}

} // namespace

// Runs each path twice as application "foo": once through the alias resolver to see the rewritten
// text, once unresolved through storage_sd_status to see which storage, if one, the service
// selects. The later checks look at the folders this left on the card, so they depend on the loop
// having run first.
TEST(StoragePaths, SelectionAliasesAndFolderCreation) {
    struct Case {
        const char* path;
        const char* served_as; // after the aliases of application "foo"
        FS_Error status;       // storage_sd_status of the path
    };
    // Static, so that the device lambda, which captures nothing, can still use the table.
    static const Case cases[] = {
        {"/ext", "/ext", FSE_OK},
        {"/ext/", "/ext/", FSE_OK},
        {"/ext/a/b.bin", "/ext/a/b.bin", FSE_OK},
        {"/extra", "/extra", FSE_INVALID_NAME},
        {"/EXT", "/EXT", FSE_INVALID_NAME},
        {"/", "/", FSE_INVALID_NAME},
        {"", "", FSE_INVALID_NAME},
        {"/ex", "/ex", FSE_INVALID_NAME},
        {"/bkp", "/bkp", FSE_OK},
        {"/bkp/x", "/bkp/x", FSE_OK},
        {"/bkpx", "/bkpx", FSE_INVALID_NAME},
        {"/data/log.txt", "/ext/apps_data/foo/log.txt", FSE_OK},
        {"/data", "/ext/apps_data/foo", FSE_OK},
        {"/database", "/ext/apps_data/foobase", FSE_OK}, // a plain prefix test
        {"/assets/img.bin", "/ext/apps_assets/foo/img.bin", FSE_OK},
        {"/ext/data/x", "/ext/data/x", FSE_OK},
    };
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            run_as("foo", [storage] {
                for(const Case& c : cases) {
                    QuorString* s = quor_string_alloc_set_str(c.path);
                    // Rewrites the string in place. Just the alias text is replaced and the rest
                    // is kept: "/database" loses "/data", gains "/ext/apps_data/foo" and keeps
                    // "base", which gives "/ext/apps_data/foobase". A path without an alias comes
                    // back unchanged, including a trailing slash.
                    storage_common_resolve_path_and_ensure_app_directory(storage, s);
                    EXPECT_STREQ(quor_string_get_cstr(s), c.served_as) << c.path;
                    quor_string_free(s);
                    // Passes the original path, not the resolved one, so the service has to apply
                    // the aliases itself for "/data" and "/assets" to answer FSE_OK.
                    EXPECT_EQ(storage_sd_status(storage, c.path), c.status) << c.path;
                }
                // A "/data" path made the application's folder; "/assets" makes none.
                FileInfo info;
                ASSERT_EQ(storage_common_stat(storage, "/ext/apps_data/foo", &info), FSE_OK);
                EXPECT_TRUE(file_info_is_dir(&info));
                // A null FileInfo is enough when just the existence matters.
                EXPECT_EQ(storage_common_stat(storage, "/ext/apps_assets", nullptr), FSE_NOT_EXIST);
                // Creating a file does not create its parent: with no assets folder on the card,
                // even FSOM_CREATE_ALWAYS ends in FSE_NOT_EXIST.
                EXPECT_EQ(open_error(storage, "/assets/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS), FSE_NOT_EXIST);

                EXPECT_TRUE(put_file(storage, "/data/log.txt", {1, 2, 3}));
                // Written through the alias and read by the full path, which shows that both reach
                // the same file.
                EXPECT_EQ(get_file(storage, "/ext/apps_data/foo/log.txt"), std::vector<uint8_t>({1, 2, 3}));
            });
            // Another application's "/data" is its own folder, made on first use.
            run_as("bar", [storage] {
                // The file "foo" wrote under the same alias is still on the card, so FSE_NOT_EXIST
                // here means the alias followed the application name.
                EXPECT_EQ(storage_common_stat(storage, "/data/log.txt", nullptr), FSE_NOT_EXIST);
                EXPECT_TRUE(put_file(storage, "/data/log.txt", {9}));
                EXPECT_EQ(get_file(storage, "/ext/apps_data/bar/log.txt"), std::vector<uint8_t>({9}));
            });
            // The volume root is reachable through "/ext" (backend path "1:/").
            File* dir = storage_file_alloc(storage);
            ASSERT_TRUE(storage_dir_open(dir, "/ext"));
            char name[64];
            std::vector<std::string> names;
            while(storage_dir_read(dir, nullptr, name, sizeof(name))) names.push_back(name);
            // Contains rather than an exact list, since the root may hold other entries too.
            EXPECT_THAT(names, testing::Contains("apps_data"));
            storage_file_free(dir);
        },
        {}, with_card(this_card()));
}

// For each case one handle keeps the first path open while a second handle tries its own. The
// second handle is freed before the removal is tried, so a refused removal can be put down to the
// first handle alone.
TEST(StorageOpenRules, ReadersShareWritersExclude) {
    // The second open is non-blocking so that a refusal answers at once.
    enum Kind { Dir, Read, Write };
    struct Case {
        Kind first;
        const char* first_path;
        FS_AccessMode second;
        const char* second_path;
        FS_Error expect;
    };
    static const Case cases[] = {
        {Read, "/ext/f", FSAM_READ, "/ext/f", FSE_OK},
        {Read, "/ext/f", FSAM_WRITE, "/ext/f", FSE_ALREADY_OPEN},
        {Read, "/ext/f", FSAM_READ_WRITE, "/ext/f", FSE_ALREADY_OPEN},
        {Write, "/ext/f", FSAM_READ, "/ext/f", FSE_ALREADY_OPEN},
        {Write, "/ext/f", FSAM_WRITE, "/ext/f", FSE_ALREADY_OPEN},
        {Dir, "/ext/d", FSAM_READ, "/ext/d", FSE_ALREADY_OPEN},
        // Exact, case-sensitive comparison.
        {Read, "/ext/A", FSAM_WRITE, "/ext/a", FSE_OK},
        {Write, "/ext/f", FSAM_WRITE, "/ext/g", FSE_OK},
    };
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // The first open of each file case uses FSOM_OPEN_EXISTING, so its file must be on the
            // card beforehand.
            for(const char* p : {"/ext/f", "/ext/g", "/ext/A"}) ASSERT_TRUE(put_file(storage, p, {1}));
            ASSERT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
            for(const Case& c : cases) {
                File* first = storage_file_alloc(storage);
                // The gtest assertion macros are written to work as unbraced branches of an
                // if/else. A failed ASSERT returns from the device lambda, not just from the loop.
                if(c.first == Dir)
                    ASSERT_TRUE(storage_dir_open(first, c.first_path));
                else
                    ASSERT_TRUE(storage_file_open(first, c.first_path, c.first == Read ? FSAM_READ : FSAM_WRITE,
                                                  FSOM_OPEN_EXISTING));
                File* second = storage_file_alloc(storage);
                // FSOM_OPEN_ALWAYS takes a missing file out of the question, so the outcome
                // depends on the already-open rule and not on what is on the card.
                bool ok = storage_file_open(second, c.second_path, c.second, FSOM_OPEN_ALWAYS | FSOM_NONBLOCKING);
                EXPECT_EQ(storage_file_get_error(second), c.expect) << c.first_path << " then " << c.second_path;
                EXPECT_EQ(ok, c.expect == FSE_OK);
                storage_file_free(second);
                // An open entry also refuses its removal.
                EXPECT_EQ(storage_common_remove(storage, c.first_path), FSE_ALREADY_OPEN) << c.first_path;
                // Freeing the handle also closes it. Without this the next case would find the
                // path still held, as "/ext/f" comes up in several cases.
                storage_file_free(first);
            }
            // With every handle gone the same removals succeed, so the refusals above came from
            // the open entries and not from the files themselves.
            EXPECT_EQ(storage_common_remove(storage, "/ext/f"), FSE_OK);
            EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_OK);
        },
        {}, with_card(this_card()));
}

// Timeline: the holder opens both files, closes other.bin after about 30 ms and w.bin after about
// 60 ms. The main thread first sees a non-blocking open refused, then blocks in the same open
// without that flag. It must sleep through the first close, which concerns another path, and get
// the file after the second.
TEST(StorageOpenRules, WriterWaitsForAnotherThreadsClose) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            ASSERT_TRUE(put_file(storage, "/ext/w.bin", {1, 2}));
            ASSERT_TRUE(put_file(storage, "/ext/other.bin", {3}));
            // Static storage lets both threads reach the two ticks without capturing them.
            static uint32_t closed_other_at, closed_w_at;
            Worker* holder = start_thread("holder", [storage] {
                File* w = storage_file_alloc(storage);
                File* other = storage_file_alloc(storage);
                ASSERT_TRUE(storage_file_open(w, "/ext/w.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
                ASSERT_TRUE(storage_file_open(other, "/ext/other.bin", FSAM_READ, FSOM_OPEN_EXISTING));
                quor_delay_ms(30);
                // The tick is taken before the free, because the close can wake the waiter and let
                // it run before the next statement here.
                closed_other_at = quor_get_tick();
                storage_file_free(other); // wakes the waiter, which must wait on
                quor_delay_ms(30);
                // Stored before the close for the same reason: the waiter compares its own tick
                // with this value as soon as its open returns.
                closed_w_at = quor_get_tick();
                storage_file_free(w);
            });
            quor_delay_ms(1); // the holder opens first

            File* f = storage_file_alloc(storage);
            // Taken after the handle is allocated, so the comparison below covers the open and the
            // error query alone.
            uint32_t t0 = quor_get_tick();
            EXPECT_FALSE(storage_file_open(f, "/ext/w.bin", FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
            EXPECT_EQ(storage_file_get_error(f), FSE_ALREADY_OPEN);
            EXPECT_EQ(quor_get_tick(), t0) << "a non-blocking open does not wait";

            EXPECT_TRUE(storage_file_open(f, "/ext/w.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
            // Freeing w.bin is the holder's last step, so a finished holder shows that the open
            // did not return on the earlier close of other.bin.
            EXPECT_TRUE(thread_finished(holder));
            EXPECT_GE(quor_get_tick(), closed_w_at);
            EXPECT_GT(closed_w_at, closed_other_at);
            // A real write shows that the handle which had to wait is fully usable.
            EXPECT_EQ(storage_file_write(f, "x", 1), 1u);
            storage_file_free(f);
            join_thread(holder);
        },
        {}, with_card(this_card()));
}

// The backup storage starts read-only, so its test file is put on the card from the host before
// the device runs. On the device the test goes through three phases: everything that changes the
// storage is refused, the flag is cleared and changes work, then the flag is set again under a
// writer that is already open.
TEST(StorageReadOnly, BackupRefusesChangesUntilCleared) {
    std::string card = this_card();
    std::string local = scratch_dir() + "/bkp_file";
    {
        // fputs writes no terminating zero, so the file has exactly the seven bytes the device
        // compares later.
        FILE* f = std::fopen(local.c_str(), "wb");
        std::fputs("factory", f);
        std::fclose(f);
    }
    std::string cmd = std::string(VANTREL_CARD_TOOL) + " put " + card + " " + local + " /bkp/cal.bin > /dev/null";
    // Must succeed before the device starts, since the tool changes the very image the device will
    // use as its card.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            bool read_only = false;
            EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
            EXPECT_TRUE(read_only);
            EXPECT_EQ(get_file(storage, "/bkp/cal.bin"), std::vector<uint8_t>({'f', 'a', 'c', 't', 'o', 'r', 'y'}));
            // Both ways of asking for write access are refused at the open: an existing file here,
            // a new one in the next check.
            EXPECT_EQ(open_error(storage, "/bkp/cal.bin", FSAM_WRITE, FSOM_OPEN_EXISTING), FSE_DENIED);
            EXPECT_EQ(open_error(storage, "/bkp/new.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW), FSE_DENIED);
            EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_DENIED);
            EXPECT_EQ(storage_common_remove(storage, "/bkp/cal.bin"), FSE_DENIED);
            // The flag also covers the commands that act on the storage as a whole. The "/" form
            // means the whole card, which includes the backup partition, so it is refused as well.
            EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
            EXPECT_EQ(storage_sd_unmount(storage, "/bkp"), FSE_DENIED);
            EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
            // None of the refused calls had an effect: the storage is still mounted and the file
            // still there.
            EXPECT_EQ(storage_common_stat(storage, "/bkp/cal.bin", nullptr), FSE_OK);

            // Takes effect at once; no new mount is needed before the changes below go through.
            EXPECT_TRUE(storage_backup_set_readonly(storage, false));
            EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
            EXPECT_FALSE(read_only);
            EXPECT_TRUE(put_file(storage, "/bkp/new.bin", {7}));
            EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_OK);

            // A writer opened while writable is refused its writes once the
            // flag is back.
            File* f = storage_file_alloc(storage);
            // Append mode keeps the byte 7 already in the file, so the final comparison would show
            // an extra "z" as well as lost content.
            ASSERT_TRUE(storage_file_open(f, "/bkp/new.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
            EXPECT_TRUE(storage_backup_set_readonly(storage, true));
            // The flag is checked again at each write and not just when the file is opened, so
            // access granted earlier does not outlast it.
            EXPECT_EQ(storage_file_write(f, "z", 1), 0u);
            EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
            EXPECT_FALSE(storage_file_truncate(f));
            EXPECT_FALSE(storage_file_sync(f));
            storage_file_free(f);
            EXPECT_EQ(get_file(storage, "/bkp/new.bin"), std::vector<uint8_t>({7}));
        },
        {}, with_card(card));
}

namespace {

// One way a card can look at start-up and what the service must make of it. The name serves as
// card name and as test name suffix, so it must be unique and hold nothing but letters, digits and
// underscores, as gtest requires.
struct StartupCase {
    const char* name;
    // A function rather than a finished path: the image is built in the test body, so a case that
    // is filtered out costs no card.
    std::function<std::string(const std::string& name)> card; // "" for an empty slot
    const char* log_line;                                    // regex, "" for no error line
    FS_Error bkp;
    FS_Error ext;
};

// gtest finds this by argument-dependent lookup and uses it in its messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StorageStartup : public ::testing::TestWithParam<StartupCase> {};

// Reduces a log to the messages of the storage service's error lines, one per line. The line "12
// [E][Storage] Backup mount failed: not ready" becomes "Backup mount failed: not ready" plus a
// newline; a log without such lines gives an empty string.
std::string startup_log_text(const std::string& log) {
    std::string out;
    // Needs its own variable: the regex iterators point into this string while the loop runs, so
    // it must outlive them.
    std::string p = plain(log);
    std::regex line(R"(\d+ \[E\]\[Storage\] ([^\r]*)\r\n)");
    // A default-constructed sregex_iterator serves as the end marker.
    for(std::sregex_iterator it(p.begin(), p.end(), line), end; it != end; ++it) out += (*it)[1].str() + "\n";
    return out;
}

} // namespace

// Builds the card on the host, boots with it, checks the status of both storages on the device and
// afterwards compares the error lines in the log.
TEST_P(StorageStartup, LogsAndReadiness) {
    const StartupCase& c = GetParam();
    std::string card = c.card(c.name);
    // The device lambda captures nothing, so the expected values reach it through statics. They
    // are assigned separately because a static initialiser runs once, and a second case in the
    // same process would keep the values of the first.
    static FS_Error bkp, ext;
    bkp = c.bkp;
    ext = c.ext;
    // An empty path means an empty slot, so the device then starts with default options and no
    // card.
    device_test::Options options = card.empty() ? device_test::Options{} : with_card(card);
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), bkp);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), ext);
            // On a mounted storage the file is simply missing; otherwise the readiness error comes
            // back before the path is looked at.
            EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), ext == FSE_OK ? FSE_NOT_EXIST : ext);
            // Has to follow the stat check: on a good card this open creates "/ext/x".
            EXPECT_EQ(open_error(storage, "/ext/x", FSAM_WRITE, FSOM_CREATE_ALWAYS), ext);
        },
        [&c](const Outcome& o) {
            std::string errors = startup_log_text(o.log);
            if(*c.log_line == 0) {
                EXPECT_EQ(errors, "") << o.log;
            } else {
                // regex_match covers the whole text, so exactly one error line is accepted. For
                // NoPartitionTable this also means that no second error is logged for the external
                // storage, although it is not ready either.
                EXPECT_TRUE(std::regex_match(errors, std::regex(std::string(c.log_line) + "\n"))) << errors;
            }
        },
        options);
}

// Each case pairs a card with the expected error line and the status of the two storages. A backup
// partition that fails to mount leaves the external storage not ready too, while the reverse does
// not hold: with an unformatted data partition the backup still answers FSE_OK.
INSTANTIATE_TEST_SUITE_P(
    Cards, StorageStartup,
    ::testing::Values(
        StartupCase{"EmptySlot", [](const std::string&) { return std::string(); }, "Storage bsp init failed: 1",
                    FSE_NOT_READY, FSE_NOT_READY},
        StartupCase{"NoPartitionTable", [](const std::string& n) { return make_blank_card(n, 1ULL << 30); },
                    "Backup mount failed: not ready", FSE_NOT_READY, FSE_NOT_READY},
        // Partition 1 is the data partition of a 3 GiB card (2815 MiB, less
        // the file system's own sectors): the old layout.
        StartupCase{"OldLayout",
                    [](const std::string& n) {
                        std::string card = make_card(n, "3G");
                        // After the swap the service finds the large partition where it expects
                        // the backup. The pattern 281[0-4] leaves room for the file system's own
                        // sectors, which make the reported size a little less than 2815 MiB.
                        swap_partitions(card);
                        return card;
                    },
                    "Backup partition is too big, probably old partition table, size: 281[0-4]MiB",
                    FSE_NOT_READY, FSE_NOT_READY},
        StartupCase{"DataPartitionUnformatted",
                    [](const std::string& n) {
                        std::string card = make_card(n);
                        // Entry 1 is the data partition, counting from 0. Clearing its first
                        // sector removes what identifies the file system, while the partition
                        // table and the backup partition stay intact.
                        write_sectors(card, mbr_entries(card)[1].first, std::vector<uint8_t>(512, 0));
                        return card;
                    },
                    "External mount failed: not ready", FSE_OK, FSE_NOT_READY},
        StartupCase{"Good", [](const std::string& n) { return make_card(n); }, "", FSE_OK, FSE_OK}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// Follows one handle through every kind of failed open. The point to keep in mind is that
// storage_file_is_open does not mean the open succeeded: after a failure the handle still counts
// as open, and whether a close clears that depends on who refused, the service or the backend.
TEST(StorageFiles, HandleStatesAfterFailuresAndDoubleClose) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            ASSERT_TRUE(put_file(storage, "/ext/there.bin", {1, 2, 3}));
            File* f = storage_file_alloc(storage);
            // A new handle starts closed and without an error.
            EXPECT_FALSE(storage_file_is_open(f));
            EXPECT_EQ(storage_file_get_error(f), FSE_OK);

            // Never opened: nothing to read, write or close.
            char buf[8];
            EXPECT_EQ(storage_file_read(f, buf, sizeof(buf)), 0u);
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);
            EXPECT_EQ(storage_file_write(f, buf, sizeof(buf)), 0u);
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);

            // Closing twice.
            ASSERT_TRUE(storage_file_open(f, "/ext/there.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            // The first close succeeds and clears the open state, so the second has nothing to
            // close and reports FSE_INVALID_PARAMETER.
            EXPECT_TRUE(storage_file_close(f));
            EXPECT_FALSE(storage_file_is_open(f));
            EXPECT_FALSE(storage_file_close(f));
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);

            // Refused by the service: still "open", the close refuses too.
            EXPECT_FALSE(storage_file_open(f, "/nowhere/x", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
            EXPECT_TRUE(storage_file_is_open(f));
            EXPECT_FALSE(storage_file_close(f));
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);
            // The refused close leaves the handle marked open. It can be used again all the same:
            // the next open gets as far as the backend, which answers FSE_NOT_EXIST.
            EXPECT_TRUE(storage_file_is_open(f));

            // Refused by the backend: registered until closed.
            EXPECT_FALSE(storage_file_open(f, "/ext/missing.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
            EXPECT_EQ(storage_file_get_error(f), FSE_NOT_EXIST);
            EXPECT_TRUE(storage_file_is_open(f));
            // The failed open still holds its path, so another handle gets FSE_ALREADY_OPEN and
            // the file is not created, although it does not exist.
            EXPECT_EQ(open_error(storage, "/ext/missing.bin", FSAM_WRITE, FSOM_CREATE_NEW), FSE_ALREADY_OPEN);
            storage_file_close(f);
            EXPECT_FALSE(storage_file_is_open(f));
            // After the close the path is free, and the same call now creates the file.
            EXPECT_EQ(open_error(storage, "/ext/missing.bin", FSAM_WRITE, FSOM_CREATE_NEW), FSE_OK);

            // Opened again after a backend failure without a close: the stale
            // entry goes, so its path is not left busy.
            EXPECT_FALSE(storage_file_open(f, "/ext/absent.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_TRUE(storage_file_open(f, "/ext/there.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(open_error(storage, "/ext/absent.bin", FSAM_WRITE, FSOM_CREATE_NEW), FSE_OK);
            // The file has three bytes, so a request for eight comes back short. It also shows
            // that the handle works normally after its failed open.
            EXPECT_EQ(storage_file_read(f, buf, sizeof(buf)), 3u);
            storage_file_free(f);

            // Freed after a failed open.
            File* g = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(g, "/ext/none.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            storage_file_free(g);
            // The free without a close has to drop the registration too, otherwise this would be
            // FSE_ALREADY_OPEN.
            EXPECT_EQ(open_error(storage, "/ext/none.bin", FSAM_WRITE, FSOM_CREATE_NEW), FSE_OK);
        },
        {}, with_card(this_card()));
}

// Checks both path comparisons from one table. They ignore case below the storage name and
// trailing slashes, and they resolve aliases. The subdirectory check works on whole path
// components: "/ext/dir" contains "/ext/dir/sub/file" but not "/ext/dirt", and a folder counts as
// containing itself.
TEST(StorageFiles, EquivalentAndSubdirectoryPaths) {
    // With subdir set, a is the containing folder and b the path looked for inside it; the order
    // matters, as "/ext/dir/sub" does not contain "/ext/dir".
    struct Case {
        const char* a;
        const char* b;
        bool subdir;
        bool expect;
    };
    static const Case cases[] = {
        {"/ext/dir/", "/EXT/DIR", false, false}, // "/EXT" is no storage
        {"/ext/Dir", "/ext/dir", false, true},
        {"/ext/dir///", "/ext/DIR", false, true},
        {"/ext/dir", "/ext/dirt", false, false},
        {"/ext/dir", "/ext/dir/sub/file", true, true},
        {"/ext/dir", "/ext/dir", true, true},
        {"/ext/dir/", "/ext/DIR/Sub", true, true},
        {"/ext/dir", "/ext/dirt", true, false},
        {"/ext/dir/sub", "/ext/dir", true, false},
        {"/ext", "/ext/anything", true, true},
        {"/data/x", "/ext/apps_data/foo/X", false, true},
        {"/bkp/a", "/ext/a", false, false},
        {"/bkp/a", "/bkp/A", false, true},
        {"/extra", "/extra", false, false},
    };
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // The "/data/x" case needs an application name: as "foo" it resolves to
            // "/ext/apps_data/foo/x", which equals the other path apart from case.
            run_as("foo", [storage] {
                for(const Case& c : cases) {
                    bool got = c.subdir ? storage_common_is_subdir(storage, c.a, c.b)
                                        : storage_common_equivalent_path(storage, c.a, c.b);
                    EXPECT_EQ(got, c.expect) << c.a << (c.subdir ? " contains " : " equals ") << c.b;
                }
            });
        },
        {}, with_card(this_card()));
}

TEST(StorageFiles, UnmountedStorageHasNoEquivalentPaths) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // Even a path compared with itself gives false here, so false can also mean that the
            // storage is not ready, not just that the paths differ.
            EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/a", "/ext/a"));
            EXPECT_FALSE(storage_common_is_subdir(storage, "/ext", "/ext/a"));
        },
        {}, with_card(make_blank_card("unmounted", 1ULL << 30)));
}

namespace {

// Records the sizes of the transfer requests that reach the backend.
std::vector<uint16_t> g_reads, g_writes;

// The 16-bit count limits one request to 65535 bytes, which is why the client has to split larger
// transfers.
uint16_t recording_read(StorageData* s, File* f, void* b, uint16_t n) {
    // Recorded before the call is passed on, so a request counts whatever its result.
    g_reads.push_back(n);
    return storage_ext_fs_api.file.read(s, f, b, n);
}

uint16_t recording_write(StorageData* s, File* f, const void* b, uint16_t n) {
    g_writes.push_back(n);
    return storage_ext_fs_api.file.write(s, f, b, n);
}

// The external storage's own function table with read and write replaced by the recorders. The
// entries of .file are positional, so their order must follow the declaration in FS_Api.
const FS_Api recording_api = {
    .file = {storage_ext_fs_api.file.open, storage_ext_fs_api.file.close, recording_read, recording_write,
             storage_ext_fs_api.file.seek, storage_ext_fs_api.file.tell, storage_ext_fs_api.file.truncate,
             storage_ext_fs_api.file.size, storage_ext_fs_api.file.sync, storage_ext_fs_api.file.eof},
    .dir = storage_ext_fs_api.dir,
    .common = storage_ext_fs_api.common,
    .storage = storage_ext_fs_api.storage,
};

} // namespace

TEST(StorageTransfers, LargeTransfersAreSplitIntoRequests) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // Swapped in after start-up, so the mount still ran through the original table; from
            // here on transfers on "/ext" are recorded. The table is a global object, so the
            // pointer stays valid for the whole run.
            storage->storage[ST_EXT].fs_api = &recording_api;
            // 3 * 65535 = 196605, which leaves 3395 of the 200000 bytes for the last request.
            const std::vector<uint16_t> split = {65535, 65535, 65535, 3395};
            std::vector<uint8_t> data = pattern(200000, 1);

            ASSERT_TRUE(put_file(storage, "/ext/big.bin", data));
            // An exact comparison: it relies on the recorder being empty at the start and on
            // put_file passing the data in one call.
            EXPECT_EQ(g_writes, split);

            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            std::vector<uint8_t> back(data.size());
            EXPECT_EQ(storage_file_read(f, back.data(), back.size()), data.size());
            // Asked for exactly the file's size, the client sends no further request just to find
            // the end.
            EXPECT_EQ(g_reads, split);
            EXPECT_EQ(back, data);
            EXPECT_TRUE(storage_file_eof(f));

            // A count of 0 sends nothing; a short file ends the loop with OK.
            g_reads.clear();
            EXPECT_EQ(storage_file_read(f, back.data(), 0), 0u);
            EXPECT_TRUE(g_reads.empty());
            // 100 bytes before the end, so the read of 1000 below can be served in part only.
            ASSERT_TRUE(storage_file_seek(f, 199900, true));
            EXPECT_EQ(storage_file_read(f, back.data(), 1000), 100u);
            EXPECT_EQ(storage_file_get_error(f), FSE_OK);
            // A single request: the short answer of 100 bytes is taken as the end of the file and
            // not followed by a request for the other 900.
            EXPECT_EQ(g_reads, std::vector<uint16_t>({1000}));
            storage_file_free(f);
        },
        {}, with_card(this_card()));
}

// The numbers build on each other. Ten bytes are written, the seeks lead to 4 and then 6, the read
// takes '6' and moves on to 7, and the truncate cuts there. Size, end-of-file check and the later
// stat therefore all expect 7.
TEST(StorageFiles, FileOperationsThroughTheService) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/ops.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_write(f, "0123456789", 10), 10u);
            EXPECT_EQ(storage_file_tell(f), 10u);
            EXPECT_TRUE(storage_file_seek(f, 4, true));
            // With false as the last argument the offset counts from the current position: 4 + 2 =
            // 6.
            EXPECT_TRUE(storage_file_seek(f, 2, false));
            EXPECT_EQ(storage_file_tell(f), 6u);
            char c;
            EXPECT_EQ(storage_file_read(f, &c, 1), 1u);
            EXPECT_EQ(c, '6');
            // Truncates at the current position, not at a given size.
            EXPECT_TRUE(storage_file_truncate(f));
            EXPECT_EQ(storage_file_size(f), 7u);
            EXPECT_TRUE(storage_file_eof(f));
            EXPECT_TRUE(storage_file_sync(f));
            storage_file_free(f);

            FileInfo info;
            // Asked after the handle is gone, so the size comes from the file system and not from
            // the open file.
            EXPECT_EQ(storage_common_stat(storage, "/ext/ops.bin", &info), FSE_OK);
            EXPECT_EQ(info.size, 7u);
            EXPECT_FALSE(file_info_is_dir(&info));

            File* d = storage_file_alloc(storage);
            ASSERT_TRUE(storage_dir_open(d, "/ext"));
            EXPECT_TRUE(storage_file_is_dir(d));
            EXPECT_TRUE(storage_dir_rewind(d));
            storage_file_free(d);

            uint64_t total = 0, free_space = 0;
            EXPECT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_space, nullptr), FSE_OK);
            EXPECT_GT(total, 700ULL << 20);
            // Strictly less, as ops.bin alone already takes some space.
            EXPECT_LT(free_space, total);
        },
        {}, with_card(this_card()));
}

TEST(StorageConveniences, MkpathExistsMkdirAndErrorTexts) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
            for(const char* p : {"/ext/a", "/ext/a/b", "/ext/a/b/c"}) {
                FileInfo info;
                ASSERT_EQ(storage_common_stat(storage, p, &info), FSE_OK) << p;
                EXPECT_TRUE(file_info_is_dir(&info)) << p;
            }
            // Repeating the call is no error: folders that already exist count as success.
            EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
            // The convenience call reports success for an existing folder, while the plain mkdir
            // beneath reports FSE_EXIST.
            EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/a"));
            EXPECT_EQ(storage_common_mkdir(storage, "/ext/a"), FSE_EXIST);
            // The check is for files, so an existing folder gives false.
            EXPECT_FALSE(storage_file_exists(storage, "/ext/a"));
            ASSERT_TRUE(put_file(storage, "/ext/a/file", {1}));
            EXPECT_TRUE(storage_file_exists(storage, "/ext/a/file"));
            EXPECT_FALSE(storage_file_exists(storage, "/ext/a/nothing"));
            // A file in the way, a read-only storage, no storage at all.
            EXPECT_FALSE(storage_simply_mkpath(storage, "/ext/a/file/sub"));
            EXPECT_FALSE(storage_simply_mkpath(storage, "/bkp/x/y"));
            EXPECT_FALSE(storage_simply_mkpath(storage, "/nowhere/x"));
            EXPECT_EQ(storage_common_remove(storage, "/ext/a"), FSE_DENIED) << "not empty";
        },
        {}, with_card(this_card()));
}

// Needs no device, as both functions just map a value to a text. The table holds int, so that
// numbers without a text of their own can be listed and cast, and both functions must give the
// same answer for each.
TEST(StorageConveniences, ErrorTexts) {
    const std::pair<int, const char*> texts[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {-1, "unknown error"},
    };
    for(const auto& [value, text] : texts) {
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(value)), text) << value;
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(value)), text) << value;
    }
}

TEST(StorageConveniences, NextFreeFileName) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
            struct Case {
                const char* filename;
                uint8_t max_len;
                const char* expect;
            };
            // Fixes the folder and the extension, so a case needs just the base name and the
            // length limit. The result is the name without folder and extension, copied out before
            // the string is freed.
            auto next = [storage](const char* filename, uint8_t max_len) {
                QuorString* s = quor_string_alloc();
                storage_get_next_filename(storage, "/ext/d", filename, ".txt", s, max_len);
                std::string out = quor_string_get_cstr(s);
                quor_string_free(s);
                return out;
            };
            EXPECT_EQ(next("log", 255), "log") << "nothing there yet";
            ASSERT_TRUE(put_file(storage, "/ext/d/log.txt", {}));
            ASSERT_TRUE(put_file(storage, "/ext/d/log1.txt", {}));
            // log.txt and log1.txt exist, so the next free name is "log2". It has four characters:
            // a limit of 4 lets it through, with 3 it no longer fits and the base name comes back,
            // although log.txt exists. With a limit of 0 the base name is returned as well, so the
            // limit applies to numbered names and not to the base.
            const Case cases[] = {{"log", 255, "log2"}, {"log", 4, "log2"}, {"log", 3, "log"}, {"log", 0, "log"},
                                  {"other", 255, "other"}};
            for(const Case& c : cases) EXPECT_EQ(next(c.filename, c.max_len), c.expect) << int(c.max_len);
        },
        {}, with_card(this_card()));
}

// The timestamp belongs to a storage as a whole: the path just selects the storage and need not
// exist, as "/bkp/anything" shows.
TEST(StorageService, TimestampFollowsChanges) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            uint32_t ext0 = 0, bkp0 = 0, t = 0;
            EXPECT_EQ(storage_common_timestamp(storage, "/ext", &ext0), FSE_OK);
            EXPECT_EQ(storage_common_timestamp(storage, "/bkp/anything", &bkp0), FSE_OK);
            EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &t), FSE_INVALID_NAME);
            // Stamps count in seconds, so the 3000 ms wait makes a change show up as at least ext0
            // + 3 below.
            quor_delay_ms(3000);
            // An open for reading that fails on a missing file; it must not move the stamp.
            get_file(storage, "/ext/nothing");
            EXPECT_EQ(storage_common_timestamp(storage, "/ext", &t), FSE_OK);
            EXPECT_EQ(t, ext0) << "reading changes nothing";
            ASSERT_TRUE(put_file(storage, "/ext/stamp", {1}));
            EXPECT_EQ(storage_common_timestamp(storage, "/ext", &t), FSE_OK);
            EXPECT_GE(t, ext0 + 3);
            EXPECT_EQ(storage_common_timestamp(storage, "/bkp", &t), FSE_OK);
            // The write went to the external storage, so the backup's stamp stays where it was.
            EXPECT_EQ(t, bkp0);
        },
        {}, with_card(this_card()));
}

// Two boots on one card. The first writes through a handle that stays open and then announces the
// shutdown; the second reads the file back from the same image.
TEST(StorageService, ShutdownSyncsWritersAndStopsAnswering) {
    std::string card = this_card();
    // Static, so that the device lambdas of both runs can use it without a capture.
    static const std::vector<uint8_t> data = pattern(3000, 7);
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/unsynced.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            ASSERT_EQ(storage_file_write(f, data.data(), data.size()), data.size());
            // Never closed: only the shutdown's sync saves it.
            power_publish_shutdown(power());

            // The request comes from a thread of its own because it blocks for good; sent from the
            // test body it would hang the test. The writer's handle is left unfreed for the same
            // reason, since its close would also wait for an answer.
            Worker* late = start_thread("late", [storage] { storage_common_stat(storage, "/ext", nullptr); });
            quor_delay_ms(500);
            EXPECT_FALSE(thread_finished(late)) << "a request after shutdown is never answered";
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[I][StorageProcessing] Storage shutdown done")); },
        with_card(card));
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            // All 3000 bytes must be there, which needs the file's size on the card to be up to
            // date as well as its data.
            EXPECT_EQ(get_file(storage, "/ext/unsynced.bin"), data);
        },
        {}, with_card(card));
}

// The order matters: the information queries need the mounted card, the format removes the files,
// and the unmount comes last because the external storage cannot be mounted again in this run.
TEST(StorageService, CardCommands) {
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            SDInfo info;
            EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_EXFAT);
            EXPECT_EQ(info.sector_size, 512);
            // The totals are in KiB, so 700 * 1024 stands for 700 MiB and the backup's 256 * 1024
            // for 256 MiB.
            EXPECT_GT(info.kb_total, 700u * 1024);
            EXPECT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
            EXPECT_LE(info.kb_total, 256u * 1024);
            EXPECT_EQ(storage_sd_info(storage, "/card", &info), FSE_INVALID_NAME);
            EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME) << "only \"/\" names the card";

            // Format the data partition: its files are gone, it carries the label.
            ASSERT_TRUE(put_file(storage, "/ext/old.bin", {1}));
            EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
            // No mount request comes in between: the format itself leaves the storage mounted and
            // ready for the write below.
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            EXPECT_FALSE(storage_file_exists(storage, "/ext/old.bin"));
            EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
            // Compared without regard to case, as the label need not come back in the case it was
            // given in.
            EXPECT_STRCASEEQ(info.label, "Vantrel SD");
            EXPECT_TRUE(put_file(storage, "/ext/new.bin", {2}));

            // Unmounted, the storage answers "not ready", and a mount request
            // goes through the same readiness check.
            EXPECT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
            EXPECT_EQ(storage_common_stat(storage, "/ext/new.bin", nullptr), FSE_NOT_READY);
            // "/data" resolves to a folder on the external storage, so an alias fails with the
            // same error as the storage behind it.
            EXPECT_EQ(open_error(storage, "/data/x", FSAM_WRITE, FSOM_CREATE_ALWAYS), FSE_NOT_READY);
            EXPECT_EQ(storage_sd_mount(storage, "/ext"), FSE_NOT_READY);
            // Unmounting one storage leaves the other mounted, although both are on the same card.
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        },
        {}, with_card(this_card()));
}

// A blank card goes through two boots: the first lays it out, the second mounts and uses it.
// Finally the host tool reads the file, which checks the device's layout with a second reader.
TEST(StorageService, FreshCardIsLaidOutByTheDeviceAndMountsOnNextStart) {
    std::string card = make_blank_card("fresh_service", 1ULL << 30);
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
            // The same call is refused with FSE_DENIED while a read-only backup is mounted; here
            // there is no backup yet, so it goes through.
            EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY) << "mounted at the next start";
        },
        {}, with_card(card));
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = start_services();
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            EXPECT_TRUE(put_file(storage, "/ext/hello.txt", {'h', 'i'}));
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), Not(HasSubstr("[E][Storage]"))); }, with_card(card));
    // The card tool reads what the device wrote.
    std::string cmd = std::string(VANTREL_CARD_TOOL) + " cat " + card + " /ext/hello.txt";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[16] = {};
    // One byte less than the buffer. The result is built from n, so unexpected extra output would
    // show up in the comparison.
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    // pclose waits for the tool and returns its exit status, so a failing tool is noticed even if
    // it printed something.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "hi");
}
