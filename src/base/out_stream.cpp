// Formatted text into any stream, through one fixed buffer.
#include "base/out_stream.h"

#include <cstdio>

void out_vprintf(OutStream& out, const char* format, std::va_list args) {
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needs, not what it stored: for 3000 characters n
  // is 3000, and 1023 are written, without the NUL.
  if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
  out.write(text, static_cast<std::size_t>(n));
}

void out_printf(OutStream& out, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  out_vprintf(out, format, args);
  va_end(args);
}
