/* The records of the OS interface (LV_OS_CUSTOM). The calls on them are
 * defined by the program: lib/lvgl_addons/lv_os_quor.cc on the Core
 * runtime for the firmware. They only hold Core handles, so the toolkit
 * needs no Core header to embed them. */
#ifndef LV_OS_CUSTOM_H
#define LV_OS_CUSTOM_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QuorThread;
struct QuorMutex;

typedef struct {
    struct QuorThread * quor_thread;
    void (*callback)(void *);
    void * user_data;
} lv_thread_t;

typedef struct {
    struct QuorMutex * quor_mutex;
} lv_mutex_t;

typedef struct {
    void * sync_thread; /* QuorThreadId of the waiter, or none */
    bool sync_pending;  /* a signal that arrived while nobody waited */
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif

#endif
