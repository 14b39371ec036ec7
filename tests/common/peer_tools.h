// Interop tests run programs that nobody here wrote. When one is missing
// the test skips on a developer's machine but fails in CI (CI=true in the
// environment), where every peer must be there: scripts/setup.sh installs
// them all.
#pragma once

#include "test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test_data {

inline bool in_ci() {
    const char* v = std::getenv("CI");
    return v != nullptr && std::string(v) == "true";
}

} // namespace test_data

#define REQUIRE_PEER_TOOL(program)                                                                          \
    do {                                                                                                    \
        const std::string peer_tool_ = (program);                                                           \
        if(!::test_data::have_tool(peer_tool_)) {                                                           \
            if(::test_data::in_ci())                                                                        \
                FAIL() << peer_tool_ << " is not installed; CI must have every peer (scripts/setup.sh)";    \
            else                                                                                            \
                GTEST_SKIP() << peer_tool_ << " is not installed (scripts/setup.sh installs it)";           \
        }                                                                                                   \
    } while(0)
