// Completes every earlier memory access and refetches the instructions after it (DSB, then ISB),
// as the architecture requires after a write to a system control register such as CPACR before
// the change may be relied on. Nothing on the host, where register writes take effect at once.
#pragma once

void system_barrier();
