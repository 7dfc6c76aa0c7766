// FormatText for the fallback tests: formats as the firmware's does until a test scripts a result,
// then writes the scripted text (if any) and returns the scripted value, as a failing or
// overflowing formatter would.
#include "failing_text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "text_format.h"

namespace display_test {
namespace {

bool scripted = false;
int scripted_ret = 0;
const char* scripted_text = nullptr;
FormatCall last;

}  // namespace

void script_format(int ret, const char* text) {
  scripted = true;
  scripted_ret = ret;
  scripted_text = text;
}

void unscript_format() { scripted = false; }

const FormatCall& last_format_call() { return last; }

}  // namespace display_test

int FormatText(char* buffer, std::size_t size, const char* format, ...) {
  using namespace display_test;
  last.calls++;
  last.format = format;
  last.size = size;
  if (scripted) {
    if (scripted_text != nullptr) {
      std::strncpy(buffer, scripted_text, size - 1);
    }
    return scripted_ret;
  }
  std::va_list args;
  va_start(args, format);
  const int ret = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return ret;
}
