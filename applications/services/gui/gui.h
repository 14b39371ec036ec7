// The GUI service ("Gui", record "gui"): the single owner of the graphics
// toolkit. It drives both displays (the front LED matrix, the back OLED),
// gives each display four layers with one root object each, distributes
// input to the layers, and hands every rendered frame to the display's
// service. Other threads build and change views only between gui_lock and
// gui_unlock.
#pragma once

#include "input.h"

#include <lvgl.h>

#include <cstdint>

extern "C" {

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

// Returns true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct {
    int32_t width;
    int32_t height;
    uint8_t bits_per_pixel;
    uint32_t buffer_size;
} GuiDisplayParameters;

// Thread body of "Gui"; returns 0 if its loop ever ends.
int32_t gui_srv(void* arg);

// The toolkit's global lock (not recursive: never take it twice).
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The root of that display in that layer: only to be used as a parent.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
// The display `widget` (any object) belongs to.
GuiDisplayId gui_get_display_id(const Widget* widget);

// Called after the layer's widgets, in the order added.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// Queues an event for the layers (any thread; false when the queue is full).
bool gui_send_input(Gui* gui, const InputEvent* event);

GuiDisplayParameters gui_get_display_parameters(Gui* gui, GuiDisplayId display_id);
}
