#include "device_fuzz.h"

#include <host_port.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace device_fuzz {

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
const std::function<void()>* g_work = nullptr; // the input waiting for the device
bool g_done = false;
bool g_ready = false; // setup has run
bool g_stop = false; // the process exits
std::thread g_device;

void print_log() {
    std::string log = sim::Board::get().log.text();
    std::fprintf(stderr, "---- device log of this input ----\n%s\n----------------------------------\n",
                 log.c_str());
}

// The device's test thread: setup, then one input after the other.
void device_loop(const Device& device) {
    if(device.setup) device.setup();
    quor_delay_ms(device.settle_ms);
    for(;;) {
        const std::function<void()>* work;
        {
            std::unique_lock<std::mutex> lock(g_mu);
            g_ready = true;
            g_cv.notify_all();
            g_cv.wait(lock, [] { return g_work != nullptr || g_stop; });
            if(g_stop) host_kernel::stop(host_kernel::StopReason::Requested);
            work = g_work;
        }
        const size_t heap_before = memmgr_get_free_heap();
        (*work)();
        const size_t heap_after = memmgr_get_free_heap();
        if(device.check_heap && heap_after != heap_before) {
            std::fprintf(stderr, "device_fuzz: the input left %lld bytes of Core heap allocated\n",
                         (long long)heap_before - (long long)heap_after);
            fail("Core heap leak");
        }
        std::lock_guard<std::mutex> lock(g_mu);
        g_work = nullptr;
        g_done = true;
        g_cv.notify_all();
    }
}

// At exit the device stops and its threads end, before the kernel's own
// statics go (their destructors would wait for the threads for ever).
void stop_device() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_stop = true;
        g_cv.notify_all();
    }
    g_device.join();
}

void start(const Device& device) {
    // Made before the exit handler is registered, so that it outlives it.
    sim::Board& board = sim::Board::get();
    g_device = std::thread([&device, &board] {
        board.power_on(sim::BoardState::defaults());
        // To see what the device does with an input: DEVICE_FUZZ_LOG=1.
        board.log.set_echo(std::getenv("DEVICE_FUZZ_LOG") != nullptr);
        if(device.prepare) device.prepare(board);
        host_kernel::RunResult r = host_port::run_on_core([&device] { device_loop(device); });
        if(g_stop && r.reason == host_kernel::StopReason::Requested) return;
        std::fprintf(stderr, "device_fuzz: the device stopped (%s%s)\n", host_kernel::stop_reason_name(r.reason),
                     board.crash_entered ? ", after a crash report" : "");
        print_log();
        std::abort();
    });
    std::atexit(stop_device);
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [] { return g_ready; });
}

} // namespace

void run(const Device& device, const std::function<void()>& work) {
    static bool started = (start(device), true);
    (void)started;
    sim::Board::get().log.clear();
    std::unique_lock<std::mutex> lock(g_mu);
    g_done = false;
    g_work = &work;
    g_cv.notify_all();
    g_cv.wait(lock, [] { return g_done; });
}

void fail(const char* what) {
    std::fprintf(stderr, "device_fuzz: %s\n", what);
    print_log();
    std::abort();
}

} // namespace device_fuzz
