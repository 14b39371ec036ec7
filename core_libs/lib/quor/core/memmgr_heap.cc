// First-fit heap over the board's single RAM region.
//
// Free blocks form a list in address order between a start sentinel and an
// end marker in the last 8 bytes of the region; freeing merges a block with
// the free neighbours it touches. Every block starts with an 8-byte header:
// the link to the next free block (null while allocated) and the block size
// with bit 31 set while allocated. Links are stored as offsets into the
// region so the header stays 8 bytes on a 64-bit host too. Memory is zeroed
// on allocation and wiped again on free.
//
// Allocation and free suspend the scheduler rather than take a lock; they
// are forbidden in interrupt handlers.
#include "memmgr_heap.h"

#include "check.h"
#include "memmgr.h"

#include <cstring>
#include <kernel/cpu.h>
#include <kernel/rtos.h>
#include <quor_hal/quor_hal_memory.h>

namespace {

constexpr uint32_t kAllocatedBit = 0x80000000U;
constexpr size_t kHeaderSize = 8;
// Sizes are multiples of 8, so a split-off tail has at least 24 bytes: its header and 16 usable
// bytes.
constexpr size_t kMinSplitRemainder = 16; // split only when more than this is left

struct BlockHeader {
    // Adding kHeaderSize keeps 0 free to mean none: the block at offset 0 has link 8.
    uint32_t next; // offset + kHeaderSize of the next free block, 0 for none
    uint32_t size; // bytes including this header; bit 31 while allocated
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "the header is two words");

uint8_t* g_base = nullptr; // 8-aligned start of the region
size_t g_region_size = 0;
// Lies outside the region, so insert_free must not compare its address with a block for merging.
BlockHeader g_start = {0, 0};
BlockHeader* g_end = nullptr;
size_t g_free_bytes = 0;
size_t g_min_free_bytes = 0;

BlockHeader* from_link(uint32_t link) {
    return link ? reinterpret_cast<BlockHeader*>(g_base + (link - kHeaderSize)) : nullptr;
}
uint32_t to_link(const BlockHeader* block) {
    return block ? (uint32_t)(reinterpret_cast<const uint8_t*>(block) - g_base + kHeaderSize) : 0;
}

// ---- per-thread tracing --------------------------------------------------------
// A traced thread's map is a list of nodes allocated from this heap with the
// tracer's own allocations excluded (the depth counter).

struct TraceEntry {
    TraceEntry* next;
    void* block;
    size_t size;
};

struct TraceThread {
    TraceThread* next;
    void* thread_id;
    TraceEntry* entries;
};

TraceThread* g_traces = nullptr;
// Non-zero while the tracer itself uses the heap. Like the trace lists, it is changed only with
// the scheduler suspended.
unsigned g_trace_depth = 0;

void* heap_alloc(size_t size);
void heap_free(void* ptr);

TraceThread* trace_find(void* thread_id) {
    for(TraceThread* t = g_traces; t; t = t->next)
        if(t->thread_id == thread_id) return t;
    return nullptr;
}

// Returns null when nothing is to be recorded: during the tracer's own heap calls, or before the
// scheduler starts, when no thread is running.
void* tracing_thread() {
    if(g_trace_depth != 0) return nullptr;
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    return xTaskGetCurrentTaskHandle();
}

// Records the size the caller asked for, not the rounded block size. Must run with the scheduler
// suspended, as quor_malloc does.
void trace_alloc(void* block, size_t size) {
    void* thread = tracing_thread();
    if(!thread) return;
    TraceThread* t = trace_find(thread);
    if(!t) return;
    g_trace_depth++;
    auto* e = static_cast<TraceEntry*>(heap_alloc(sizeof(TraceEntry)));
    g_trace_depth--;
    if(!e) return; // the thread's own allocation still succeeded; its record is lost
    e->block = block;
    e->size = size;
    e->next = t->entries;
    t->entries = e;
}

// Searches only the calling thread's list. Blocks allocated before tracing began have no entry,
// and the walk then ends without effect.
void trace_free(void* block) {
    void* thread = tracing_thread();
    if(!thread) return;
    TraceThread* t = trace_find(thread);
    if(!t) return;
    for(TraceEntry** pe = &t->entries; *pe; pe = &(*pe)->next) {
        if((*pe)->block == block) {
            TraceEntry* e = *pe;
            *pe = e->next;
            g_trace_depth++;
            heap_free(e);
            g_trace_depth--;
            return;
        }
    }
}

// ---- the free list ---------------------------------------------------------------

void heap_init() {
    uint8_t* start = nullptr;
    size_t size = 0;
    quor_hal_memory_get_region(0, &start, &size);
    // Rounds the start up to 8 bytes and takes the skipped bytes off the size: a start address
    // ending in 3 moves up by 5.
    uintptr_t base = (reinterpret_cast<uintptr_t>(start) + 7U) & ~(uintptr_t)7U;
    size -= base - reinterpret_cast<uintptr_t>(start);
    g_base = reinterpret_cast<uint8_t*>(base);
    g_region_size = size;
    // Finds the last aligned place for the end marker. With 1003 bytes, 995 rounds down to 992, so
    // the marker sits at offset 992 and the first free block is 992 bytes long.
    size_t end_offset = (size - kHeaderSize) & ~(size_t)7U;
    g_end = reinterpret_cast<BlockHeader*>(g_base + end_offset);
    g_end->next = 0;
    g_end->size = 0;
    auto* first = reinterpret_cast<BlockHeader*>(g_base);
    first->size = (uint32_t)end_offset;
    first->next = to_link(g_end);
    g_start.next = to_link(first);
    g_start.size = 0;
    g_free_bytes = g_min_free_bytes = first->size;
}

// Puts a block back in address order and joins it with adjacent free blocks. With free blocks of
// 32 bytes at offset 0 and 16 bytes at offset 64, inserting 32 bytes at offset 32 leaves one block
// of 80. The size must have bit 31 clear, since it is used for address arithmetic.
void insert_free(BlockHeader* block) {
    BlockHeader* prev = &g_start;
    while(from_link(prev->next) && from_link(prev->next) < block) prev = from_link(prev->next);
    BlockHeader* merged = block;
    if(prev != &g_start && reinterpret_cast<uint8_t*>(prev) + prev->size == reinterpret_cast<uint8_t*>(block)) {
        prev->size += block->size;
        merged = prev;
    }
    BlockHeader* next = from_link(prev->next);
    // The end marker is never merged; the search loops rely on finding it at the end of the list.
    if(next && next != g_end && reinterpret_cast<uint8_t*>(merged) + merged->size == reinterpret_cast<uint8_t*>(next)) {
        merged->size += next->size;
        merged->next = next->next;
    } else {
        merged->next = to_link(next);
    }
    // When the block was absorbed by prev, prev is already linked; setting the link here would
    // make it point to itself.
    if(merged != prev) prev->next = to_link(merged);
}

// Takes the first free block that is large enough and returns null on failure, leaving the crash
// to the caller. It does not clear the memory. The scheduler must be suspended.
void* heap_alloc(size_t size) {
    if(size == 0 || (size & kAllocatedBit) || size > 0x7FFFFFFFU) return nullptr;
    // Rounds up to 8 and adds the header: 13 bytes become 16 + 8 = 24.
    size_t needed = ((size + 7U) & ~(size_t)7U) + kHeaderSize;
    // A quick test on the total only; a fragmented heap can pass it and still have no single block
    // that fits.
    if(needed == 0 || needed > g_free_bytes) return nullptr;
    BlockHeader* prev = &g_start;
    BlockHeader* block = from_link(prev->next);
    while(block && block != g_end && block->size < needed) {
        prev = block;
        block = from_link(block->next);
    }
    if(!block || block == g_end) return nullptr;
    // The block leaves the list before its tail is inserted, so insert_free cannot join the two
    // again.
    prev->next = block->next;
    // With 40 bytes needed, a 64-byte block leaves 24 and is split; with 48 needed, the remaining
    // 16 stay in the block.
    if(block->size - needed > kMinSplitRemainder) {
        auto* tail = reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(block) + needed);
        quor_check((reinterpret_cast<uintptr_t>(tail) & 7U) == 0);
        tail->size = (uint32_t)(block->size - needed);
        block->size = (uint32_t)needed;
        insert_free(tail);
    }
    // Runs after the split, so it counts what was really taken, including a remainder too small to
    // split off.
    g_free_bytes -= block->size;
    if(g_free_bytes < g_min_free_bytes) g_min_free_bytes = g_free_bytes;
    block->size |= kAllocatedBit;
    block->next = 0;
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

void heap_free(void* ptr) {
    auto* block = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(ptr) - kHeaderSize);
    // An allocated block has bit 31 set and a null link. A block already on the free list has the
    // bit clear and stops here.
    if(!(block->size & kAllocatedBit) || block->next != 0) vApplicationKernelAssert(__FILE__, __LINE__);
    block->size &= ~kAllocatedBit;
    uint8_t* p = reinterpret_cast<uint8_t*>(block);
    if(p < g_base || p >= g_base + g_region_size || block->size < kHeaderSize ||
       block->size - kHeaderSize >= g_region_size)
        vApplicationKernelAssert(__FILE__, __LINE__);
    // Counting and wiping use the block's own size, so both come before insert_free, which may add
    // the next block's size to it.
    g_free_bytes += block->size;
    std::memset(ptr, 0, block->size - kHeaderSize);
    insert_free(block);
}

// The second test runs with the scheduler suspended, because another thread may have set up the
// heap between the first test and the suspension.
void ensure_init() {
    if(!g_base) {
        vTaskSuspendAll();
        if(!g_base) heap_init();
        xTaskResumeAll();
    }
}

} // namespace

extern "C" void* quor_malloc(size_t size) {
    if(cpu_active_exception() != 0) quor_crash("memmgt in ISR");
    ensure_init();
    vTaskSuspendAll();
    void* p = heap_alloc(size);
    if(p) trace_alloc(p, size);
    xTaskResumeAll();
    // The scheduler is resumed before the crash call. A request for 0 bytes also ends here, with
    // its own message.
    if(!p) quor_crash(size == 0 ? "malloc(0)" : "out of memory");
    // The block already belongs to the caller, so clearing it does not need the scheduler held.
    std::memset(p, 0, size);
    return p;
}

extern "C" void quor_free(void* ptr) {
    // Checked before the null test, so even freeing null crashes in an interrupt handler.
    if(cpu_active_exception() != 0) quor_crash("memmgt in ISR");
    if(!ptr) return;
    ensure_init();
    vTaskSuspendAll();
    trace_free(ptr);
    heap_free(ptr);
    xTaskResumeAll();
}

// Always moves the data to a new block, so old and new must fit in the heap together and pointers
// to the old block become invalid. A null ptr acts as a plain allocation, and size 0 as a free.
extern "C" void* quor_realloc(void* ptr, size_t size) {
    if(size == 0) {
        quor_free(ptr);
        return nullptr;
    }
    void* fresh = quor_malloc(size);
    if(ptr) {
        auto* block = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(ptr) - kHeaderSize);
        // This is the block's usable space, which can exceed the original request: 13 bytes were
        // rounded to 16, so up to 16 are copied.
        size_t old_user = (block->size & ~kAllocatedBit) - kHeaderSize;
        std::memcpy(fresh, ptr, old_user < size ? old_user : size);
        quor_free(ptr);
    }
    return fresh;
}

// Kernel allocations take the same path, so they too crash on exhaustion and never see null.
extern "C" void* pvPortMalloc(size_t size) { return quor_malloc(size); }
extern "C" void vPortFree(void* ptr) { quor_free(ptr); }

// Counts the whole aligned region, including block headers and the end marker.
extern "C" size_t xPortGetTotalHeapSize(void) {
    ensure_init();
    return g_region_size;
}
extern "C" size_t xPortGetFreeHeapSize(void) {
    ensure_init();
    return g_free_bytes;
}
extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    ensure_init();
    return g_min_free_bytes;
}

// The callback runs with the scheduler suspended and in the middle of the list, so it must not
// block, allocate or free.
extern "C" void memmgr_heap_walk_free_blocks(void (*callback)(const void* block, size_t size, void* context),
                                             void* context) {
    ensure_init();
    vTaskSuspendAll();
    for(BlockHeader* b = from_link(g_start.next); b && b != g_end; b = from_link(b->next))
        callback(b, b->size, context);
    xTaskResumeAll();
}

// A 13-byte request usually gives 24, or up to 40 when a 16-byte remainder was left in the block.
extern "C" size_t memmgr_heap_block_size(const void* ptr) {
    auto* block = reinterpret_cast<const BlockHeader*>(static_cast<const uint8_t*>(ptr) - kHeaderSize);
    return block->size & ~kAllocatedBit;
}

extern "C" void memmgr_heap_enable_thread_trace(void* thread_id) {
    ensure_init();
    vTaskSuspendAll();
    // A thread can be traced only once at a time; enabling it twice crashes.
    quor_check(trace_find(thread_id) == nullptr);
    g_trace_depth++;
    auto* t = static_cast<TraceThread*>(heap_alloc(sizeof(TraceThread)));
    g_trace_depth--;
    if(!t) {
        xTaskResumeAll();
        quor_crash("out of memory");
    }
    // heap_alloc leaves old contents in place, and the entry list must start out null.
    std::memset(t, 0, sizeof(*t));
    t->thread_id = thread_id;
    t->next = g_traces;
    g_traces = t;
    xTaskResumeAll();
}

// Drops the thread's records only; the blocks it allocated stay allocated. An untraced thread
// crashes the check.
extern "C" void memmgr_heap_disable_thread_trace(void* thread_id) {
    vTaskSuspendAll();
    TraceThread** pt = &g_traces;
    while(*pt && (*pt)->thread_id != thread_id) pt = &(*pt)->next;
    quor_check(*pt != nullptr);
    TraceThread* t = *pt;
    *pt = t->next;
    g_trace_depth++;
    for(TraceEntry* e = t->entries; e;) {
        // Read before heap_free, which wipes the entry.
        TraceEntry* next = e->next;
        heap_free(e);
        e = next;
    }
    heap_free(t);
    g_trace_depth--;
    xTaskResumeAll();
}

extern "C" size_t memmgr_heap_get_thread_memory(void* thread_id) {
    vTaskSuspendAll();
    TraceThread* t = trace_find(thread_id);
    size_t total = 0xFFFFFFFFU;
    if(t) {
        total = 0;
        for(TraceEntry* e = t->entries; e; e = e->next) {
            auto* block = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(e->block) - kHeaderSize);
            // An entry remains when another thread frees the block, so the header is checked and
            // blocks now marked free are left out. The sum uses requested sizes, without rounding
            // or headers.
            if((block->size & kAllocatedBit) && block->next == 0) total += e->size;
        }
    }
    xTaskResumeAll();
    return total;
}
