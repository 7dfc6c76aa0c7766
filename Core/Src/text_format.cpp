/*
 * Formats into a bounded buffer; a result of size or more means truncated text.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

int FormatText(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int ret = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return ret;
}
