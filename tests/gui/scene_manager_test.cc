// The scene manager's stack rules and its scenes' private data.
#include <device_test.h>
#include <gui/scene_manager.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

using device_test::Outcome;
using device_test::plain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The log in which the scene callbacks record their calls. Its address also serves as the context
// given to the manager, so each enter or exit can check that it received the right one.
std::vector<std::string> calls;
// Global because the callbacks receive only the context, while the counting scene needs the
// manager to reach its data.
SceneManager* manager;

// Each N gives a separate plain function that fits in a Scene. A wrong context adds "?" to the
// entry, which makes the comparison of the log fail.
template <int N>
void enter(void* ctx) {
    calls.push_back("enter" + std::to_string(N) + (ctx == &calls ? "" : "?"));
}
template <int N>
void exit_(void* ctx) {
    calls.push_back("exit" + std::to_string(N) + (ctx == &calls ? "" : "?"));
}
// Event 7 in scene 1 is logged as "event1:7". Only scene 2 returns false, so the tests can see
// that the handler's result is passed on.
template <int N>
bool event(const SceneManagerEvent* e, void*) {
    calls.push_back("event" + std::to_string(N) + ":" + std::to_string(e->event));
    return N != 2;
}

// Scene 1 counts its visits in its own data.
void enter_counting(void* ctx) {
    // The data may be requested here only because a scene is already current when its enter
    // callback runs.
    enter<1>(ctx);
    auto* visits = static_cast<uint32_t*>(scene_manager_get_scene_data(manager, 1));
    (*visits)++;
}

const Scene s0 = {enter<0>, exit_<0>, event<0>, 0};
const Scene s1 = {enter_counting, exit_<1>, event<1>, sizeof(uint32_t)};
const Scene s2 = {enter<2>, exit_<2>, event<2>, 12};
// A scene's id is its index in this table, so the valid ids are 0 to 2.
const Scene* const scenes[] = {&s0, &s1, &s2};

} // namespace

// One manager is taken through its whole life, so each step relies on the stack left by the one
// before.
TEST(SceneManager, StackRules) {
    EXPECT_ON_DEVICE([] {
        manager = scene_manager_alloc(scenes, 3, &calls);
        calls.clear();
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 0xFFFFFFFFu);
        EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);
        EXPECT_FALSE(scene_manager_replace_current_scene(manager, 1));
        EXPECT_FALSE(scene_manager_handle_custom_event(manager, 5));
        EXPECT_TRUE(calls.empty()) << "nothing is called on an empty stack";

        // From bottom to top the stack becomes 0, 2, 1; the scenes below the top are entered only
        // when the user comes back to them.
        const uint32_t ids[] = {0, 2, 1};
        scene_manager_next_scenes(manager, ids, 3);
        EXPECT_THAT(calls, ElementsAre("enter1")) << "only the last is entered";
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 1u);
        EXPECT_EQ(scene_manager_get_current_scene(manager), &s1);
        EXPECT_TRUE(scene_manager_has_previous_scene(manager, 2));

        calls.clear();
        EXPECT_TRUE(scene_manager_handle_custom_event(manager, 7));
        // Replacing a scene with itself is still a full exit and enter, and counts as its second
        // visit.
        EXPECT_TRUE(scene_manager_replace_current_scene(manager, 1));
        // The stack is now 0, 2, 2, which is why going back first leaves scene 2 and then enters
        // it again.
        EXPECT_TRUE(scene_manager_replace_current_scene(manager, 2));
        EXPECT_FALSE(scene_manager_handle_custom_event(manager, 8)) << "the handler's own result";
        EXPECT_THAT(calls, ElementsAre("event1:7", "exit1", "enter1", "exit1", "enter2", "event2:8"));
        // Asking twice must give the same block, not a new one for each call.
        EXPECT_EQ(scene_manager_get_scene_data(manager, 2), scene_manager_get_scene_data(manager, 2));

        // The stack is as deep as before the replacements: back twice
        // reaches scene 0, then there is nothing before it.
        calls.clear();
        EXPECT_TRUE(scene_manager_previous_scene(manager));
        EXPECT_TRUE(scene_manager_previous_scene(manager));
        EXPECT_FALSE(scene_manager_previous_scene(manager));
        EXPECT_THAT(calls, ElementsAre("exit2", "enter2", "exit2", "enter0"));
        EXPECT_EQ(scene_manager_get_scene_data(manager, 0), nullptr) << "no data for size 0";

        // Scene 1's data lives on between visits.
        scene_manager_next_scene(manager, 1);
        scene_manager_replace_current_scene(manager, 0);
        scene_manager_replace_current_scene(manager, 1);
        // The visits are the first entry, the replacement by itself, next_scene and the last
        // replacement. The count starts at zero and survives the time when scene 1 was not on the
        // stack.
        EXPECT_EQ(*static_cast<uint32_t*>(scene_manager_get_scene_data(manager, 1)), 4u) << "four visits";

        calls.clear();
        scene_manager_free(manager);
        // Scene 0 is still below on the stack, but gets no exit call because it is not the current
        // one.
        EXPECT_THAT(calls, ElementsAre("exit1")) << "the current scene is left once";
    });
}

// An id beyond the table, an empty list, and data of a scene that is not
// current are programming errors.
TEST(SceneManager, MisuseIsFatal) {
    // Each misuse ends in a reset, so each needs a run of its own.
    for(int which = 0; which < 3; which++) {
        EXPECT_ON_DEVICE(
            [which] {
                manager = scene_manager_alloc(scenes, 3, &calls);
                scene_manager_next_scene(manager, 0);
                if(which == 0) scene_manager_next_scene(manager, 3);
                if(which == 1) scene_manager_next_scenes(manager, nullptr, 0);
                // Id 1 is valid but scene 0 is current, so this fails with its own message and not
                // with the general assertion.
                if(which == 2) scene_manager_get_scene_data(manager, 1);
            },
            [which](const Outcome& o) {
                if(which == 2) {
                    EXPECT_THAT(plain(o.log), HasSubstr("SceneManager: data of a scene that is not current"));
                } else {
                    EXPECT_THAT(plain(o.log), HasSubstr("quor_assert failed"));
                }
            },
            device_test::expecting(device_test::Ending::CrashReset));
    }
}
