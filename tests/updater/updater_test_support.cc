/*
 * Turns a description of package parts into a host folder and then a card image by running two
 * command-line tools, and runs the update worker against that card on the simulated device. A test
 * calls make_ext, may edit the folder, then calls make_card and run_worker; read_card brings the
 * result back for comparison. Each step writes into a newly numbered folder below the current
 * test's own. The progress callback reaches the current run through two file-level pointers, which
 * run_worker sets on the device before it registers the callback.
 */
#include "updater_test_support.h"

#include <power/power_service/power.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <storage/storage.h>
#include <storage/storage_i.h>
#include <version/version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace updater_test {

namespace {

const std::string& scratch_dir() { return test_data::scratch_dir(); }

// Shared by all folder names, so two calls with the same name in one test never meet: "card" may
// give card2 and later card5.
int g_counter = 0;

std::string fresh_dir(const std::string& what) {
    std::string path = test_dir() + "/" + what + std::to_string(++g_counter);
    fs::create_directories(path);
    return path;
}

// The assertion returns from this function only. After a failed tool the test is marked failed,
// but the caller still goes on and returns its path.
void run_tool(const std::string& command) { ASSERT_EQ(test_data::run(command + " > /dev/null"), 0) << command; }

// ---- the device side --------------------------------------------------------

std::vector<Report>* g_reports = nullptr;
const RunOptions* g_options = nullptr;

// The context is the task itself, as run_worker registers it. Stage progress and the clock are
// copied here because both move on before the run is checked. The hook gets the stored entry, a
// reference that holds only until the next report is added.
void record_report(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    g_reports->push_back({status, stage, overall, task->state.stage_progress, host_kernel::now_cycles()});
    if(g_options->on_report) g_options->on_report(task, g_reports->back());
}

// The two services the worker needs, from the image's service table.
Storage* start_services() {
    device_test::start_services({"StorageSrv", "PowerSrv"});
    return static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
}

} // namespace

// Outside a running test there is no test info, and the folder is "common". Parameterized tests
// have slashes in their names, which would make nested folders: "Errors/Suite.Case/0" becomes
// "Errors_Suite.Case_0".
std::string test_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "common";
    for(char& c : name)
        if(c == '/') c = '_';
    std::string path = scratch_dir() + "/" + name;
    fs::create_directories(path);
    return path;
}


bool host_file_exists(const std::string& path) { return fs::exists(path); }

std::string make_tree(const std::string& name, const Tree& tree) {
    std::string root = fresh_dir(name);
    for(const auto& [rel, data] : tree) {
        if(!rel.empty() && rel.back() == '/')
            fs::create_directories(root + "/" + rel);
        else
            write_host_file(root + "/" + rel, data);
    }
    return root;
}

// Input files go beside the "ext" folder, not into it, so that they do not end up on the card. The
// stage image is passed for every package; the other parts add their option only when they are
// set.
std::string make_ext(const PackageParts& parts) {
    std::string dir = fresh_dir("package");
    std::string ext = dir + "/ext";
    fs::create_directories(ext);
    std::string cmd = std::string(UPDATER_PACK_TOOL) + " " + ext;
    cmd += " --target " + std::to_string(parts.target ? *parts.target : version_get_target(version_get()));
    write_host_file(dir + "/stage.bin", pattern(3000, 99));
    cmd += " --stage " + dir + "/stage.bin";
    for(size_t i = 0; i < parts.firmware.size(); i++) {
        std::string file = dir + "/element" + std::to_string(i) + ".bin";
        write_host_file(file, parts.firmware[i].data);
        // Eight hex digits without a prefix, which updater_pack reads in base 16: 0x08000000 is
        // passed as 08000000.
        char address[16];
        std::snprintf(address, sizeof(address), "%08X", parts.firmware[i].address);
        cmd += std::string(" --element ") + address + " " + file;
    }
    if(parts.dfu_product != 0xDF11) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%04X", parts.dfu_product);
        cmd += std::string(" --dfu-product ") + hex;
    }
    if(!parts.coproc.empty()) {
        write_host_file(dir + "/coproc.rps", parts.coproc);
        cmd += " --coproc " + dir + "/coproc.rps";
    }
    if(!parts.radio.empty()) {
        write_host_file(dir + "/radio.rps", parts.radio);
        cmd += " --radio " + dir + "/radio.rps";
    }
    if(!parts.resources.empty()) cmd += " --resources " + make_tree("resources", parts.resources);
    if(parts.session) cmd += " --session " + *parts.session;
    if(!parts.installed.empty()) cmd += " --installed " + make_tree("installed", parts.installed);
    run_tool(cmd);
    return ext;
}

std::string ext_file(const std::string& ext, const std::string& device_path) {
    // The prefix is not checked, so the path must start with "/ext".
    return ext + device_path.substr(4); // "/ext/a" -> ext + "/a"
}

std::string make_card(const std::string& ext) {
    std::string card = fresh_dir("card") + "/card.img";
    run_tool(std::string(VANTREL_CARD_TOOL) + " create " + card + " 1G");
    run_tool(std::string(VANTREL_CARD_TOOL) + " put " + card + " " + ext + " /ext");
    return card;
}

// The result has the layout of make_ext's folder, so ext_file works on it too.
std::string read_card(const std::string& card) {
    std::string out = fresh_dir("readback") + "/ext";
    run_tool(std::string(VANTREL_CARD_TOOL) + " get " + card + " /ext " + out);
    return out;
}

// The run and its options are static because the device lambdas capture nothing and the callback
// reaches both through pointers.
void run_worker(const RunOptions& options, const std::function<void(const WorkerRun&)>& check) {
    static WorkerRun run;
    static RunOptions opts;
    opts = options;
    // The generated name stays in the local copy. A test that wants to read the flash file
    // afterwards has to name one itself.
    if(opts.flash.empty()) opts.flash = fresh_dir("flash") + "/flash.bin";
    device_test::Options dev = device_test::expecting(options.expect);
    if(options.state) dev.state = *options.state;
    dev.prepare = [](sim::Board& board) {
        // Both calls return an error text, empty on success. The test's own hook comes last and so
        // finds card and flash in place; a failed assertion skips it.
        std::string error = board.sd_card.insert(sim::SdCardConfig{}, opts.card);
        ASSERT_EQ(error, "") << opts.card;
        error = board.flash.open_image(opts.flash);
        ASSERT_EQ(error, "") << opts.flash;
        if(opts.prepare) opts.prepare(board);
    };
    EXPECT_ON_DEVICE(
        [] {
            g_reports = &run.reports;
            g_options = &opts;
            if(opts.debug_log) quor_log_set_level(QuorLogLevelDebug);
            start_services();
            UpdateExecutorTask* task = update_executor_task_alloc();
            // Registered before the start, so that the first report is not missed.
            update_executor_task_set_progress_callback(task, record_report, task);
            update_executor_task_start(task);
            quor_thread_join(task->thread);
            // Set only once the join has returned; it stays false if the device resets while the
            // worker is still running.
            run.worker_finished = true;
            run.return_code = quor_thread_get_return_code(task->thread);
            run.final_state = task->state;
            // The struct copy includes the task's status pointer, which must not be followed after
            // the task is freed.
            run.final_state.status = nullptr;
            // A successful worker's end resets the device: this run should
            // not come back from here.
            quor_delay_ms(1000);
            update_executor_task_free(task);
        },
        [check](const device_test::Outcome& outcome) {
            run.result = outcome.result;
            run.log = device_test::plain(outcome.log);
            check(run);
        },
        dev);
}

// Only neighbouring repeats are folded: stages 3, 3, 5, 3 give 3, 5, 3, so a return to an earlier
// stage stays visible.
std::vector<int> stage_sequence(const std::vector<Report>& reports) {
    std::vector<int> out;
    for(const Report& r : reports) {
        if(out.empty() || out.back() != r.stage) out.push_back(r.stage);
    }
    return out;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged.
const Report* find_report(const std::vector<Report>& reports, UpdateExecutorTaskStage stage, uint8_t progress) {
    for(const Report& r : reports)
        if(r.stage == stage && r.stage_progress == progress) return &r;
    return nullptr;
}

std::vector<uint8_t> flash_with(const std::vector<Element>& elements) {
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    for(const Element& e : elements) {
        // An element that is only partly inside is left out whole. Two bytes at 0x083FFFFF would
        // end at 0x08400001, past the end at 0x08400000, and are skipped; one byte there still
        // fits.
        if(e.address < kFlashBase || e.address + e.data.size() > kFlashBase + kFlashSize) continue;
        std::copy(e.data.begin(), e.data.end(), flash.begin() + (e.address - kFlashBase));
    }
    return flash;
}

} // namespace updater_test
