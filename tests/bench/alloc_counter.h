// Counts the calls of the global operator new in the benchmark program (alloc_counter.cpp replaces
// it), so that a benchmark can show how many heap allocations one of its iterations makes; and the
// C library's malloc, calloc and realloc underneath, by who called them: the emulator library's
// own allocations (Unicorn allocates on its own paths, e.g. for stores) apart from the rest.
#pragma once

#include <cstdint>

namespace bench {

// Global operator new calls since the program started (all threads).
std::uint64_t allocations();

// malloc/calloc/realloc calls since the program started: from the emulator library's code, and
// from everything else (operator new's included). Call find_emulator() once first, after the
// library is loaded and before the counts matter; until then every call counts as the rest's.
struct Mallocs {
  std::uint64_t emulator = 0, rest = 0;
};
Mallocs mallocs();
void find_emulator();

}  // namespace bench
