// The executor's four scenes, their private data and what they show.
// Every handler takes the executor as its context and builds or frees its
// views with the GUI lock held; the handlers run on the thread that drives
// the scene manager (the service's at start-up, then the worker's).
#pragma once

#include <gui/gui.h>
#include <gui/modules/flex_box.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>
#include <gui/modules/overlap_fader.h>
#include <gui/modules/progress_bar.h>
#include <gui/modules/widget.h>
#include <gui/scene_manager.h>

#include <cstdint>

extern "C" {

typedef enum : uint32_t {
    UpdateExecutorSceneIdxInstall = 0,
    UpdateExecutorSceneIdxFailure = 1,
    UpdateExecutorSceneIdxSuccess = 2,
    UpdateExecutorSceneIdxReboot = 3,
    UpdateExecutorSceneIdxCount = 4,
} UpdateExecutorSceneIdx;

typedef enum : uint32_t {
    UpdateExecutorEventUpdateProgress = 0, // new progress to show
    UpdateExecutorEventSceneEventsStart = 1,
} UpdateExecutorEvent;

typedef struct {
    FlexLayout* front_layout;
    Label* front_percent_label;
    OverlapFader* front_fader;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
} UpdateExecutorInstallScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
    Label* back_detail_label;
} UpdateExecutorFailureScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
} UpdateExecutorSuccessScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
} UpdateExecutorRebootScene;

// The device's sizes of the scene records.
static_assert(sizeof(void*) != 4 || sizeof(UpdateExecutorInstallScene) == 32, "install scene data");
static_assert(sizeof(void*) != 4 || sizeof(UpdateExecutorFailureScene) == 12, "failure scene data");
static_assert(sizeof(void*) != 4 || sizeof(UpdateExecutorSuccessScene) == 8, "success scene data");
static_assert(sizeof(void*) != 4 || sizeof(UpdateExecutorRebootScene) == 8, "restart scene data");

extern const Scene update_executor_internal_scene_install;
extern const Scene update_executor_internal_scene_failure;
extern const Scene update_executor_internal_scene_success;
extern const Scene update_executor_internal_scene_reboot;

// Indexed by UpdateExecutorSceneIdx.
extern const Scene* const update_executor_internal_scenes[UpdateExecutorSceneIdxCount];

// Scene names as the log gives them ("install", "failure", ...).
const char* update_executor_scene_name(uint32_t scene_id);
}

// What the scenes show.
#define UPDATE_EXECUTOR_ASSETS "/ext/apps_assets/shared/"
#define UPDATE_EXECUTOR_FONT_FRONT UPDATE_EXECUTOR_ASSETS "fonts/lumo_regular_5.font"
#define UPDATE_EXECUTOR_FONT_BACK_TITLE UPDATE_EXECUTOR_ASSETS "fonts/lumo_regular_9.font"
#define UPDATE_EXECUTOR_FONT_BACK_DETAIL UPDATE_EXECUTOR_ASSETS "fonts/lumo_regular_7.font"
#define UPDATE_EXECUTOR_IMAGE_CHECKMARK_FRONT UPDATE_EXECUTOR_ASSETS "images/checkmark_front_8x8.image"
#define UPDATE_EXECUTOR_IMAGE_CHECKMARK_BACK UPDATE_EXECUTOR_ASSETS "images/checkmark_back_11x11.image"
#define UPDATE_EXECUTOR_ANIM_SPINNER_FRONT UPDATE_EXECUTOR_ASSETS "animations/spinner_front_8x8.anim"
#define UPDATE_EXECUTOR_ANIM_SPINNER_BACK UPDATE_EXECUTOR_ASSETS "animations/spinner_back_16x16.anim"
// Detail texts are gray.
#define UPDATE_EXECUTOR_DETAIL_COLOR 0xFF888888u

// The views the failure, success and restart scenes share: on the front a
// row at the left middle (an icon and a text, 2 apart), on the back a
// centred column (an icon over a title); all with the GUI lock held.
FlexBox* update_executor_scene_front_box(Widget* front_container);
Label* update_executor_scene_front_text(FlexBox* box, const char* text);
FlexBox* update_executor_scene_back_box(Widget* back_container, int32_t spacing);
Label* update_executor_scene_back_title(FlexBox* box, const char* text);
// The padding that sets the back icon in its column.
void update_executor_scene_pad_back_icon(Widget* icon);
// Frees both boxes of a scene (takes the GUI lock) and clears them.
void update_executor_scene_free_boxes(Gui* gui, FlexBox** front_box, FlexBox** back_box);
// The event handler of the scenes that only show: every event handled.
bool update_executor_scene_event_handled(const SceneManagerEvent* event, void* context);
