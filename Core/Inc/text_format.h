// Bounded formatted output into a character buffer, as std::vsnprintf gives it. The readout
// screens format their numbers through this one function, kept in a source file of its own so that
// a test program can link a version that fails.
#pragma once

#include <cstddef>

// Writes at most size - 1 characters and a terminating zero into buffer (nothing when size is 0).
// Returns the number of characters the complete text needs, without the zero, or a negative value
// when the formatting failed.
int FormatText(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
