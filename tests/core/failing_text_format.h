// Control of the test programs' FormatText (failing_text_format.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace display_test {

// From now on FormatText copies `text` (when given) into the buffer, without terminating it
// beyond what the zero-filled buffer holds, and returns `ret`.
void script_format(int ret, const char* text = nullptr);
// FormatText formats normally again.
void unscript_format();

struct FormatCall {
  int calls = 0;
  std::string format;
  std::size_t size = 0;
};
const FormatCall& last_format_call();

}  // namespace display_test
