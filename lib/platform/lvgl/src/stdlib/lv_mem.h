/* Memory of the toolkit. Everything goes through the three hooks
 * lv_malloc_core, lv_realloc_core and lv_free_core, which the program
 * defines (LV_STDLIB_CUSTOM). */
#ifndef LV_MEM_H
#define LV_MEM_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t total_size;
    uint32_t free_cnt;
    uint32_t free_size;
    uint32_t free_biggest_size;
    uint32_t used_cnt;
    uint32_t max_used;
    uint8_t used_pct;
    uint8_t frag_pct;
} lv_mem_monitor_t;

/* Defined by the program. */
void * lv_malloc_core(size_t size);
void * lv_realloc_core(void * p, size_t new_size);
void lv_free_core(void * p);

void lv_mem_init(void);
void lv_mem_deinit(void);
void * lv_malloc(size_t size);
void * lv_malloc_zeroed(size_t size);
void * lv_calloc(size_t num, size_t size);
void * lv_zalloc(size_t size);
void * lv_realloc(void * data_p, size_t new_size);
void * lv_reallocf(void * data_p, size_t new_size);
void lv_free(void * data);
void lv_mem_monitor(lv_mem_monitor_t * mon_p);

#ifdef __cplusplus
}
#endif

#endif
