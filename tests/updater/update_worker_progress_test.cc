// The worker's one reporting function: overall percentage from the stage
// weights of the run's groups, error texts from the failing stage and its
// percentage, the error stage's finality, and the callback.
#include "updater_test_support.h"

#include <update_executor/worker/update_task_i.h>

#include <quor/core/quor_string.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

using namespace updater_test;

namespace {

// Every group bit a run can have here. The prepare group adds no points: a run with all of these
// is given a total of 410, which is the sum of the other four groups alone.
constexpr uint8_t kAll = UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware |
                         UpdateExecutorTaskStageGroup917Radio | UpdateExecutorTaskStageGroup917 |
                         UpdateExecutorTaskStageGroupResources;
// Goes with a total of 28 points (13 + 8 + 7).
constexpr uint8_t kFirmwareOnly = UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware;
// Goes with a total of 108 points (21 + 14 + 73). Stages 2 to 8 lie outside these groups and must
// not add to the completed points.
constexpr uint8_t kResourcesOnly = UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupResources;

// One report to the worker. Stage 0 is not a stage of its own: it keeps the current stage and
// changes only its percentage, so {3, 0}, {0, 50} means stage 3 at 50 %.
struct Step {
    int stage;
    int progress;
};

// What the last callback delivered, and how many there were. The -1 values cannot come from a
// report, so a callback that never ran does not pass for one that reported 0.
struct Calls {
    int count = 0;
    std::string status;
    int stage = -1;
    int overall = -1;
};

// Takes its own copy of the text during the call, so later changes to the task's status string
// cannot alter what the test compares.
void count_call(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    calls->status = status;
    calls->stage = stage;
    calls->overall = overall;
}

// Just the state and the callback: what the reporting function touches.
struct BareTask {
    UpdateExecutorTask task{};
    Calls calls;
    // The total is given by hand and must match the groups, since overall percentages are divided
    // by it; 0 stands for a manifest not parsed yet. The task holds the address of this object's
    // `calls`, and the destructor frees the status string, so a BareTask must not be copied.
    BareTask(uint8_t groups, uint32_t total) {
        task.state.status = quor_string_alloc();
        task.state.groups = groups;
        task.state.total_progress_points = total;
        update_executor_task_set_progress_callback(&task, count_call, &calls);
    }
    ~BareTask() { quor_string_free(task.state.status); }
    // Reports in order on the same task, so state carries over from step to step and from one
    // run() to the next.
    void run(const std::vector<Step>& steps) {
        for(const Step& s : steps)
            update_executor_task_set_progress(&task, (UpdateExecutorTaskStage)s.stage, (uint8_t)s.progress);
    }
};

} // namespace

// Both divisions round down. Stage 7 at 50 %: 28 + 201 = 229 points are complete, 50 * 54 / 100 =
// 27 more are under way, and 256 * 100 / 410 gives 62. With a total of 0 the result is 1 whatever
// the stage.
TEST(WorkerProgress, OverallPercentageFromStageWeights) {
    struct Case {
        const char* what;
        uint8_t groups;
        uint32_t total;
        std::vector<Step> steps;
        int overall;
        // Points of the stages before the current one; the current stage's own share is left out.
        uint32_t completed;
    };
    // Weights: firmware 13+8+7, radio 149+52, application 54+19, resources
    // 21+14+73; all four groups make 410 points.
    static const Case cases[] = {
        {"before the manifest is parsed", kAll, 0, {{1, 0}, {0, 45}, {3, 50}}, 1, 13},
        {"writing flash at 50 %", kAll, 410, {{1, 100}, {2, 100}, {3, 50}}, 4, 13},
        {"a stage percentage uses the current stage's weight", kAll, 410, {{7, 0}, {0, 50}}, 62, 229},
        {"radio write at 30 %", kAll, 410, {{5, 30}}, 17, 28},
        {"unpacking at 99 %", kAll, 410, {{11, 99}}, 99, 337},
        {"a stage percentage above 100 is capped", kAll, 410, {{11, 255}}, 100, 337},
        {"completed keeps the last percentage", kAll, 410, {{11, 50}, {12, 100}}, 90, 337},
        {"error keeps the last percentage", kAll, 410, {{5, 30}, {13, 0}}, 17, 28},
        {"firmware only", kFirmwareOnly, 28, {{4, 50}}, 85, 21},
        {"resources only: stages of other groups count nothing", kResourcesOnly, 108, {{10, 50}}, 25, 21},
        {"resources only: unpack start", kResourcesOnly, 108, {{11, 0}}, 32, 35},
    };
    EXPECT_ON_DEVICE([] {
        for(const Case& c : cases) {
            // A fresh task for each case, because stage, points and a reported error persist in
            // the state.
            BareTask t(c.groups, c.total);
            t.run(c.steps);
            EXPECT_EQ(t.task.state.overall_progress, c.overall) << c.what;
            EXPECT_EQ(t.calls.overall, c.overall) << c.what;
            EXPECT_EQ(t.task.state.completed_stages_points, c.completed) << c.what;
            // One callback per step, reports with stage 0 included.
            EXPECT_EQ(t.calls.count, (int)c.steps.size()) << c.what;
        }
    });
}

// The marker after an error text is the failing stage and its percentage. The percentage also
// selects the text within a stage: in stage 1, 9 is still a hardware mismatch and 10 a pointer
// error.
TEST(WorkerProgress, StatusTextsAndStages) {
    struct Case {
        std::vector<Step> steps; // the last one is the failure or the stage shown
        const char* status;
        int stage;
        int stage_progress;
    };
    // Static, so that the lambda below can use the table without a capture.
    static const Case cases[] = {
        {{{1, 0}}, "Loading update manifest", 1, 0},
        {{{3, 0}, {0, 40}}, "Writing flash", 3, 40},
        {{{12, 100}}, "Restarting...", 12, 100},
        {{{1, 0}, {0, 5}, {13, 0}}, "HW version mismatch\n#[1-5]", 13, 5},
        {{{1, 0}, {0, 9}, {13, 0}}, "HW version mismatch\n#[1-9]", 13, 9},
        {{{1, 0}, {0, 10}, {13, 0}}, "Manifest pointer error\n#[1-10]", 13, 10},
        {{{1, 0}, {0, 25}, {13, 0}}, "Manifest load error\n#[1-25]", 13, 25},
        {{{1, 0}, {0, 35}, {13, 0}}, "Invalid manifest\n#[1-35]", 13, 35},
        {{{1, 0}, {0, 50}, {13, 0}}, "Unknown error\n#[1-50]", 13, 50},
        {{{1, 0}, {0, 55}, {13, 0}}, "No DFU file\n#[1-55]", 13, 55},
        {{{1, 0}, {0, 65}, {13, 0}}, "No 917 FW file\n#[1-65]", 13, 65},
        {{{1, 0}, {0, 75}, {13, 0}}, "No NWP FW file\n#[1-75]", 13, 75},
        {{{1, 0}, {0, 90}, {13, 0}}, "No Resources file\n#[1-90]", 13, 90},
        {{{2, 0}, {13, 0}}, "Failed to open DFU file\n#[2-0]", 13, 0},
        {{{2, 0}, {0, 1}, {13, 0}}, "DFU file read error\n#[2-1]", 13, 1},
        {{{2, 0}, {0, 97}, {13, 0}}, "DFU file read error\n#[2-97]", 13, 97},
        {{{2, 0}, {0, 98}, {13, 0}}, "DFU file CRC mismatch\n#[2-98]", 13, 98},
        {{{3, 0}, {0, 60}, {13, 0}}, "Flash write error\n#[3-60]", 13, 60},
        {{{4, 0}, {0, 25}, {13, 0}}, "Flash compare error\n#[4-25]", 13, 25},
        {{{5, 0}, {13, 0}}, "NWP write error\n#[5-0]", 13, 0},
        {{{6, 0}, {13, 0}}, "NWP install error\n#[6-0]", 13, 0},
        {{{7, 0}, {0, 99}, {13, 0}}, "917 FW write error\n#[7-99]", 13, 99},
        {{{8, 0}, {13, 0}}, "917 FW install error\n#[8-0]", 13, 0},
        {{{9, 0}, {13, 0}}, "SD cleanup error\n#[9-0]", 13, 0},
        {{{10, 0}, {13, 0}}, "SD rmdir error\n#[10-0]", 13, 0},
        {{{11, 0}, {0, 42}, {13, 0}}, "SD unpack error\n#[11-42]", 13, 42},
        {{{2, 0}, {0, 150}, {13, 0}}, "Unknown error\n#[2-150]", 13, 150},
    };
    EXPECT_ON_DEVICE([] {
        for(const Case& c : cases) {
            BareTask t(kAll, 410);
            t.run(c.steps);
            EXPECT_EQ(t.calls.status, c.status);
            EXPECT_STREQ(quor_string_get_cstr(t.task.state.status), c.status);
            EXPECT_EQ(t.task.state.stage, c.stage) << c.status;
            EXPECT_EQ(t.calls.stage, c.stage) << c.status;
            // An error report's own percentage of 0 is not stored: the failing stage's value
            // stays, uncapped even at 150.
            EXPECT_EQ(t.task.state.stage_progress, c.stage_progress) << c.status;
        }
    });
}

TEST(WorkerProgress, TheFirstErrorIsFinal) {
    EXPECT_ON_DEVICE(
        [] {
            BareTask t(kAll, 410);
            t.run({{3, 0}, {0, 50}, {13, 0}});
            // Three steps, three callbacks; the baseline for the repeated error below.
            ASSERT_EQ(t.calls.count, 3);
            EXPECT_EQ(t.calls.status, "Flash write error\n#[3-50]");
            // The worker reports the error again after a stage has given up:
            // neither the text nor the callback changes.
            t.run({{13, 0}});
            EXPECT_EQ(t.calls.count, 3);
            EXPECT_STREQ(quor_string_get_cstr(t.task.state.status), "Flash write error\n#[3-50]");
            EXPECT_EQ(t.task.state.stage, UpdateExecutorTaskStageError);
        },
        [](const device_test::Outcome& outcome) {
            // Only reports of a stage other than 0 are logged, the ignored
            // second error included.
            std::string log = device_test::plain(outcome.log);
            EXPECT_THAT(log, ::testing::HasSubstr("Stage 3, progress 0"));
            size_t first = log.find("Stage 13, progress 0");
            ASSERT_NE(first, std::string::npos);
            // The search resumes one character past the first match, otherwise it would find the
            // same line again.
            EXPECT_NE(log.find("Stage 13, progress 0", first + 1), std::string::npos);
            EXPECT_EQ(log.find("Stage 0,"), std::string::npos);
        });
}

TEST(WorkerProgress, NoCallbackRegistered) {
    EXPECT_ON_DEVICE([] {
        BareTask t(kFirmwareOnly, 28);
        // Replaces the callback that BareTask's constructor registered.
        update_executor_task_set_progress_callback(&t.task, nullptr, nullptr);
        // The state must advance without a listener. Stage 2 at 100 % already counts its full 13
        // points, so moving on to stage 3 at 0 % leaves the overall percentage unchanged.
        t.run({{2, 0}, {0, 100}, {3, 0}});
        EXPECT_EQ(t.calls.count, 0);
        EXPECT_EQ(t.task.state.overall_progress, 46); // 13 * 100 / 28
    });
}
