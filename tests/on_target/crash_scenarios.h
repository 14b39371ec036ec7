// Ways to end the device that the crash report must describe: each runs in
// a thread of its own and never returns; the run script checks the report
// on the log and the reset that follows it.
#pragma once

[[noreturn]] void run_crash_scenario(const char* name);
