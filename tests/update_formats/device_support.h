// Shared pieces of the update-format tests on the simulated device: a card
// per test, the storage service running, files put on the card through
// the client API.
#pragma once

#include <storage_test_support.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update_test {

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

inline std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string text(const std::vector<uint8_t>& data) { return {data.begin(), data.end()}; }

// A fresh card in the slot of the device a test runs on.
inline device_test::Options card_for(const std::string& name) {
    return storage_test::with_card(storage_test::make_card(name, "1G"));
}

// Writes a file, making its folder first.
inline void put(Storage* storage, const std::string& path, const std::vector<uint8_t>& data) {
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(storage_simply_mkpath(storage, folder.c_str())) << folder;
    ASSERT_TRUE(storage_test::put_file(storage, path.c_str(), data)) << path;
}

} // namespace update_test
