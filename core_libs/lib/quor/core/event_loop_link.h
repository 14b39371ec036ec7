// How synchronisation objects tell event loops about readiness: each object
// embeds a link (the loop items waiting on it, one per direction) and its
// type offers a contract (how to find the link, whether the object is ready
// in a direction now).
#pragma once

#include <cstdint>

extern "C" {

typedef enum : uint32_t {
    QuorEventLoopEventIn = 0x00000001U,
    QuorEventLoopEventOut = 0x00000002U,
    QuorEventLoopEventMask = 0x00000003U,
    QuorEventLoopEventFlagEdge = 0x00000004U,
    QuorEventLoopEventFlagOnce = 0x00000008U,
    QuorEventLoopEventFlagMask = 0xFFFFFFFCU,
    QuorEventLoopEventReserved = 0xFFFFFFFFU,
} QuorEventLoopEvent;

typedef void QuorEventLoopObject;
typedef struct QuorEventLoopItem QuorEventLoopItem;

typedef struct {
    QuorEventLoopItem* item_in;
    QuorEventLoopItem* item_out;
} QuorEventLoopLink;

typedef QuorEventLoopLink* (*QuorEventLoopContractGetLink)(QuorEventLoopObject* object);
typedef bool (*QuorEventLoopContractGetLevel)(QuorEventLoopObject* object, QuorEventLoopEvent event);

typedef struct {
    QuorEventLoopContractGetLink get_link;
    QuorEventLoopContractGetLevel get_level;
} QuorEventLoopContract;

// Called by the objects after every successful operation; any thread or
// interrupt.
void quor_event_loop_link_notify(QuorEventLoopLink* link, QuorEventLoopEvent event);
}
