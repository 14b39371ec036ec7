// Event flag: a group of 24 bits that threads wait on.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"

extern "C" {

// C-callable interface to an opaque flag group: the handle from quor_event_flag_alloc goes to the
// set, clear, get and wait calls until quor_event_flag_free ends its life.
typedef struct QuorEventFlag QuorEventFlag;

QuorEventFlag* quor_event_flag_alloc(void);
void quor_event_flag_free(QuorEventFlag* instance);
uint32_t quor_event_flag_set(QuorEventFlag* instance, uint32_t flags);
uint32_t quor_event_flag_clear(QuorEventFlag* instance, uint32_t flags);
uint32_t quor_event_flag_get(QuorEventFlag* instance);
uint32_t quor_event_flag_wait(QuorEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);
}
