// The GUI record's insides, for the service and its tests.
#pragma once

#include "gui.h"

#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <power/power_service/power.h>
#include <quor/core/event_loop.h>
#include <quor/core/message_queue.h>

#define GUI_TICK_MS 8
#define GUI_INPUT_QUEUE_SIZE 16
// The back display's main layer leaves this many columns on the right free.
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct {
    GuiInputCallback callback;
    void* context;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list; // input_count items, in order
    uint32_t input_count;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    uint32_t draw_buffer_size;
    void* driver; // FrontDisplaySrv or BackDisplaySrv
} GuiDisplay;

struct Gui {
    Power* power;
    QuorEventLoop* event_loop;
    QuorMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

extern "C" {
// Allocation as the thread body does it (the calling thread becomes the
// GUI thread); for tests that drive the loop themselves.
Gui* gui_alloc(void);
}
