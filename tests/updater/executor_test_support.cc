/*
 * Gives the updater tests an executor whose worker has already failed, a card filled with the
 * system images and animations, and device options with a card and a time limit. The first two
 * helpers call the kernel or the storage service, so they belong inside a device run; the options
 * are made for starting one.
 */
#include "executor_test_support.h"

#include <storage_test_support.h>
#include <system_animations.h>
#include <system_images.h>

#include <quor/core/kernel.h>
#include <quor/core/record.h>

#include <gtest/gtest.h>

#include <string>

namespace executor_test {

UpdateExecutor* executor_after_the_workers_failure() {
    UpdateExecutor* executor = update_executor_alloc();
    const UpdateExecutorTaskState* state = update_executor_task_get_state(executor->update_task);
    // Polls for at most 200 steps of 10 ms, two seconds in all, so a worker that does not fail
    // ends in a failed expectation and not in a hang.
    for(int i = 0; i < 200 && state->stage != UpdateExecutorTaskStageError; i++) quor_delay_ms(10);
    EXPECT_EQ(state->stage, UpdateExecutorTaskStageError);
    // The stage turns to Error before the worker's thread has ended, so it gets a little more time
    // before the check.
    quor_delay_ms(10);
    EXPECT_FALSE(update_executor_task_is_running(executor->update_task)) << "the worker has ended";
    return executor;
}

// The resources the success and restart scenes load from the card.
void put_resources() {
    Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    const std::string shared = "/ext/apps_assets/shared/";
    ASSERT_TRUE(storage_simply_mkpath(storage, (shared + "images").c_str()));
    ASSERT_TRUE(storage_simply_mkpath(storage, (shared + "animations").c_str()));
    for(const auto& i : system_images::all())
        ASSERT_TRUE(storage_test::put_file(storage, (shared + "images/" + i.file_name).c_str(), i.file));
    for(const auto& a : system_animations::all()) {
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(anim::encode(a.animation, a.options, &file, &error)) << error;
        ASSERT_TRUE(storage_test::put_file(storage, (shared + "animations/" + a.file_name).c_str(), file));
    }
    quor_record_close(RECORD_STORAGE);
}

device_test::Options with_card(const std::string& image) {
    device_test::Options options = storage_test::with_card(image);
    // Ten simulated seconds, which leaves room for the two-second wait above.
    options.kernel.time_limit_cycles = 10 * host_kernel::kCyclesPerSecond;
    return options;
}

} // namespace executor_test
