// Scene manager: a stack of scene ids over an application's constant table
// of scene handlers. Entering a scene calls its enter handler, leaving it
// its exit handler; events go to the current scene. Each scene owns one
// zero-filled block of private data for the manager's whole life. No
// thread or lock of its own: one thread at a time uses a manager.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; // 0: no private data
} Scene;

typedef const Scene* const SceneArray[];

typedef struct SceneManager SceneManager;

#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFU

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context);
// Exits the current scene, then frees everything.
void scene_manager_free(SceneManager* instance);

uint32_t scene_manager_get_current_scene_id(SceneManager* instance);
const Scene* scene_manager_get_current_scene(SceneManager* instance);
// Only the current scene's data (its handlers run while it is current).
void* scene_manager_get_scene_data(SceneManager* instance, uint32_t scene_id);

void scene_manager_next_scene(SceneManager* instance, uint32_t scene_id);
// Pushes every id, enters only the last.
void scene_manager_next_scenes(SceneManager* instance, const uint32_t* scene_ids, size_t count);
// False (and nothing called) with an empty stack.
bool scene_manager_replace_current_scene(SceneManager* instance, uint32_t scene_id);

bool scene_manager_handle_custom_event(SceneManager* instance, uint32_t custom_event);
// Unhandled: goes back to the previous scene (false when there is none).
bool scene_manager_handle_back_event(SceneManager* instance);
void scene_manager_handle_tick_event(SceneManager* instance);
bool scene_manager_previous_scene(SceneManager* instance);
bool scene_manager_has_previous_scene(SceneManager* instance, uint32_t scene_id);
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* instance, uint32_t scene_id);
}
