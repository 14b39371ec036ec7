// The bootloader dialogue against the co-processor model: both image
// kinds, the watchdog and the install timeout, prompts in pieces, Kermit
// trouble, a flooding peer, and the updater side's three attempts.
#include "coproc_support.h"

#include <quor/core/kernel.h>
#include <quor/core/memmgr_heap.h>
#include <quor_hal/quor_hal_serial_control.h>
#include <sim/board/board.h>
#include <sl_updater/sl_updater.h>
#include <sl_updater/update_task_917.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

using namespace coproc_test;
using device_test::Outcome;
using ::testing::HasSubstr;
using ::testing::Not;
using Behaviour = sim::CoprocModel::Behaviour;

namespace {

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percentage;
};
// Filled by record_progress during a run and never cleared by run_once, so a test that inspects it
// has to clear it first. Its address also serves as the callback's context, which lets
// record_progress check that the updater hands the context through unchanged.
std::vector<Progress> g_progress;

void record_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    EXPECT_EQ(context, &g_progress);
    g_progress.push_back({phase, percentage});
}

struct RunResult {
    SlUpdaterStatus status;
    uint32_t ms; // device time of the run
};

// One sl_updater_run on a device with the services up (started here
// unless an earlier run of the test started them).
RunResult run_once(const char* path, bool radio, uint8_t install_timeout, uint8_t throttle, bool services = true) {
    // A second run inside the same device passes false, because the services are still up from the
    // first.
    if(services) start_services();
    SlUpdater* u = sl_updater_alloc();
    sl_updater_set_progress_callback(u, record_progress, &g_progress);
    // The clock covers sl_updater_run alone. Starting the services and allocating the updater are
    // left out, so tests can hold the result against the updater's own timeouts.
    uint32_t start = quor_get_tick();
    SlUpdaterStatus status = sl_updater_run(u, path, radio, install_timeout, throttle);
    uint32_t ms = quor_get_tick() - start;
    sl_updater_free(u);
    // The run gave the port back.
    QuorHalSerialHandle* h = quor_hal_serial_control_acquire(QuorHalSerialIdUsart2);
    EXPECT_NE(h, nullptr);
    if(h) {
        quor_hal_serial_init(h, 115200);
        quor_hal_serial_control_release(h);
    }
    return {status, ms};
}

// Used on both sides of EXPECT_ON_DEVICE: in the first lambda, which runs on the device, and in
// the second, which gets the Outcome with the log. The model's sessions and installed images can
// still be read there.
sim::CoprocModel& coproc() { return sim::Board::get().coproc; }

// Starts from a default Behaviour and applies one change, so each test names only the habit it is
// about and can do so inside an initialiser list.
Behaviour with(std::function<void(Behaviour&)> change) {
    Behaviour b;
    change(b);
    return b;
}

// The two images differ in size and seed, so one installed in place of the other is noticed. With
// packets limited to 9024 bytes, the radio image's 30000 bytes need at least four data packets,
// which leaves room for the tests that disturb a transfer after it has begun.
const Bytes kRadio = image_bytes(30000, 1);
const Bytes kApp = image_bytes(12000, 2);

std::string both_images() { return card_with({{kRadioPath, kRadio}, {kAppPath, kApp}}); }

// The co-processor's image store for the tests that look at it; made in
// the test process, removed when it ends.
const std::string& store_dir() {
    // The directory is made on the first call and kept for the later ones; the static object's
    // destructor removes it with everything the tests put inside. mkdtemp writes the final name
    // into its argument, hence the local array instead of a string literal.
    static struct Store {
        std::string dir;
        Store() {
            char t[] = "/tmp/vantrel-coproc-store-XXXXXX";
            dir = mkdtemp(t);
        }
        ~Store() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } store;
    return store.dir;
}

device_test::Options with_store(device_test::Options options) {
    // The earlier prepare step is copied out before it is replaced, since the new one calls it. It
    // runs first, so the card and the behaviours are in place when the store directory is set.
    auto prepare = options.prepare;
    std::string dir = store_dir();
    options.prepare = [prepare, dir](sim::Board& board) {
        prepare(board);
        EXPECT_EQ(board.coproc.set_store_dir(dir), "");
    };
    return options;
}

} // namespace

TEST(Dialogue, BothImageKindsAreInstalled) {
    struct Case {
        const char* name;
        const char* path;
        bool radio;
        // In "b441" the first 4 is the speed row for 921600 baud and the second is the application
        // image type; b asks for the speed menu and 1 is the slot. The leader U is logged by the
        // updater but is not part of this string.
        std::string answers; // speed menu, speed, image type, slot
        std::pair<char, char> key;
        const Bytes* image;
        const char* send_prompt_log;
    } cases[] = {
        {"radio", kRadioPath, true, "b4B0", {'B', '0'}, &kRadio, "Image type set to: B"},
        {"application", kAppPath, false, "b441", {'4', '1'}, &kApp, "Image type set to: 4"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE(
            [&c] {
                g_progress.clear();
                // The count is taken before the run and compared as a difference, so boots that
                // happened earlier do not matter.
                uint32_t boots = coproc().normal_boots();
                RunResult r = run_once(c.path, c.radio, 30, 0);
                EXPECT_EQ(r.status, SlUpdaterStatusOk);
                EXPECT_EQ(coproc().normal_boots(), boots + 1) << "restarted into its firmware at the end";
                EXPECT_FALSE(coproc().in_bootloader());
                // Upload progress climbs and never claims 100 before the
                // verdict; the install phase follows.
                int last = -1;
                // Works as a latch: after the first install report, any further upload report
                // fails the check above. `last` starts at -1 so that a first report of 0 passes,
                // and equal percentages in a row are allowed.
                bool awaiting = false;
                for(const Progress& p : g_progress) {
                    if(p.phase == SlUpdaterProgressPhaseUploading) {
                        EXPECT_FALSE(awaiting);
                        EXPECT_GE(p.percentage, last);
                        EXPECT_LE(p.percentage, 99);
                        last = p.percentage;
                    } else {
                        EXPECT_EQ(p.phase, SlUpdaterProgressPhaseAwaitingInstall);
                        awaiting = true;
                    }
                }
                EXPECT_EQ(last, 99) << "the last packet's position is the file size";
                EXPECT_TRUE(awaiting);
            },
            [&c](const Outcome& o) {
                auto sessions = coproc().sessions();
                // An ASSERT, because sessions[0] is read next and must exist.
                ASSERT_EQ(sessions.size(), 1u);
                const auto& s = sessions[0];
                EXPECT_EQ(s.commands, c.answers);
                EXPECT_EQ(s.baud, 921600u);
                EXPECT_EQ(s.file_name, "FIRMWA.RPS");
                EXPECT_EQ(s.garbled_bytes, 0u);
                EXPECT_EQ(coproc().installed()[c.key], *c.image);
                std::string kept = std::string("/") + c.key.first + "_" + c.key.second + ".bin";
                std::ifstream in(store_dir() + kept, std::ios::binary);
                EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), *c.image)
                    << "kept in the co-processor's store";
                auto lines = log_lines(o.log);
                // Each search starts at the line of the previous match, which checks the order as
                // well as the presence. A missing text leaves the position where it was, so one
                // gap does not make the texts after it fail too.
                int at = 0;
                for(const char* text :
                    {"[I][SlUpdater] Starting", "[I][SlUpdater] Leader sent: U",
                     "[I][SlUpdater] UART Baud Rate change request sent: b",
                     "[I][SlUpdater] UART Baud Rate speed request sent: 4", "[I][SlUpdater] Reference baud set 9",
                     "[I][SlUpdater] Baud rate auto set 9", "[I][SlUpdater] New Leader sent: U",
                     "[I][SlUpdater] BL baud rate set to 921600", c.send_prompt_log, "[W][SlUpdater] Kermit init",
                     "[I][Kermit] Established max len: 94, max ext len: 9024", "[I][Kermit] EOF packet",
                     "[I][Kermit] File transfer done", "[I][SlUpdater] Kermit upload complete",
                     "[W][SlUpdater] Install success", "[I][SlUpdater] Stopping event loop, state: 10",
                     "[I][SlUpdater] Stopped"}) {
                    int next = find_line(lines, text, at);
                    EXPECT_GE(next, 0) << "missing or out of order: " << text;
                    if(next >= 0) at = next;
                }
            },
            with_store(device(both_images())));
    }
}

// The co-processor's flash across boots: an upload cut short leaves its
// slot without an image (the old one already overwritten) and says so in
// the store; the next boot's model finds it so, and only a successful
// install fills the slot and clears the mark. Slots it did not touch stay.
TEST(Dialogue, StoreKeepsASlotHalfWrittenUntilAnInstallSucceeds) {
    // A directory of its own inside the shared store, emptied first: the prepare step below
    // expects exactly two installed images, and files kept by another test would change that
    // count.
    const std::string dir = store_dir() + "/cut";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The 500-byte image sits in radio slot 0, which the update overwrites. The 70-byte one sits
    // in application slot 5, which no run here names, and has to come through unchanged.
    const Bytes old_radio = image_bytes(500, 9), other = image_bytes(70, 3);
    for(auto& [name, bytes] : {std::make_pair("/B_0.bin", &old_radio), std::make_pair("/4_5.bin", &other)}) {
        std::ofstream(dir + name, std::ios::binary).write((const char*)bytes->data(), (std::streamsize)bytes->size());
    }
    // A file that is missing and one that is empty both give empty Bytes, so the check on the old
    // radio image accepts either.
    auto slurp = [&](const char* name) {
        std::ifstream in(dir + name, std::ios::binary);
        return in ? Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : Bytes{};
    };
    // The first session goes silent after packet 4 and the second behaves normally, so the first
    // run fails in mid-transfer and the second can repair the slot.
    device_test::Options options = device(both_images(), {with([](Behaviour& b) { b.silent_after_packet = 4; }), {}});
    // The capture copies the old prepare step before the assignment replaces it. The expectations
    // inside hold the starting state: two images found and no slot marked as being written.
    options.prepare = [prepare = options.prepare, dir](sim::Board& board) {
        prepare(board);
        EXPECT_EQ(board.coproc.set_store_dir(dir), "");
        EXPECT_EQ(board.coproc.installed().size(), 2u);
        EXPECT_EQ(board.coproc.writing(), "");
    };
    const auto radio = std::make_pair('B', '0');
    EXPECT_ON_DEVICE(
        [&] {
            EXPECT_EQ(run_once(kRadioPath, true, 30, 0).status, SlUpdaterStatusFailure);
            EXPECT_EQ(coproc().writing(), "B/0");
            EXPECT_EQ(coproc().installed().count(radio), 0u);
            EXPECT_TRUE(slurp("/B_0.bin").empty()) << "the old image is overwritten";
            // The mark is the image type, a slash, the slot and a newline: "B/0\n".
            EXPECT_EQ(slurp("/writing"), Bytes({'B', '/', '0', '\n'}));
            // What the next boot finds.
            EXPECT_EQ(coproc().set_store_dir(dir), "");
            EXPECT_EQ(coproc().writing(), "B/0");
            EXPECT_EQ(coproc().installed().count(radio), 0u);
            EXPECT_EQ(run_once(kRadioPath, true, 30, 0, false).status, SlUpdaterStatusOk);
        },
        [&](const Outcome&) {
            EXPECT_EQ(coproc().writing(), "");
            EXPECT_EQ(coproc().installed()[radio], kRadio);
            EXPECT_EQ(slurp("/B_0.bin"), kRadio);
            EXPECT_FALSE(std::filesystem::exists(dir + "/writing"));
            EXPECT_EQ(slurp("/4_5.bin"), other) << "a slot the update does not name";
            EXPECT_EQ(coproc().installed()[std::make_pair('4', '5')], other);
        },
        options);
}

TEST(Dialogue, SilentBootloaderFailsAfterThreeSeconds) {
    EXPECT_ON_DEVICE(
        [] {
            RunResult r = run_once(kRadioPath, true, 30, 0);
            EXPECT_EQ(r.status, SlUpdaterStatusFailure);
            // Reset pulse (20 ms) and boot-select hold (150 ms) come first;
            // 3 s of silence after that.
            EXPECT_GE(r.ms, 3000u);
            // 20 + 150 + 3000 ms makes 3170 ms, so the upper limit leaves about 230 ms for the
            // rest of the run. A second watchdog period would go far beyond it.
            EXPECT_LT(r.ms, 3400u);
            EXPECT_FALSE(coproc().in_bootloader());
        },
        [](const Outcome& o) {
            std::string log = device_test::plain(o.log);
            EXPECT_THAT(log, HasSubstr("[W][SlUpdater] Watchdog expired"));
            // State 0 together with the missing "Leader sent" shows that the dialogue never got
            // past waiting for the first prompt.
            EXPECT_THAT(log, HasSubstr("[I][SlUpdater] Stopping event loop, state: 0"));
            EXPECT_THAT(log, Not(HasSubstr("Leader sent")));
        },
        device(both_images(), {with([](Behaviour& b) { b.silent = true; })}));
}

TEST(Dialogue, PromptsInPiecesAndNoiseAreStillRecognised) {
    EXPECT_ON_DEVICE(
        [] { EXPECT_EQ(run_once(kAppPath, false, 15, 0).status, SlUpdaterStatusOk); },
        [](const Outcome&) {
            auto key = std::make_pair('4', '1');
            EXPECT_EQ(coproc().installed()[key], kApp);
        },
        device(both_images(), {with([](Behaviour& b) {
                   // A prompt that arrives in pieces can only be recognised in text collected over
                   // several reads. With NULs in the noise before it, that search must not stop at
                   // the first NUL either.
                   b.split_prompts = true;
                   b.noise_before_text = 7; // NULs included
               })}));
}

// Unmatched text accumulates only up to a cap: a bootloader that chatters
// before every prompt costs the heap no more than one that does not.
TEST(Dialogue, ChatterBeforeThePromptsIsKeptOnlyAsFarAsAPromptNeedsIt) {
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            auto install = [] {
                SlUpdater* u = sl_updater_alloc();
                EXPECT_EQ(sl_updater_run(u, kAppPath, false, 15, 0), SlUpdaterStatusOk);
                sl_updater_free(u);
                // This is the lowest free heap since boot, a mark that can fall but never rise.
                // The quiet session therefore has to run first; after a chatty one its own low
                // point would be hidden.
                return xPortGetMinimumEverFreeHeapSize();
            };
            const size_t quiet_low = install();
            const size_t chatty_low = install();
            // Since the mark never rises, the unsigned difference cannot wrap. Keeping the 3000
            // bytes before just two prompts would already cost 6000 bytes and break the 4096
            // limit.
            EXPECT_LT(quiet_low - chatty_low, 4096u) << "3000 bytes before each prompt";
        },
        [](const Outcome&) {},
        device(both_images(), {{}, with([](Behaviour& b) { b.noise_before_text = 3000; })}));
}

TEST(Dialogue, InstallVerdictAfterTwentySeconds) {
    // The install takes 20 s in both cases, which lies between the two timeouts of 15 s and 30 s,
    // so the same behaviour must give success for one and failure for the other.
    struct Case {
        const char* name;
        const char* path;
        bool radio;
        uint8_t timeout;
        SlUpdaterStatus want;
    } cases[] = {
        {"radio image waits up to 30 s", kRadioPath, true, 30, SlUpdaterStatusOk},
        {"application image gives up after 15 s", kAppPath, false, 15, SlUpdaterStatusFailure},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE(
            [&c] {
                g_progress.clear();
                EXPECT_EQ(run_once(c.path, c.radio, c.timeout, 0).status, c.want);
                // The install phase reports how much of the timeout has passed.
                int top = -1;
                for(const Progress& p : g_progress)
                    if(p.phase == SlUpdaterProgressPhaseAwaitingInstall) top = std::max(top, (int)p.percentage);
                EXPECT_GT(top, 10);
                EXPECT_LE(top, 100);
            },
            [&c](const Outcome& o) {
                auto lines = log_lines(o.log);
                int set = find_line(lines, std::string("Setting install timeout to ") + std::to_string(c.timeout));
                ASSERT_GE(set, 0);
                int done = find_line(lines, "Kermit upload complete");
                ASSERT_GE(done, 0);
                // The install timeout is not set when the upload completes but at the first
                // watchdog expiry, 3 s later. The application image is thus given up about 3 + 15
                // = 18 s after its upload, still short of the 20 s the install takes.
                EXPECT_NEAR(line_tick(lines[set]) - line_tick(lines[done]), 3000, 20) << "first expiry after 3 s";
                if(c.want == SlUpdaterStatusOk) {
                    EXPECT_GE(find_line(lines, "[W][SlUpdater] Install success", set), 0);
                } else {
                    int expired = find_line(lines, "[W][SlUpdater] Watchdog expired", set);
                    ASSERT_GE(expired, 0);
                    // The timeout is given in seconds and the log ticks are in milliseconds, so 15
                    // becomes 15000, with 20 ms allowed either way.
                    EXPECT_NEAR(line_tick(lines[expired]) - line_tick(lines[set]), c.timeout * 1000, 20);
                }
            },
            device(both_images(), {with([](Behaviour& b) { b.install_ms = 20000; })}));
    }
}

TEST(Dialogue, FailuresOfTheBootloaderAndTheLink) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        SlUpdaterStatus want;
        // Texts that must appear in this order. The state numbers tell where the dialogue ended: 0
        // before any prompt was recognised, 8 during the Kermit transfer, 11 after a failed
        // install; a successful run ends in 10.
        std::vector<const char*> logs;
    };
    std::vector<Case> cases = {
        {"install fails", with([](Behaviour& b) { b.install_ok = false; }), SlUpdaterStatusFailure,
         {"[E][SlUpdater] Install failed", "Stopping event loop, state: 11"}},
        {"NAKed data packets are sent again", with([](Behaviour& b) { b.nak_data_packets = 3; }), SlUpdaterStatusOk,
         {"[W][Kermit] NAK received, retransmitting last packet", "[W][SlUpdater] Install success"}},
        {"an acknowledgement with a bad check waits for the repeat",
         with([](Behaviour& b) { b.bad_check_ack = 3; }), SlUpdaterStatusOk,
         {"[E][Kermit] Checksum mismatch", "[W][SlUpdater] Install success"}},
        {"broken sequence", with([](Behaviour& b) { b.wrong_seq_ack = 2; }), SlUpdaterStatusFailure,
         {"[E][Kermit] Broken sequencing", "[E][SlUpdater] Kermit error", "Stopping event loop, state: 8"}},
        {"bootloader stops answering mid-transfer", with([](Behaviour& b) { b.silent_after_packet = 3; }),
         SlUpdaterStatusFailure, {"[W][SlUpdater] Watchdog expired", "Stopping event loop, state: 8"}},
        {"garbage instead of prompts", with([](Behaviour& b) { b.garbage_only = true; }), SlUpdaterStatusFailure,
         {"[W][SlUpdater] Watchdog expired", "Stopping event loop, state: 0"}},
        // Talk that keeps the idle timer happy but never reaches a prompt.
        {"bootloader in an error loop", with([](Behaviour& b) { b.error_loop_ms = 500; }), SlUpdaterStatusFailure,
         {"[E][SlUpdater] No progress in state 0", "Stopping event loop, state: 0"}},
        // A failed speed detection is only logged; the link at the chosen
        // speed still works, so the dialogue goes on...
        {"wrong answer to the leader", with([](Behaviour& b) { b.leader_answer = 0x0F; }), SlUpdaterStatusOk,
         {"[E][SlUpdater] Baud rate auto set failed", "[W][SlUpdater] Install success"}},
        // ...but a detection that waits out its 13 s has outlived the
        // watchdog.
        {"no answer to the leader", with([](Behaviour& b) { b.leader_answer = 0; }), SlUpdaterStatusFailure,
         {"[E][SlUpdater] Baud rate auto set failed", "[W][SlUpdater] Watchdog expired"}},
    };
    // Every row runs the radio image on a fresh device with a single behaviour, and SCOPED_TRACE
    // puts the row's name on its failures.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE([&c] { EXPECT_EQ(run_once(kRadioPath, true, 30, 0).status, c.want); },
                         [&c](const Outcome& o) {
                             auto lines = log_lines(o.log);
                             int at = 0;
                             for(const char* text : c.logs) {
                                 int next = find_line(lines, text, at);
                                 EXPECT_GE(next, 0) << "missing or out of order: " << text;
                                 if(next >= 0) at = next;
                             }
                             auto key = std::make_pair('B', '0');
                             // The slot is compared only for rows that should succeed; a transfer
                             // that broke off may rightly leave it without an image.
                             if(c.want == SlUpdaterStatusOk) { EXPECT_EQ(coproc().installed()[key], kRadio); }
                         },
                         device(both_images(), {c.behaviour}));
    }
}

TEST(Dialogue, PeerFasterThanTheLoopLosesBytesNotTheDevice) {
    // 3000 bytes of chatter at 921600 baud arrive while the worker sleeps its
    // 10 ms before answering the menu: more than the 512-byte buffer holds.
    EXPECT_ON_DEVICE(
        [] {
            // At ten line bits per byte, 921600 baud brings about 92 bytes each millisecond, so a
            // 10 ms sleep meets some 920 bytes with room for 512. The rest is dropped and counted,
            // and the dialogue still has to find its next prompt.
            start_services();
            SlUpdater* u = sl_updater_alloc();
            EXPECT_EQ(sl_updater_run(u, kRadioPath, true, 30, 0), SlUpdaterStatusOk);
            // The counter belongs to the updater and must be read before it is freed; run_once
            // frees it before returning, so the steps are written out here.
            EXPECT_GT(sl_updater_get_rx_dropped(u), 0u);
            sl_updater_free(u);
        },
        [](const Outcome& o) {
            EXPECT_EQ(o.result.reason, host_kernel::StopReason::Requested) << "no crash";
            EXPECT_THAT(device_test::plain(o.log), testing::ContainsRegex(R"(\[W\]\[SlUpdater\] Receive overrun: [0-9]+ bytes dropped)"));
            auto key = std::make_pair('B', '0');
            EXPECT_EQ(coproc().installed()[key], kRadio);
        },
        device(both_images(), {with([](Behaviour& b) { b.flood_after_menu = 3000; })}));
}

TEST(Dialogue, BootloaderVersionProbe) {
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            SlUpdater* u = sl_updater_alloc();
            EXPECT_TRUE(sl_updater_probe_version(u));
            // The version string is owned by the updater, so the comparison comes before the free.
            EXPECT_STREQ(quor_string_get_cstr(u->bootloader_version), sim::CoprocModel::kVersionLine);
            sl_updater_free(u);
            // The probe has to bring the co-processor back into its own firmware although nothing
            // was installed.
            EXPECT_FALSE(coproc().in_bootloader());
        },
        [](const Outcome&) {
            auto sessions = coproc().sessions();
            ASSERT_EQ(sessions.size(), 1u);
            // The leader is not recorded among the commands, so the empty string rules out a menu
            // choice but says nothing about whether U was sent.
            EXPECT_EQ(sessions[0].commands, "") << "nothing was chosen";
        },
        device(both_images()));
}

// ---- the updater side -----------------------------------------------------------

namespace {

// Stands in for the update worker behind the two callbacks of kOps. `reports` keeps every call as
// it came, while `stage` holds the last stage that was really set.
struct FakeTask {
    uint8_t stage = 1;
    std::vector<std::pair<int, int>> reports; // (stage, progress)
};

const UpdateTask917Ops kOps = {
    [](void* task, uint8_t stage, uint8_t progress) {
        auto* t = static_cast<FakeTask*>(task);
        t->reports.push_back({stage, progress});
        // Stage 0 means that only the progress changes. After the calls (5, 0), (0, 40) and (6, 0)
        // the stage is 5, then still 5, then 6, and the second callback returns that value to the
        // updater side.
        if(stage != 0) t->stage = stage;
    },
    [](void* task) { return static_cast<FakeTask*>(task)->stage; },
};

} // namespace

TEST(UpdateTask917, FallingSpeedsUntilAnAttemptSucceeds) {
    // The wrong sequence number comes only once the transfer is running, so a failed attempt has
    // already chosen its speed and the session records it.
    Behaviour broken = with([](Behaviour& b) { b.wrong_seq_ack = 4; });
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            FakeTask task;
            EXPECT_TRUE(update_task_write_917_ex(&task, &kOps, kRadioPath, true));
            ASSERT_FALSE(task.reports.empty());
            // For the radio image 5 is the writing stage and 6 the installing stage; the
            // application image uses 7 and 8.
            EXPECT_EQ(task.reports.front(), std::make_pair(5, 0));
            EXPECT_EQ(task.reports.back(), std::make_pair(6, 100));
            // Uploading is reported as stage progress; the install phase
            // first moves the worker from writing to installing.
            auto install = std::find(task.reports.begin(), task.reports.end(), std::make_pair(6, 0));
            ASSERT_NE(install, task.reports.end());
            // Skips the opening (5, 0) and stops at the first (6, 0). The two broken attempts
            // never reach the install phase, so the upload reports of all three attempts fall into
            // this range. Only the limit of 99 is checked, not that the values climb from one
            // attempt to the next.
            for(auto it = task.reports.begin() + 1; it != install; ++it) {
                EXPECT_EQ(it->first, 0);
                EXPECT_LE(it->second, 99);
            }
        },
        [](const Outcome& o) {
            auto sessions = coproc().sessions();
            ASSERT_EQ(sessions.size(), 3u);
            // The attempt's throttle ratio moves the choice down the speed table from row 4: ratio
            // 0 gives '4', ratio 1 gives '3' and ratio 2 gives '2', so each attempt runs at half
            // the speed of the one before.
            EXPECT_EQ(sessions[0].speed_choice, '4');
            EXPECT_EQ(sessions[0].baud, 921600u);
            EXPECT_EQ(sessions[1].speed_choice, '3');
            EXPECT_EQ(sessions[1].baud, 460800u);
            EXPECT_EQ(sessions[2].speed_choice, '2');
            EXPECT_EQ(sessions[2].baud, 230400u);
            auto key = std::make_pair('B', '0');
            EXPECT_EQ(coproc().installed()[key], kRadio);
            auto lines = log_lines(o.log);
            int at = 0;
            for(const char* text : {"[I][UpdExecTask] Starting 917 NWP update from: /ext/update/nwp.rps",
                                    "[I][UpdExecTask] Attempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)",
                                    "[W][UpdExecTask] 917 NWP update attempt 1 failed",
                                    "[I][UpdExecTask] Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)",
                                    "[I][SlUpdater] UART Baud Rate speed request sent: 3",
                                    "[W][UpdExecTask] 917 NWP update attempt 2 failed",
                                    "[I][UpdExecTask] Attempt 3/3 for 917 NWP update (baud_throttle_ratio: 2)",
                                    "[I][SlUpdater] BL baud rate set to 230400", "[I][UpdExecTask] 917 NWP flashed"}) {
                int next = find_line(lines, text, at);
                EXPECT_GE(next, 0) << "missing or out of order: " << text;
                if(next >= 0) at = next;
            }
        },
        device(both_images(), {broken, broken, Behaviour{}}));
}

TEST(UpdateTask917, ThreeFailedAttemptsFailTheStage) {
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            FakeTask task;
            EXPECT_FALSE(update_task_write_917_ex(&task, &kOps, kAppPath, false));
            EXPECT_EQ(task.reports.front(), std::make_pair(7, 0));
            // The install is refused after a complete upload, so the task has already moved from 7
            // to 8 and stays there. The check below makes sure the failed stage was not closed
            // with 100 percent.
            EXPECT_EQ(task.stage, 8) << "failed while installing";
            EXPECT_NE(task.reports.back(), std::make_pair(8, 100));
        },
        [](const Outcome& o) {
            EXPECT_EQ(coproc().sessions().size(), 3u);
            EXPECT_TRUE(coproc().installed().empty());
            std::string log = device_test::plain(o.log);
            EXPECT_THAT(log, HasSubstr("[W][UpdExecTask] 917 FW update attempt 3 failed"));
            EXPECT_THAT(log, HasSubstr("[E][UpdExecTask] 917 FW update failed after all retries"));
        },
        device(both_images(), {with([](Behaviour& b) { b.install_ok = false; })}));
}

TEST(UpdateTask917, MissingImageFailsWithoutRetry) {
    EXPECT_ON_DEVICE(
        [] {
            start_services();
            FakeTask task;
            EXPECT_FALSE(update_task_write_917_ex(&task, &kOps, "/ext/update/missing.rps", true));
            // The writing stage is set before the file is opened, so the failure is reported
            // there. The empty session list below shows that the open comes before any reset of
            // the co-processor.
            EXPECT_EQ(task.stage, 5);
        },
        [](const Outcome& o) {
            EXPECT_TRUE(coproc().sessions().empty()) << "the co-processor was never touched";
            auto lines = log_lines(o.log);
            EXPECT_GE(find_line(lines, "[E][SlUpdater] Failed to open firmware file"), 0);
            // find_line returns -1 for a text that is absent, so a result below 0 proves here that
            // no second attempt was made and that the first was not logged as one worth repeating.
            EXPECT_LT(find_line(lines, "Attempt 2/3"), 0);
            EXPECT_LT(find_line(lines, "attempt 1 failed"), 0);
        },
        device(both_images()));
}
