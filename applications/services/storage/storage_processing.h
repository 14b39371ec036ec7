// Processing of single requests, shared by the message dispatcher and the
// service's own start-up. Runs in the service thread only.
#pragma once

#include "storage_i.h"

extern "C" {

// Copies `path` into path_aliased and applies the aliases of `thread_id`.
void storage_process_alias(Storage* app, const char* path, QuorThreadId thread_id, bool create_folders);

FS_Error storage_process_common_fs_info(Storage* app, const QuorString* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only);
}
