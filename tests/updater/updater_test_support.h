// Shared pieces of the updater tests: packages made by the package builder
// (through updater_pack) in a host folder standing for "/ext", card images
// made from that folder with vantrel-card, flash image files, and one run
// of the update worker on the simulated device with every progress report
// recorded.
#pragma once

#include <device_test.h>
#include <test_data.h>
#include <update_executor/worker/update_task.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updater_test {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kPage = 8192;

// Device paths the worker uses.
constexpr const char* kPointerPath = "/ext/.sys_update.txt";
constexpr const char* kSessionPath = "/ext/.update_session.json";
constexpr const char* kPackageFolder = "/ext/update"; // where the builder puts the package
constexpr const char* kManifestPath = "/ext/update/update.json";
constexpr const char* kDfuPath = "/ext/update/firmware.dfu";
constexpr const char* kResourcesPath = "/ext/update/resources.tar";

// A folder for this test program's files, removed at exit; one sub-folder
// per test.
std::string test_dir();

using test_data::pattern;
inline std::vector<uint8_t> read_host_file(const std::string& path) { return test_data::read_file(path); }
inline void write_host_file(const std::string& path, const std::vector<uint8_t>& data) { test_data::write_file(path, data); }
bool host_file_exists(const std::string& path);

// Files of a resource set: relative path -> contents; a path ending in "/"
// is an empty folder.
using Tree = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
// Writes the tree under a new host folder and returns it.
std::string make_tree(const std::string& name, const Tree& tree);

struct Element {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct PackageParts {
    std::optional<int> target; // default: the build's own
    std::vector<Element> firmware;
    uint16_t dfu_product = 0xDF11;
    std::vector<uint8_t> coproc;
    std::vector<uint8_t> radio;
    Tree resources;                  // empty: no resource archive
    std::optional<std::string> session; // four 0/1 digits
    Tree installed;                  // the resource set already on the card, with its manifest
};

// The package (and the installed set) in a fresh host folder standing for
// "/ext"; tests may edit its files before the card is made.
std::string make_ext(const PackageParts& parts);
// Host path of a device path in such a folder.
std::string ext_file(const std::string& ext, const std::string& device_path);

// A new card image with the folder's contents on "/ext".
std::string make_card(const std::string& ext);
// The card's "/ext" copied into a new host folder.
std::string read_card(const std::string& card);

// One progress report as the callback saw it, with the stage percentage of
// the state at that moment.
struct Report {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t overall;
    uint8_t stage_progress;
    uint64_t cycles; // simulated clock at the report
};

struct WorkerRun {
    host_kernel::RunResult result;
    std::string log; // colour sequences stripped
    std::vector<Report> reports;
    bool worker_finished = false;
    int32_t return_code = 0;
    UpdateExecutorTaskState final_state{}; // its status string is not kept
};

struct RunOptions {
    std::string card;
    std::string flash; // flash image file, created erased when missing ("": a new one)
    bool debug_log = false;
    std::function<void(sim::Board&)> prepare; // in the child, before the device starts
    std::optional<sim::BoardState> state;
    // On the worker thread, after each report was recorded.
    std::function<void(UpdateExecutorTask* task, const Report& report)> on_report;
    // A failed worker returns and the run ends; a successful one resets the
    // device (Ending::Reset).
    device_test::Ending expect = device_test::Ending::Returned;
};

// Starts the storage and power services, then the worker, and waits for its
// end; the run must end as RunOptions::expect says.
// `check` runs in the device's process with what happened; failures there
// fail the calling test.
void run_worker(const RunOptions& options, const std::function<void(const WorkerRun&)>& check);

// The stages in the order the reports named them, repeats folded.
std::vector<int> stage_sequence(const std::vector<Report>& reports);
// The first report of `stage` at `progress`, or null.
const Report* find_report(const std::vector<Report>& reports, UpdateExecutorTaskStage stage, uint8_t progress);

// Expected flash contents: erased, with the elements inside the flash.
std::vector<uint8_t> flash_with(const std::vector<Element>& elements);

} // namespace updater_test
