// Stream buffer: a byte FIFO for one writer and one reader, with a trigger
// level that decides when a blocked reader (or a watching event loop) wakes.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"

extern "C" {

typedef struct QuorStreamBuffer QuorStreamBuffer;

QuorStreamBuffer* quor_stream_buffer_alloc(size_t size, size_t trigger_level);
void quor_stream_buffer_free(QuorStreamBuffer* instance);
size_t quor_stream_buffer_send(QuorStreamBuffer* instance, const void* data, size_t length, uint32_t timeout);
size_t quor_stream_buffer_receive(QuorStreamBuffer* instance, void* data, size_t length, uint32_t timeout);
size_t quor_stream_buffer_bytes_available(QuorStreamBuffer* instance);
size_t quor_stream_buffer_spaces_available(QuorStreamBuffer* instance);
bool quor_stream_buffer_is_full(QuorStreamBuffer* instance);
bool quor_stream_buffer_is_empty(QuorStreamBuffer* instance);
QuorStatus quor_stream_buffer_reset(QuorStreamBuffer* instance);

extern const QuorEventLoopContract quor_stream_buffer_event_loop_contract;
}
