/*
 * Waits for earlier memory accesses (DSB), then refetches the instructions that follow (ISB).
 */
#include "system_barrier.h"

void system_barrier() { __asm volatile("dsb\n isb" ::: "memory"); }
