// The update executor in device tests: started as the image starts it,
// with a card that holds no package, so that its worker fails at once and
// the test can report in its place through the executor's callback.
#pragma once

#include <device_test.h>
#include <update_executor/update_executor.h>

#include <string>

namespace executor_test {

// On the device, with the GUI running: the executor, once its worker has
// failed and ended.
UpdateExecutor* executor_after_the_workers_failure();

// The checkmark images and the spinner animations, on the card where the
// success and restart scenes load them.
void put_resources();

// A run with the card image inserted, long enough for the success and
// restart screens.
device_test::Options with_card(const std::string& image);

} // namespace executor_test
