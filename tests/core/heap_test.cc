// The heap: block sizes and the split rule, coalescing, zeroing, tracing and
// the two named crashes.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>
#include <quor/core/memmgr_heap.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_memory.h>

#include <gmock/gmock.h>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

// Checks the device heap by running small allocation programs through EXPECT_ON_DEVICE and
// comparing addresses, block sizes and counters. The tests that end normally check inside the
// device body. Those that end in a crash, and the leak test, pass a second function that reads the
// log afterwards. An ASSERT inside a body leaves just that lambda.
TEST(Heap, BlockSizesIncludeTheHeaderAndRoundToEight) {
    EXPECT_ON_DEVICE([] {
        // The block is the request plus an 8-byte header, rounded up to a multiple of 8 and at
        // least 16. A request of 9 needs 17 and gets 24; 100 needs 108 and gets 112.
        struct {
            size_t request, block;
        } cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {100, 112}};
        for(auto c : cases) {
            void* p = quor_malloc(c.request);
            EXPECT_EQ(memmgr_heap_block_size(p), c.block) << c.request;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            quor_free(p);
        }
        EXPECT_EQ(xPortGetTotalHeapSize(), 2065968u);
    });
}

TEST(Heap, SplitOnlyWhenMoreThanSixteenBytesRemain) {
    EXPECT_ON_DEVICE([] {
        // Carve a 40-byte free hole between two live blocks, then serve needs
        // of 16, 24 and 32 bytes from it (first fit finds it first).
        struct {
            // The hole is 40 bytes. Request 8 needs 16 and leaves 24, so the block is split.
            // Request 16 needs 24 and leaves exactly 16, which is not more than 16, so the whole
            // 40 bytes are handed out. Request 24 needs 32 and leaves 8, with the same result.
            size_t request; // needs request + 8
            size_t block;
        } cases[] = {{8, 16}, {16, 40}, {24, 40}};
        // Small holes that start-up left behind come first in a first-fit
        // heap: fill them, so that the blocks below lie side by side.
        for(int i = 0; i < 64; i++) (void)quor_malloc(8);
        for(auto c : cases) {
            void* a = quor_malloc(8);
            void* hole = quor_malloc(32); // a 40-byte block
            // Without b, the freed hole would merge with the free space after it and no longer be
            // 40 bytes.
            void* b = quor_malloc(8);
            (void)a;
            (void)b;
            quor_free(hole);
            void* p = quor_malloc(c.request);
            EXPECT_EQ(p, hole);
            EXPECT_EQ(memmgr_heap_block_size(p), c.block) << "need " << c.request + 8;
            // Freeing p, a and b lets the pieces merge again, so the next case can lay out its
            // blocks afresh.
            quor_free(p);
            quor_free(a);
            quor_free(b);
        }
    });
}

TEST(Heap, FreedNeighboursMergeBackIntoOneBlock) {
    EXPECT_ON_DEVICE([] {
        // Blocks too large for any hole left by start-up come from the top of
        // the heap, one after the other.
        const size_t n = 65536;
        size_t free_before = memmgr_get_free_heap();
        void* a = quor_malloc(n);
        void* b = quor_malloc(n);
        void* c = quor_malloc(n);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(a) + n + 8);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(c), reinterpret_cast<uintptr_t>(b) + n + 8);
        quor_free(a);
        quor_free(c);
        // The middle block goes last, when both its neighbours are already free, so this one call
        // has to merge in both directions.
        quor_free(b);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        // One free block now covers all three.
        struct Span {
            // The range runs from the header of a, 8 bytes before its pointer, to the last byte of
            // c. The walk reports block starts at the header too.
            uintptr_t from, to;
            int blocks;
        } span = {reinterpret_cast<uintptr_t>(a) - 8, reinterpret_cast<uintptr_t>(c) + n, 0};
        memmgr_heap_walk_free_blocks(
            [](const void* block, size_t size, void* ctx) {
                auto* s = static_cast<Span*>(ctx);
                uintptr_t start = reinterpret_cast<uintptr_t>(block);
                // An overlap test on half-open ranges: blocks that merely touch the span are not
                // counted. Those that overlap must cover it whole, so a merge that missed one
                // neighbour fails here or in the count of 1.
                if(start < s->to && start + size > s->from) {
                    s->blocks++;
                    EXPECT_LE(start, s->from);
                    EXPECT_GE(start + size, s->to);
                }
            },
            &span);
        EXPECT_EQ(span.blocks, 1);
    });
}

TEST(Heap, MemoryIsZeroOnAllocationAndAfterReuse) {
    EXPECT_ON_DEVICE([] {
        auto* p = static_cast<uint8_t*>(quor_malloc(256));
        // A non-zero pattern, so that the zeros read back later can come from the heap alone and
        // not from memory that was clear all along.
        for(int i = 0; i < 256; i++) p[i] = 0xAA;
        quor_free(p);
        for(int i = 0; i < 256; i++) ASSERT_EQ(p[i], 0) << "wiped on free";
        auto* q = static_cast<uint8_t*>(quor_malloc(256));
        for(int i = 0; i < 256; i++) ASSERT_EQ(q[i], 0);
        // Realloc of a null pointer acts as a plain allocation, zeroed like the others. Growing
        // from 40 to 400 bytes must carry the old contents over, which the marker in r[0] shows,
        // and a size of 0 gives back null.
        auto* r = static_cast<uint8_t*>(quor_realloc(nullptr, 40));
        for(int i = 0; i < 40; i++) ASSERT_EQ(r[i], 0);
        r[0] = 7;
        r = static_cast<uint8_t*>(quor_realloc(r, 400));
        EXPECT_EQ(r[0], 7);
        EXPECT_EQ(quor_realloc(r, 0), nullptr);
        auto* z = static_cast<uint8_t*>(quor_calloc(10, 10));
        // 10 times 10 is 100 bytes, plus the header 108, rounded up to 112.
        EXPECT_EQ(memmgr_heap_block_size(z), 112u);
        quor_free(z);
        quor_free(q);
        size_t low = xPortGetMinimumEverFreeHeapSize();
        EXPECT_LE(low, memmgr_get_free_heap());
    });
}

TEST(Heap, PerThreadTracingCountsWhatTheThreadStillHolds) {
    EXPECT_ON_DEVICE([] {
        // 0xFFFFFFFF is the answer for a thread that is not traced, which keeps it apart from a
        // traced thread that holds 0 bytes.
        EXPECT_EQ(memmgr_heap_get_thread_memory(quor_thread_get_current_id()), 0xFFFFFFFFu);
        memmgr_heap_enable_thread_trace(quor_thread_get_current_id());
        void* a = quor_malloc(10);
        void* b = quor_malloc(20);
        // The count adds up requested sizes, 10 + 20, and not block sizes, which would give 24 +
        // 32 = 56.
        EXPECT_EQ(memmgr_heap_get_thread_memory(quor_thread_get_current_id()), 30u);
        quor_free(a);
        EXPECT_EQ(memmgr_heap_get_thread_memory(quor_thread_get_current_id()), 20u);
        quor_free(b);
        EXPECT_EQ(memmgr_heap_get_thread_memory(quor_thread_get_current_id()), 0u);
        memmgr_heap_disable_thread_trace(quor_thread_get_current_id());
    });
}

TEST(Heap, TracedThreadReportsItsLeakWhenItEnds) {
    EXPECT_ON_DEVICE(
        [] {
            // The mode has to be set before the threads are made and started, so that their
            // allocations are counted from the first one.
            quor_hal_memory_set_heap_track_mode(QuorHalMemoryHeapTrackModeAll);
            QuorThread* t = quor_thread_alloc_ex("leaky", 2048, [](void*) -> int32_t {
                quor_malloc(100);
                return 0;
            }, nullptr);
            QuorThread* u = quor_thread_alloc_ex("tidy", 2048, [](void*) -> int32_t {
                quor_free(quor_malloc(100));
                return 0;
            }, nullptr);
            quor_thread_start(t);
            quor_thread_start(u);
            quor_thread_join(t);
            quor_thread_join(u);
            // Read after the joins, when both threads have ended and their balances are final.
            EXPECT_EQ(quor_thread_get_heap_size(t), 100u);
            EXPECT_EQ(quor_thread_get_heap_size(u), 0u);
        },
        [](const Outcome& o) {
            // The level follows the balance: bytes still held are logged as an error, a balance of
            // 0 as information.
            EXPECT_THAT(plain(o.log), HasSubstr("[E][QuorThread] leaky allocation balance: 100\r\n"));
            EXPECT_THAT(plain(o.log), HasSubstr("[I][QuorThread] tidy allocation balance: 0\r\n"));
        });
}

TEST(Heap, ExhaustionAndZeroSizeCrash) {
    // 4194304 bytes are more than the whole heap of 2065968, so this fails whatever start-up has
    // used. The crash ends the run, which is why the three cases in this test have a device run of
    // their own.
    EXPECT_ON_DEVICE([] { quor_malloc(4 * 1024 * 1024); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] out of memory")); },
                     device_test::expecting(Ending::CrashReset));
    EXPECT_ON_DEVICE([] { quor_malloc(0); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] malloc(0)")); },
                     device_test::expecting(Ending::CrashReset));
    EXPECT_ON_DEVICE(
        [] {
            void* p = quor_malloc(16);
            quor_free(p);
            // The second free of the same pointer must stop in the kernel's assertion, which
            // reports through the same crash path.
            quor_free(p);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] FreeRTOS Assert")); },
        device_test::expecting(Ending::CrashReset));
}
