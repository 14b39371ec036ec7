// The update executor on the simulated device with the GUI running: its
// scenes as pictures on both displays, and the progress callback moving
// between them as the worker reports. The worker it starts finds no
// package on the card and fails at once; after that the test reports in
// its place through the same callback.
#include <gui_test_support.h>
#include <panel_checks.h>
#include <storage_test_support.h>
#include <executor_test_support.h>
#include <update_executor/scenes/update_executor_scene.h>
#include <update_executor/update_executor.h>

#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <screenshot.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace gui_test;
using executor_test::executor_after_the_workers_failure;
using executor_test::put_resources;

namespace {

std::string updater_refs() { return std::string(UPDATER_TEST_SOURCE_DIR) + "/ref_imgs"; }

void expect_pictures(Gui* gui, const std::string& name) {
    std::vector<uint8_t> front = frame(gui, GuiDisplayIdFront);
    std::vector<uint8_t> back = frame(gui, GuiDisplayIdBack);
    EXPECT_SCREENSHOT(screenshot::Frame{front.data(), 72, 16, 0, screenshot::Format::RGB888}, updater_refs(),
                      name + "_front", 8);
    EXPECT_SCREENSHOT(screenshot::Frame{back.data(), 160, 80, 0, screenshot::Format::L8}, updater_refs(),
                      name + "_back", 4);
}

std::string text_of(Gui* gui, Label* label) {
    std::string text;
    locked(gui, [&] { text = lv_label_get_text(label->label); });
    return text;
}

template <typename Scene>
Scene* scene_data(UpdateExecutor* executor, uint32_t id) {
    EXPECT_EQ(scene_manager_get_current_scene_id(executor->scene_manager), id);
    return static_cast<Scene*>(scene_manager_get_scene_data(executor->scene_manager, id));
}

} // namespace

// The first error switches to the failure scene, which shows the worker's
// error text with its marker.
TEST(UpdateExecutor, ShowsTheWorkersError) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        UpdateExecutor* executor = executor_after_the_workers_failure();
        auto* failure = scene_data<UpdateExecutorFailureScene>(executor, UpdateExecutorSceneIdxFailure);
        EXPECT_EQ(text_of(gui, failure->back_detail_label), "Manifest pointer error\n#[1-15]");
        settle();
        expect_pictures(gui, "failure");
        update_executor_free(executor);
    });
}

// Reports of the install stages bring the install scene back and show the
// percentage, the bar and the stage's text; the scene's layout in numbers.
TEST(UpdateExecutor, InstallSceneFollowsTheReports) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        UpdateExecutor* executor = executor_after_the_workers_failure();
        update_executor_task_on_progress("Loading update manifest", UpdateExecutorTaskStageReadManifest, 1, executor);
        auto* install = scene_data<UpdateExecutorInstallScene>(executor, UpdateExecutorSceneIdxInstall);
        EXPECT_EQ(text_of(gui, install->front_percent_label), "1%");
        EXPECT_EQ(text_of(gui, install->back_percent_label), "1%");
        EXPECT_EQ(text_of(gui, install->back_detail_label), "Loading update manifest");
        settle();
        expect_pictures(gui, "install_1");

        // A progress report keeps the scene and changes what it shows.
        const UpdateExecutorInstallScene before = *install;
        update_executor_task_on_progress("Writing 917 FW", UpdateExecutorTaskStageProgress, 42, executor);
        install = scene_data<UpdateExecutorInstallScene>(executor, UpdateExecutorSceneIdxInstall);
        EXPECT_EQ(install->back_layout, before.back_layout) << "the same views";
        settle();
        expect_pictures(gui, "install_42");
        locked(gui, [&] {
            lv_area_t bar = coords(progress_bar_get_base(install->back_progress_bar));
            EXPECT_EQ(bar.x1, 2);
            EXPECT_EQ(bar.x2, 145) << "inside the 148-pixel main root, 2 from each side";
            EXPECT_EQ(lv_area_get_height(&bar), 6);
            lv_obj_t* detail_row = lv_obj_get_parent(&label_get_base(install->back_detail_label)->obj);
            lv_obj_update_layout(detail_row);
            EXPECT_EQ(detail_row->coords.y1 - bar.y2 - 1, 15) << "the bar's bottom margin";
            EXPECT_EQ(detail_row->coords.y2, 79) << "the column ends at the bottom";
            lv_area_t pct = coords(label_get_base(install->back_percent_label));
            EXPECT_EQ(pct.x2, 145) << "right-aligned in the title row";
            lv_area_t fbar = coords(progress_bar_get_base(install->front_progress_bar));
            EXPECT_EQ(fbar.y1, 10);
            EXPECT_EQ(fbar.y2, 13);
            EXPECT_EQ(lv_obj_get_width(install->front_progress_bar->bar), 30) << "42 % of 72";
        });
        update_executor_free(executor);
    });
}

// Completion: the success scene for 2.5 s, then the restart scene for 3 s,
// all inside the callback, which the worker then returns from.
TEST(UpdateExecutor, CompletionShowsSuccessThenRestart) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            put_resources();
            static UpdateExecutor* executor;
            executor = executor_after_the_workers_failure();
            static uint32_t returned_after;
            QuorThread* reporter = quor_thread_alloc_ex(
                "Reporter", 4096,
                [](void*) -> int32_t {
                    const uint32_t start = quor_get_tick();
                    update_executor_task_on_progress("Restarting...", UpdateExecutorTaskStageCompleted, 100, executor);
                    returned_after = quor_get_tick() - start;
                    return 0;
                },
                nullptr);
            quor_thread_start(reporter);
            quor_delay_ms(1000);
            EXPECT_EQ(scene_manager_get_current_scene_id(executor->scene_manager), UpdateExecutorSceneIdxSuccess);
            expect_pictures(gui, "success");
            quor_delay_ms(2000);
            EXPECT_EQ(scene_manager_get_current_scene_id(executor->scene_manager), UpdateExecutorSceneIdxReboot);
            expect_pictures(gui, "restart");
            ASSERT_TRUE(quor_thread_join(reporter));
            quor_thread_free(reporter);
            EXPECT_GE(returned_after, (uint32_t)(UPDATE_EXECUTOR_SUCCESS_SCREEN_MS + UPDATE_EXECUTOR_RESTART_SCREEN_MS));
            EXPECT_LT(returned_after, (uint32_t)(UPDATE_EXECUTOR_SUCCESS_SCREEN_MS + UPDATE_EXECUTOR_RESTART_SCREEN_MS + 100));
            EXPECT_EQ(scene_manager_get_current_scene_id(executor->scene_manager), UpdateExecutorSceneIdxReboot);
            update_executor_free(executor);
        },
        {}, executor_test::with_card(card_for_this_test()));
}

// The frames the GUI flushed reach both panel models and come out as
// rendered: the OLED shows the upper four bits of every pixel, the matrix
// every colour through the gamma table at full brightness.
TEST(UpdateExecutor, PanelsShowTheFramesTheGuiRendered) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        UpdateExecutor* executor = executor_after_the_workers_failure();
        update_executor_task_on_progress("Extracting resources", UpdateExecutorTaskStageResourcesFileUnpack, 73, executor);
        quor_delay_ms(300); // past the matrix's start-up frames
        locked(gui, [&] { lv_obj_invalidate(lv_display_get_screen_active(gui->displays[GuiDisplayIdFront].lv_display)); });
        quor_delay_ms(50);
        std::vector<uint8_t> f = frame(gui, GuiDisplayIdFront), b = frame(gui, GuiDisplayIdBack);
        panel_checks::FrontFrame ff;
        panel_checks::BackFrame bf;
        std::copy(f.begin(), f.end(), ff.begin());
        std::copy(b.begin(), b.end(), bf.begin());
        int lit = 0;
        for(uint8_t v : bf) lit += v >> 4 != 0;
        EXPECT_GT(lit, 300) << "the scene is on the back frame";
        panel_checks::expect_front_shows(ff);
        panel_checks::expect_back_shows(bf);
        EXPECT_THAT(sim::Board::get().matrix.errors(), ::testing::IsEmpty());
        EXPECT_THAT(sim::Board::get().oled.errors(), ::testing::IsEmpty());
        update_executor_free(executor);
    });
}
