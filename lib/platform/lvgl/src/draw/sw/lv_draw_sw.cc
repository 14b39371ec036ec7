// The software renderer. With an OS it runs the recorded tasks on its own
// thread ("swdraw"): the refreshing thread hands over the task list and
// waits until the thread reports it done. Without one (lv_thread_init
// fails) the tasks run in the caller.
#include "../../lv_internal.h"
#include "lv_draw_sw_blend.h"

namespace {

struct RenderUnit {
    lv_thread_t thread;
    lv_thread_sync_t work;
    lv_thread_sync_t done;
    lv_layer_t * layer;
    lv_draw_task_t * head;
    volatile bool exit;
    bool running;
};

RenderUnit unit;

void execute(lv_layer_t * layer, lv_draw_task_t * head) {
    for(lv_draw_task_t * t = head; t; t = t->next) {
        switch(t->type) {
            case LV_DRAW_TASK_TYPE_FILL: lv_sw::draw_fill(layer, t); break;
            case LV_DRAW_TASK_TYPE_BORDER: lv_sw::draw_border(layer, t); break;
            case LV_DRAW_TASK_TYPE_LABEL: lv_sw::draw_label(layer, t); break;
            case LV_DRAW_TASK_TYPE_IMAGE: lv_sw::draw_image(layer, t); break;
            default: break;
        }
    }
}

void render_thread(void * arg) {
    RenderUnit * u = static_cast<RenderUnit *>(arg);
    while(true) {
        lv_thread_sync_wait(&u->work);
        if(u->exit) break;
        execute(u->layer, u->head);
        lv_thread_sync_signal(&u->done);
    }
    lv_thread_sync_signal(&u->done);
}

}  // namespace

extern "C" {

void lv_draw_sw_init(void) {
    lv_memzero(&unit, sizeof(unit));
    lv_thread_sync_init(&unit.work);
    lv_thread_sync_init(&unit.done);
    unit.running = lv_thread_init(&unit.thread, "swdraw", LV_DRAW_THREAD_PRIO, render_thread, LV_DRAW_THREAD_STACK_SIZE,
                                  &unit) == LV_RESULT_OK;
    if(!unit.running) {
        lv_thread_sync_delete(&unit.work);
        lv_thread_sync_delete(&unit.done);
    }
}

void lv_draw_sw_deinit(void) {
    if(!unit.running) return;
    unit.exit = true;
    lv_thread_sync_signal(&unit.work);
    lv_thread_sync_wait(&unit.done);
    lv_thread_delete(&unit.thread);
    lv_thread_sync_delete(&unit.work);
    lv_thread_sync_delete(&unit.done);
    unit.running = false;
}

void lv_draw_sw_execute(lv_layer_t * layer, lv_draw_task_t * head) {
    if(!unit.running) {
        execute(layer, head);
        return;
    }
    unit.layer = layer;
    unit.head = head;
    lv_thread_sync_signal(&unit.work);
    lv_thread_sync_wait(&unit.done);
}

}  // extern "C"
