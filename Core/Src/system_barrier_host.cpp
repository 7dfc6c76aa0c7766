/*
 * Makes the barrier a no-op, so SystemInit runs unchanged on the host.
 */
#include "system_barrier.h"

void system_barrier() {}
