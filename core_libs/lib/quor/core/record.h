// Records: services publish their object under a constant name; any thread
// opens it by name (waiting until it exists) and closes it when done.
#pragma once

#include <cstdint>

extern "C" {

void quor_record_init(void);
void quor_record_create(const char* name, void* data);
void* quor_record_open(const char* name);
void* quor_record_open_ex(const char* name, uint32_t timeout);
void quor_record_close(const char* name);
// Diagnostics: current successful opens not yet closed.
uint16_t quor_record_get_holders_count(const char* name);
}
