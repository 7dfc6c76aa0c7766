// Counts the calls of the global operator new in the benchmark program (alloc_counter.cpp replaces
// it), so that a benchmark can show how many heap allocations one of its iterations makes.
#pragma once

#include <cstdint>

namespace bench {

// Global operator new calls since the program started (all threads).
std::uint64_t allocations();

}  // namespace bench
