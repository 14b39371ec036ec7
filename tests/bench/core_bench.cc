// Host cost of the Core's hot paths on the simulated CPU: a context switch
// round trip, a heap allocate/free pair, a queue hand-over between two
// threads and one event-loop pass. Each figure is the median of 5 runs.
#include <host_port.h>
#include <quor/core/event_loop.h>
#include <quor/core/memmgr.h>
#include <quor/core/message_queue.h>
#include <quor/core/semaphore.h>
#include <quor/core/thread.h>
#include <sim/board/board.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy so that sorting leaves the caller's order alone. The list must not be empty; for
// five runs the result is element 2, so one or two slow outliers don't move it.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ns per iteration of `body(n)`, which performs n iterations.
double measure(int n, const std::function<void(int)>& body) {
    std::vector<double> runs;
    for(int r = 0; r < 5; r++) {
        auto t0 = Clock::now();
        body(n);
        auto t1 = Clock::now();
        runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
    }
    return median(runs);
}

QuorSemaphore* ping;
QuorSemaphore* pong;
QuorMessageQueue* queue;
// Set by the main thread before its last release of ping, and read by the partner only after it
// wakes.
volatile bool partner_stop;

int32_t pong_thread(void*) {
    for(;;) {
        quor_semaphore_acquire(ping, QuorWaitForever);
        // Tested after the acquire, so the final release ends the thread without an answer on
        // pong.
        if(partner_stop) return 0;
        quor_semaphore_release(pong);
    }
}

int32_t consumer_thread(void*) {
    for(;;) {
        uint32_t v;
        quor_message_queue_get(queue, &v, QuorWaitForever);
        // End marker: the measured values run from 0 to 19999 and can't collide with it.
        if(v == 0xFFFFFFFFu) return 0;
    }
}

} // namespace

int main() {
    sim::Board::get().power_on(sim::BoardState::defaults());
    host_port::run_on_core([] {
        std::printf("%-44s %12s\n", "operation", "ns (host)");

        ping = quor_semaphore_alloc(1, 0);
        pong = quor_semaphore_alloc(1, 0);
        QuorThread* partner = quor_thread_alloc_ex("pong", 2048, pong_thread, nullptr);
        // The higher priority lets the partner run as soon as ping is released, so each iteration
        // holds two switches.
        quor_thread_set_priority(partner, QuorThreadPriorityHigh);
        quor_thread_start(partner);
        double rt = measure(20000, [](int n) {
            for(int i = 0; i < n; i++) {
                quor_semaphore_release(ping); // switches to the partner
                quor_semaphore_acquire(pong, QuorWaitForever); // and back
            }
        });
        std::printf("%-44s %12.0f\n", "context switch round trip (2 switches)", rt);
        // The flag must be set before the release; otherwise the partner could wake, answer and
        // block again, and the join would never return.
        partner_stop = true;
        quor_semaphore_release(ping);
        quor_thread_join(partner);

        double heap = measure(200000, [](int n) {
            for(int i = 0; i < n; i++) quor_free(quor_malloc(64));
        });
        std::printf("%-44s %12.0f\n", "quor_malloc(64) + quor_free", heap);

        queue = quor_message_queue_alloc(8, sizeof(uint32_t));
        QuorThread* consumer = quor_thread_alloc_ex("consumer", 2048, consumer_thread, nullptr);
        // The waiting consumer takes each value as it is put, so the figure is for a hand-over and
        // not for filling the queue's 8 slots.
        quor_thread_set_priority(consumer, QuorThreadPriorityHigh);
        quor_thread_start(consumer);
        double handover = measure(20000, [](int n) {
            for(uint32_t i = 0; i < (uint32_t)n; i++) quor_message_queue_put(queue, &i, QuorWaitForever);
        });
        std::printf("%-44s %12.0f\n", "queue put handed to a waiting thread", handover);
        uint32_t end = 0xFFFFFFFFu;
        // Sent once the timed runs are over, so that the consumer leaves its loop and can be
        // joined.
        quor_message_queue_put(queue, &end, QuorWaitForever);
        quor_thread_join(consumer);

        // One pass: a level-triggered item that consumes one of many messages.
        static QuorEventLoop* loop;
        // Static, like the loop pointer, because the subscribed callback captures nothing and has
        // to reach both.
        static int remaining;
        loop = quor_event_loop_alloc();
        QuorMessageQueue* q = quor_message_queue_alloc(1, sizeof(uint32_t));
        quor_event_loop_subscribe_message_queue(
            loop, q, QuorEventLoopEventIn,
            [](QuorEventLoopObject* o, void*) {
                uint32_t v;
                quor_message_queue_get((QuorMessageQueue*)o, &v, 0);
                // One message circulates: the get empties the single slot and the put refills it,
                // which triggers the next pass. With remaining at 3, two passes put the message
                // back and the third stops the loop, leaving the queue empty for the next run.
                if(--remaining == 0)
                    quor_event_loop_stop(loop);
                else
                    quor_message_queue_put((QuorMessageQueue*)o, &v, 0);
            },
            nullptr);
        double pass = measure(50000, [q](int n) {
            // Set again for each of the five runs, before the first message starts the passes.
            remaining = n;
            uint32_t v = 1;
            quor_message_queue_put(q, &v, 0);
            quor_event_loop_run(loop);
        });
        std::printf("%-44s %12.0f\n", "event loop pass (one item handled)", pass);
        // The subscription is removed before the loop that holds it is freed.
        quor_event_loop_unsubscribe(loop, q);
        quor_event_loop_free(loop);
    });
    return 0;
}
