// Boot: from main to the running system. The firmware's entry is
// vantrel_main (the reset handler's `main` on the device).
#pragma once

#include "applications.h"

#include <version/version.h>

extern "C" {

void vantrel_main(void);
void init_task_body(void);
void vantrel_init(void);
void vantrel_print_version(const char* target, const Version* version);
void vantrel_init_services(void);
void run_all_services(const VantrelInternalApplication* services, size_t count);
void run_service(const VantrelInternalApplication* service);
void run_all_startup_hooks(const VantrelInternalOnStartHook* hooks, size_t count);
void run_startup_hook(const VantrelInternalOnStartHook* hook);
}
