/*
 * Moves an application between its scenes by keeping a stack of scene ids, whose top entry is the
 * scene that gets events. The navigation calls share one pattern: run the exit handler while the
 * old scene is still on top, change the stack, then run the enter handler of the new top. Handlers
 * therefore see their own scene as current and can fetch its data block. Scenes passed over in a
 * jump get neither call. The handler table stays the application's and must outlive the manager,
 * which keeps just the pointer.
 */
#include "scene_manager.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

// scene_data has one slot per table entry, not per stack entry, so a scene that is on the stack
// twice sees the same block both times.
struct SceneManager {
    const Scene* const* scenes;
    void** scene_data;
    uint32_t scene_count;
    uint32_t* scene_id_stack;
    size_t stack_size;
    size_t stack_capacity;
    void* context;
};

namespace {

SceneManager* checked(SceneManager* m) {
    quor_assert(m);
    return m;
}

const Scene* current(SceneManager* m) { return m->stack_size ? m->scenes[m->scene_id_stack[m->stack_size - 1]] : nullptr; }

// Capacity grows 0, 4, 8, 16, so most pushes need no reallocation. The id is checked here because
// current() later uses it as a table index unchecked.
void push(SceneManager* m, uint32_t id) {
    quor_assert(id < m->scene_count);
    if(m->stack_size == m->stack_capacity) {
        m->stack_capacity = m->stack_capacity ? m->stack_capacity * 2 : 4;
        m->scene_id_stack = static_cast<uint32_t*>(quor_realloc(m->scene_id_stack, m->stack_capacity * sizeof(uint32_t)));
    }
    m->scene_id_stack[m->stack_size++] = id;
}

void exit_current(SceneManager* m) {
    const Scene* s = current(m);
    if(s && s->exit_callback) s->exit_callback(m->context);
}

void enter_current(SceneManager* m) {
    const Scene* s = current(m);
    if(s && s->enter_callback) s->enter_callback(m->context);
}

bool send(SceneManager* m, SceneManagerEventType type, uint32_t payload) {
    const Scene* s = current(m);
    if(s == nullptr || s->event_callback == nullptr) return false;
    SceneManagerEvent event = {type, payload};
    return s->event_callback(&event, m->context);
}

} // namespace

extern "C" {

// The stack fields are not set here: an empty stack and null slots for scenes without data rest on
// quor_malloc giving zeroed memory. No scene is entered until one is pushed.
SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context) {
    quor_assert(scenes);
    quor_assert(scene_count);
    auto* m = static_cast<SceneManager*>(quor_malloc(sizeof(SceneManager)));
    m->scenes = scenes;
    m->scene_count = scene_count;
    m->context = context;
    m->scene_data = static_cast<void**>(quor_malloc(scene_count * sizeof(void*)));
    for(uint32_t i = 0; i < scene_count; i++)
        if(scenes[i]->data_size) m->scene_data[i] = quor_malloc(scenes[i]->data_size);
    return m;
}

void scene_manager_free(SceneManager* instance) {
    checked(instance);
    // Runs before the frees, since the exit handler may still use the scene's data.
    exit_current(instance);
    quor_free(instance->scene_id_stack);
    for(uint32_t i = 0; i < instance->scene_count; i++) quor_free(instance->scene_data[i]);
    quor_free(instance->scene_data);
    quor_free(instance);
}

uint32_t scene_manager_get_current_scene_id(SceneManager* instance) {
    checked(instance);
    return instance->stack_size ? instance->scene_id_stack[instance->stack_size - 1] : SCENE_MANAGER_NO_SCENE;
}

const Scene* scene_manager_get_current_scene(SceneManager* instance) { return current(checked(instance)); }

void* scene_manager_get_scene_data(SceneManager* instance, uint32_t scene_id) {
    checked(instance);
    quor_assert(scene_id < instance->scene_count && scene_id == scene_manager_get_current_scene_id(instance),
                "SceneManager: data of a scene that is not current");
    return instance->scene_data[scene_id];
}

void scene_manager_next_scene(SceneManager* instance, uint32_t scene_id) { scene_manager_next_scenes(instance, &scene_id, 1); }

void scene_manager_next_scenes(SceneManager* instance, const uint32_t* scene_ids, size_t count) {
    checked(instance);
    quor_assert(scene_ids);
    quor_assert(count);
    exit_current(instance);
    for(size_t i = 0; i < count; i++) push(instance, scene_ids[i]);
    enter_current(instance);
}

bool scene_manager_replace_current_scene(SceneManager* instance, uint32_t scene_id) {
    checked(instance);
    quor_assert(scene_id < instance->scene_count);
    if(instance->stack_size == 0) return false;
    exit_current(instance);
    instance->scene_id_stack[instance->stack_size - 1] = scene_id;
    enter_current(instance);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* instance, uint32_t custom_event) {
    return send(checked(instance), SceneManagerEventTypeCustom, custom_event);
}

bool scene_manager_handle_back_event(SceneManager* instance) {
    checked(instance);
    // The scene sees the event first, and returning true there keeps it open. At the bottom scene
    // the fallback returns false, which leaves the decision to the caller.
    if(send(instance, SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(instance);
}

void scene_manager_handle_tick_event(SceneManager* instance) { send(checked(instance), SceneManagerEventTypeTick, 0); }

bool scene_manager_previous_scene(SceneManager* instance) {
    checked(instance);
    if(instance->stack_size < 2) return false;
    exit_current(instance);
    instance->stack_size--;
    enter_current(instance);
    return true;
}

bool scene_manager_has_previous_scene(SceneManager* instance, uint32_t scene_id) {
    checked(instance);
    // i + 1 keeps the top out of the search and avoids wrapping below zero when the stack is
    // empty.
    for(size_t i = 0; i + 1 < instance->stack_size; i++)
        if(instance->scene_id_stack[i] == scene_id) return true;
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* instance, uint32_t scene_id) {
    checked(instance);
    // Guarantees that the loop below meets the id before the stack runs empty.
    if(!scene_manager_has_previous_scene(instance, scene_id)) return false;
    exit_current(instance);
    while(instance->scene_id_stack[instance->stack_size - 1] != scene_id) instance->stack_size--;
    enter_current(instance);
    return true;
}
}
