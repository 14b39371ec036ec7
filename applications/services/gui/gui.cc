/*
 * Runs LVGL for the front and back displays on one service thread. gui_alloc sets up the toolkit,
 * both displays and a root object per layer and display, then publishes the record; gui_srv runs
 * the event loop from there. The loop's tick drives LVGL's timers, whose rendering ends in flush
 * and goes on to the display services. Input takes the other way: gui_send_input queues an event,
 * and input_ready hands it to the layers one after another until one consumes it. Widgets, layers
 * and input lists are shared with other threads under the LVGL lock.
 */
#include "gui_i.h"

#include "modules/widget.h"
#include "themes/themes.h"

#include <lvgl_addons/lv_storage_driver.h>
#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>

#include <cstring>

#define TAG "Gui"

namespace {

GuiDisplay* display_of(lv_display_t* d) { return static_cast<GuiDisplay*>(lv_display_get_driver_data(d)); }

// The user data is the id itself stored as a pointer value, not an address to follow.
GuiDisplayId id_of(lv_display_t* d) { return (GuiDisplayId)(uintptr_t)lv_display_get_user_data(d); }

void flush(lv_display_t* d, const lv_area_t* area, uint8_t* px_map) {
    (void)area; // the services always take the whole frame
    GuiDisplay* g = display_of(d);
    // With one full-size buffer in direct mode, LVGL passes the start of that buffer, whatever
    // area changed.
    quor_assert(px_map == g->draw_buffer);
    if(id_of(d) == GuiDisplayIdFront)
        front_display_draw(static_cast<FrontDisplaySrv*>(g->driver), g->draw_buffer);
    else
        back_display_draw(static_cast<BackDisplaySrv*>(g->driver), g->draw_buffer);
    lv_display_flush_ready(d);
}

// Every new widget gets the styling its class chain has for this display.
void object_created(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // Plain LVGL objects, such as the layer roots, are left alone. The cast relies on the LVGL
    // object being at the start of Widget.
    if(obj && widget_is_widget(obj)) widget_style(nullptr, reinterpret_cast<Widget*>(obj));
}

void log_line(lv_log_level_t level, const char* buf) {
    size_t n = strlen(buf);
    // Without this, n - 1 would wrap around for an empty string and the write below would land far
    // outside the copy.
    if(n == 0) return;
    // The toolkit ends its lines itself; the log adds its own end.
    char* line = quor_strdup(buf);
    // For "abc\n" n is 4, so index 3, the line break, becomes the terminator.
    line[n - 1] = '\0';
    QuorLogLevel l = level == LV_LOG_LEVEL_INFO    ? QuorLogLevelInfo
                     : level == LV_LOG_LEVEL_WARN  ? QuorLogLevelWarn
                     : level == LV_LOG_LEVEL_ERROR ? QuorLogLevelError
                                                   : QuorLogLevelDebug;
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    quor_log_print_format(l, TAG, "%s", line);
    quor_free(line);
}

void tick(void* context) {
    (void)context;
    lv_timer_periodic_handler();
}

// Offers the event to the layers in index order. Within a layer the direct child widgets of both
// displays' roots come first, then the layer's callbacks, which run only if no widget consumed the
// event. A consumed event never reaches the layers after it.
void distribute(Gui* gui, const InputEvent* event) {
    for(GuiLayer& layer : gui->layers) {
        bool consumed = false;
        for(lv_obj_t* root : layer.root_objs) {
            for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
                lv_obj_t* child = lv_obj_get_child(root, (int32_t)i);
                // The call stands left of the || so that it is made even when consumed is already
                // true: every widget of the layer sees the event, and so does every callback
                // below.
                if(widget_is_widget(child)) consumed = widget_input(reinterpret_cast<Widget*>(child), event) || consumed;
            }
        }
        if(consumed) return;
        for(uint32_t i = 0; i < layer.input_count; i++)
            consumed = layer.input_list[i].callback(event, layer.input_list[i].context) || consumed;
        if(consumed) return;
    }
}

void input_ready(QuorEventLoopObject* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    quor_check(object == gui->input_queue);
    // Held until the queue is empty, so widget handlers and input callbacks run with LVGL already
    // locked.
    lv_lock();
    InputEvent event;
    while(quor_message_queue_get(gui->input_queue, &event, 0) == QuorStatusOk) distribute(gui, &event);
    lv_unlock();
}

void create_display(Gui* gui, GuiDisplayId id) {
    GuiDisplay* g = &gui->displays[id];
    const bool front = id == GuiDisplayIdFront;
    int32_t w = front ? FRONT_DISPLAY_WIDTH : back_display_get_width();
    int32_t h = front ? FRONT_DISPLAY_HEIGHT : back_display_get_height();
    lv_color_format_t cf = front ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8;
    // The 72 x 16 front panel at 3 bytes a pixel needs 3456 bytes; the back panel takes 1 byte a
    // pixel.
    g->draw_buffer_size = (uint32_t)(w * h * lv_color_format_get_size(cf));
    g->draw_buffer = static_cast<uint8_t*>(quor_malloc(g->draw_buffer_size));
    g->lv_display = lv_display_create(w, h);
    g->driver = quor_record_open(front ? RECORD_FRONT_DISPLAY : RECORD_BACK_DISPLAY);
    // flush reads the driver data and the id, so both are in place before anything is rendered.
    lv_display_set_driver_data(g->lv_display, g);
    lv_display_set_user_data(g->lv_display, (void*)(uintptr_t)id);
    lv_display_set_flush_cb(g->lv_display, flush);
    // Has to come before the buffers: LVGL lays the draw buffer out by the colour format set at
    // that moment.
    lv_display_set_color_format(g->lv_display, cf);
    lv_display_set_buffers(g->lv_display, g->draw_buffer, nullptr, g->draw_buffer_size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(g->lv_display, front ? lv_theme_front_alloc(g->lv_display) : lv_theme_back_alloc(g->lv_display));
    lv_display_add_event_cb(g->lv_display, object_created, LV_EVENT_CREATE, gui);
}

lv_obj_t* layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId id) {
    lv_display_t* d = gui->displays[id].lv_display;
    switch(layer) {
    case GuiLayerIdSystem: return lv_display_get_layer_sys(d);
    case GuiLayerIdTop: return lv_display_get_layer_top(d);
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(d);
        // The front has no margin to keep, so the screen itself serves as the root.
        if(id == GuiDisplayIdFront) return screen;
        // The back panel's right edge stays free of main views.
        lv_obj_t* root = lv_obj_create(screen);
        lv_obj_set_pos(root, 0, 0);
        lv_obj_set_size(root, lv_display_get_horizontal_resolution(d) - GUI_BACK_MAIN_RIGHT_MARGIN,
                        lv_display_get_vertical_resolution(d));
        return root;
    }
    case GuiLayerIdBottom: return lv_display_get_layer_bottom(d);
    default: quor_crash("Gui: unknown layer");
    }
}

} // namespace

extern "C" {

Gui* gui_alloc(void) {
    auto* gui = static_cast<Gui*>(quor_malloc(sizeof(Gui)));
    gui->power = static_cast<Power*>(quor_record_open(RECORD_POWER));
    gui->event_loop = quor_event_loop_alloc();
    gui->input_queue = quor_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    quor_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, QuorEventLoopEventIn, input_ready, gui);
    quor_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, tick, gui);

    lv_init();
    lv_storage_driver_init();
    // LVGL takes the returned value as milliseconds.
    lv_tick_set_cb(quor_get_tick);
    lv_delay_set_cb(quor_delay_ms);
    lv_log_register_print_cb(log_line);

    // LVGL makes the first display created its default, so this order makes it the front one.
    create_display(gui, GuiDisplayIdFront);
    create_display(gui, GuiDisplayIdBack);

    for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            // Passes only if quor_malloc returns zeroed memory, as nothing has written the roots
            // before.
            quor_check(gui->layers[l].root_objs[d] == nullptr);
            lv_obj_t* root = layer_root(gui, (GuiLayerId)l, (GuiDisplayId)d);
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            gui->layers[l].root_objs[d] = root;
        }
        gui->layers[l].input_list = nullptr;
        gui->layers[l].input_count = 0;
    }

    quor_thread_set_current_priority(QuorThreadPriorityHigh);
    // Published last, so whoever opens the record finds displays, layers and queue complete.
    quor_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    quor_event_loop_run(gui->event_loop);
    return 0;
}

// The lock is LVGL's single global one; gui is only checked. Other threads hold it around any work
// on widgets or layer input lists, since the functions below do not take it themselves.
void gui_lock(Gui* gui) {
    quor_assert(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    quor_assert(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    quor_assert(gui);
    quor_assert(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    quor_assert(layer);
    quor_assert(display_id < GuiDisplayIdMax);
    // Roots are plain objects; they stand in for widgets only as parents.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

// Works for widgets on a display made by create_display, which stored the id there.
GuiDisplayId gui_get_display_id(const Widget* widget) {
    quor_assert(widget);
    return id_of(lv_obj_get_display(&widget->obj));
}

// The list starts as null, which realloc treats as a fresh allocation. Growing may move the array
// while distribute walks it, hence the lock. A callback added twice is called twice per event.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    quor_assert(layer);
    quor_assert(callback);
    layer->input_list = static_cast<GuiInputItem*>(
        quor_realloc(layer->input_list, sizeof(GuiInputItem) * (layer->input_count + 1)));
    layer->input_list[layer->input_count++] = GuiInputItem{callback, context};
}

// Matches the callback alone, not its context, and removes the earliest entry only. Removing index
// 1 of 3 moves one item down and keeps the order; an unknown callback changes nothing. The memory
// is not shrunk, and the next add resizes it.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    quor_assert(layer);
    for(uint32_t i = 0; i < layer->input_count; i++) {
        if(layer->input_list[i].callback != callback) continue;
        memmove(&layer->input_list[i], &layer->input_list[i + 1], sizeof(GuiInputItem) * (layer->input_count - i - 1));
        layer->input_count--;
        return;
    }
}

// Never waits: with a full queue the event is dropped and the result is false. It touches no LVGL
// state, so it needs no lock.
bool gui_send_input(Gui* gui, const InputEvent* event) {
    quor_assert(gui);
    quor_assert(event);
    return quor_message_queue_put(gui->input_queue, event, 0) == QuorStatusOk;
}

GuiDisplayParameters gui_get_display_parameters(Gui* gui, GuiDisplayId display_id) {
    quor_assert(gui);
    quor_assert(display_id < GuiDisplayIdMax);
    const GuiDisplay& g = gui->displays[display_id];
    GuiDisplayParameters p;
    p.width = lv_display_get_horizontal_resolution(g.lv_display);
    p.height = lv_display_get_vertical_resolution(g.lv_display);
    // The format size is in bytes: 3 gives 24 bits for the front, 1 gives 8 for the back.
    p.bits_per_pixel = (uint8_t)(lv_color_format_get_size(lv_display_get_color_format(g.lv_display)) * 8);
    p.buffer_size = g.draw_buffer_size;
    return p;
}
}
